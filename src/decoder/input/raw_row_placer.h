// Sample placement one stored row at a time, for loaders whose inner loops
// must stay short: the row's filter colours are worked out once, and a row
// that lies inside the buffer is checked once. Stores the same cells as
// place_raw_sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {

class RawRowPlacer {
 public:
  explicit RawRowPlacer(Decoder& d) : d_(d), channels_(d.width) {}

  // Starts raw row `row`; false when it lies outside the visible rows.
  bool start_row(int64_t row) {
    row_ = row - d_.top_margin;
    active_ = row_ >= 0 && row_ < d_.height;
    if (!active_) return false;
    const size_t n = channels_.size();
    // Filter colours repeat every 48 columns in every layout (periods 2, 16
    // and 6): the first 48 are worked out, the rest copied in doubling blocks.
    const size_t period = std::min<size_t>(n, 48);
    for (size_t c = 0; c < period; ++c) channels_[c] = uint8_t(d_.filter_color(int(row_), int(c)));
    for (size_t done = period; done < n; done *= 2)
      std::memcpy(channels_.data() + done, channels_.data(), std::min(done, n - done));
    base_ = uint64_t(row_) * d_.image_width;
    fast_ = d_.image != nullptr && d_.half_size_shift == 0 && d_.image_width >= d_.width &&
            base_ + d_.width <= d_.image_capacity;
    return true;
  }
  bool active() const { return active_; }

  // Stores the sample of raw column `col` of the current row; samples outside
  // the visible columns (or rows) are dropped.
  void put(int64_t col, unsigned value) {
    if (!active_) return;
    const int64_t c = col - d_.left_margin;
    if (c < 0 || c >= d_.width) return;
    if (fast_) {
      d_.image[base_ + uint64_t(c)][channels_[size_t(c)]] = uint16_t(value);
    } else {
      d_.place_raw_sample(int(row_ + d_.top_margin), int(col), value);
    }
  }
  // As put(col, value_of(col)) for raw columns 0 to count - 1, asking only
  // for the samples of visible columns, with the bounds settled once.
  template <class ValueOf>
  void put_each(int64_t count, ValueOf&& value_of) {
    if (!active_) return;
    const int64_t first = std::max<int64_t>(0, d_.left_margin);
    const int64_t end = std::min<int64_t>(count, int64_t(d_.left_margin) + d_.width);
    if (!fast_) {
      for (int64_t col = first; col < end; ++col)
        d_.place_raw_sample(int(row_ + d_.top_margin), int(col), unsigned(value_of(col)));
      return;
    }
    uint16_t(*row)[4] = d_.image + base_;
    const uint8_t* channels = channels_.data();
    const int64_t margin = d_.left_margin;
    for (int64_t c = first - margin; c < end - margin; ++c) row[c][channels[c]] = uint16_t(value_of(c + margin));
  }

  // As put(from + i, values[i]) for i = 0 to count - 1.
  void put_run(int64_t from, const uint16_t* values, int64_t count) {
    if (!active_) return;
    const int64_t first = std::max<int64_t>(from, d_.left_margin);
    const int64_t end = std::min<int64_t>(from + count, int64_t(d_.left_margin) + d_.width);
    if (!fast_) {
      for (int64_t col = first; col < end; ++col)
        d_.place_raw_sample(int(row_ + d_.top_margin), int(col), values[col - from]);
      return;
    }
    uint16_t(*row)[4] = d_.image + base_;
    const uint8_t* channels = channels_.data();
    const int64_t margin = d_.left_margin;
    const uint16_t* v = values + (margin - from);
    for (int64_t c = first - margin; c < end - margin; ++c) row[c][channels[c]] = v[c];
  }

 private:
  Decoder& d_;
  std::vector<uint8_t> channels_;
  int64_t row_ = 0;
  uint64_t base_ = 0;
  bool active_ = false;
  bool fast_ = false;
};

// The loader frame of the predicting loaders: raw_height x raw_width samples
// (all 0) plus slack behind, so that a block that runs past the end of the
// last row stays inside. Reads and writes outside it are data errors.
class LoaderFrame {
 public:
  static constexpr int64_t kSlack = 64;

  explicit LoaderFrame(Decoder& d) : d_(d), width_(d.raw_width), height_(d.raw_height) {
    const uint64_t n = uint64_t(width_) * height_ + kSlack;
    d.loader_frame.clear();
    // The frame is never larger than the image buffer the pipeline sized
    // from the same geometry; anything else is a damaged header.
    if (uint64_t(width_) * uint64_t(height_) > d.image_capacity) {
      d.report_data_error();
      return;
    }
    try {
      d.loader_frame.assign(n, 0);
    } catch (const std::bad_alloc&) {
      d.loader_frame.clear();
      d.loader_frame.shrink_to_fit();
      d.check_allocation(nullptr, "loader_frame()");
    }
    data_ = d.loader_frame.data();
    size_ = int64_t(n);
  }
  ~LoaderFrame() {
    d_.loader_frame.clear();
    d_.loader_frame.shrink_to_fit();
  }
  LoaderFrame(const LoaderFrame&) = delete;
  LoaderFrame& operator=(const LoaderFrame&) = delete;

  bool valid() const { return data_ != nullptr; }
  int64_t width() const { return width_; }
  int64_t index(int64_t row, int64_t col) const { return row * width_ + col; }
  // A sample by linear index; outside the frame it reads as 0 and counts as
  // a data error.
  unsigned get(int64_t i) {
    if (i < 0 || i >= size_) {
      d_.report_data_error();
      return 0;
    }
    return data_[i];
  }
  void set(int64_t i, unsigned value) {
    if (i < 0 || i >= size_) {
      d_.report_data_error();
      return;
    }
    data_[i] = uint16_t(value);
  }
  uint16_t* data() { return data_; }

  // Hands the first `rows` rows to the image.
  void place(int64_t rows) {
    if (rows > height_) rows = height_;
    RawRowPlacer placer(d_);
    for (int64_t r = 0; r < rows; ++r) {
      if (!placer.start_row(r)) continue;
      const uint16_t* row = data_ + r * width_;
      for (int64_t c = 0; c < width_; ++c) placer.put(c, row[c]);
    }
  }

 private:
  Decoder& d_;
  uint16_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t width_;
  int64_t height_;
};

}  // namespace halvex
