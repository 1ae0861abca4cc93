// The loaders' test harness: a decoder set up the way the load pipeline sets
// up the main instance (an input over bytes in memory, an image buffer of the
// pipeline's size), runs of a loader over it, the bit writer and the test
// picture the tests' encoders share. The fuzz targets' frame builds on the
// same set-up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"

namespace halvex::test_support {

inline constexpr uint32_t kBayer = 0x94949494;

// Cells of the image buffer the load pipeline gives a frame: the larger of
// the visible and the raw size, each way.
inline uint64_t pipeline_cells(const Decoder& d) {
  return uint64_t(std::max(d.height, d.raw_height)) * std::max(d.width, d.raw_width);
}

// Geometry as identification leaves it.
inline void set_geometry(Decoder& d, int raw_width, int raw_height, int width, int height, int top, int left) {
  d.raw_width = uint16_t(raw_width);
  d.raw_height = uint16_t(raw_height);
  d.width = uint16_t(width);
  d.height = uint16_t(height);
  d.top_margin = uint16_t(top);
  d.left_margin = uint16_t(left);
}

// Gives the decoder `cells` cells of four samples at `pixels` as its image
// (and its raw image).
inline void attach_image(Decoder& d, void* pixels, uint64_t cells) {
  d.image = reinterpret_cast<uint16_t(*)[4]>(pixels);
  d.raw_image = reinterpret_cast<uint16_t*>(pixels);
  d.image_capacity = cells;
}

// The decoder's input over bytes in memory while the object lives.
class MemoryInput {
 public:
  MemoryInput(Decoder& d, const uint8_t* data, size_t size)
      : d_(d), stream_(raw_stream_open_memory(data, int32_t(size))) {
    d_.input = DecoderInput(stream_);
  }
  ~MemoryInput() {
    d_.input = DecoderInput();
    raw_stream_close(stream_);
  }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

 private:
  Decoder& d_;
  RawFileStream* stream_;
};

// Most significant bit first, no stuffing.
class MsbBitWriter {
 public:
  void put(uint64_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      byte_ = uint8_t(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) {
        bytes.push_back(byte_);
        filled_ = 0;
      }
    }
  }
  void finish() {
    while (filled_) put(0, 1);
  }
  std::vector<uint8_t> bytes;

 private:
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// Smooth picture with noise, so that differences of every size occur.
inline std::vector<uint16_t> test_picture(int rows, int cols, int samples, int bits, uint32_t seed = 1) {
  std::vector<uint16_t> v(size_t(rows) * cols * samples);
  const uint32_t mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
  uint32_t x = seed * 2654435761u + 12345;
  size_t k = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int s = 0; s < samples; ++s) {
        x = x * 1664525u + 1013904223u;
        const uint32_t base = uint32_t((r * 37 + c * 11 + s * 1000) * (mask / 512 + 1));
        const uint32_t noise = (x >> 16) & ((r % 7 == 3) ? mask : 63);
        v[k++] = uint16_t((base + noise) & mask);
      }
  return v;
}

// Decodes every row of a lossless-JPEG stream whose header was read.
inline std::vector<uint16_t> decode_ljpeg_rows(Decoder& d, LjpegDecoder& jh) {
  std::vector<uint16_t> out;
  const size_t row_samples = size_t(jh.frame_width) * jh.components;
  for (int r = 0; r < jh.frame_height; ++r) {
    const uint16_t* row = d.ljpeg_decode_row(r, &jh);
    out.insert(out.end(), row, row + row_samples);
  }
  return out;
}

// A main instance whose loaders can be called directly, used one of two ways:
// - over a file given at construction, whose input stays open: geometry()
//   gives the buffer at once (all cells zero, as the pipeline provides it)
//   and load() runs the loader on it;
// - default-constructed, a reset instance: the test sets `file` and the
//   geometry, and every run gets an input over `file` and a new buffer of the
//   pipeline's size filled with kUntouched, behind which a guard area must
//   stay untouched.
class LoaderHarness {
 public:
  static constexpr uint16_t kUntouched = 0xEEEE;

  LoaderHarness() : d(std::make_unique<Decoder>(DecoderInstanceKind::main)) { d->reset_identification_fields(); }
  explicit LoaderHarness(std::vector<uint8_t> bytes, DecoderInstanceKind kind = DecoderInstanceKind::main)
      : d(std::make_unique<Decoder>(kind)),
        file(std::move(bytes)),
        open_input_(std::make_unique<MemoryInput>(*d, file.data(), file.size())) {}
  LoaderHarness(const LoaderHarness&) = delete;
  LoaderHarness& operator=(const LoaderHarness&) = delete;

  void geometry(int raw_width, int raw_height, int width, int height, int top = 0, int left = 0) {
    set_geometry(*d, raw_width, raw_height, width, height, top, left);
    if (!open_input_) return;
    d->image_width = d->width;
    d->image_height = d->height;
    cells = pipeline_cells(*d);
    buffer.assign(cells * 4, 0);
    attach_image(*d, buffer.data(), cells);
  }
  void fill(uint16_t value) { std::fill(buffer.begin(), buffer.end(), value); }

  // Runs the loader as the pipeline does: from data_offset, under the guard;
  // a run of its own (see run()) unless the input is open.
  void load(DecoderRoutine loader) {
    if (!open_input_) return run(loading(loader));
    d->input.seek(d->data_offset, SEEK_SET);
    loading(loader)();
  }

  // Runs a decoding step over a new buffer and input, then checks the guard
  // area (also when the step throws, and rethrows).
  void run(const std::function<void()>& step) {
    try {
      run_unchecked(step);
    } catch (...) {
      expect_guard_untouched();
      throw;
    }
    expect_guard_untouched();
  }

  // The same, leaving the guard area to the caller.
  void run_unchecked(const std::function<void()>& step) {
    d->image_width = d->width;
    d->image_height = d->height;
    cells = pipeline_cells(*d);
    buffer.assign((cells + 64) * 4, kUntouched);
    struct Detach {
      Decoder& d;
      ~Detach() {
        d.image = nullptr;
        d.raw_image = nullptr;
      }
    } detach{*d};
    attach_image(*d, buffer.data(), cells);
    MemoryInput input(*d, file.data(), file.size());
    d->input.seek(d->data_offset, SEEK_SET);
    step();
  }

  bool guard_untouched() const {
    for (size_t i = cells * 4; i < buffer.size(); ++i)
      if (buffer[i] != kUntouched) return false;
    return true;
  }
  void expect_guard_untouched() const {
    for (size_t i = cells * 4; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kUntouched) << "guard area written";
  }

  // Channel c of the visible cell (row, col).
  uint16_t at(int row, int col, int c) const { return buffer[(size_t(row) * d->width + size_t(col)) * 4 + size_t(c)]; }
  // The sample of a mosaic cell: its filter colour's channel.
  uint16_t mosaic(int row, int col) const { return at(row, col, d->filter_color(row, col)); }

  std::unique_ptr<Decoder> d;
  std::vector<uint8_t> file;
  std::vector<uint16_t> buffer;
  size_t cells = 0;

 protected:
  std::function<void()> loading(DecoderRoutine loader) {
    return [this, loader] {
      d->load_raw = loader;
      d->load_raw_guarded();
    };
  }

 private:
  std::unique_ptr<MemoryInput> open_input_;
};

// A fixture that runs one loader over a file built in memory, over a buffer
// of the pipeline's size followed by a guard area (checked by the test where
// it matters).
class LoaderFixture : public ::testing::Test, protected LoaderHarness {
 protected:
  void SetUp() override {
    d->reset_identification_fields();
    d->cfa_pattern = kBayer;
  }
  void load(DecoderRoutine loader) { run_unchecked(loading(loader)); }
  // Visible samples that equal `expected` at their raw position (row-major,
  // raw_width a row); the first mismatch is reported.
  void expect_visible(const std::vector<uint32_t>& expected, int rows = -1) {
    if (rows < 0) rows = d->height;
    int mismatches = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < d->width; ++c) {
        const uint32_t want = expected[size_t(r + d->top_margin) * d->raw_width + size_t(c + d->left_margin)] & 0xFFFF;
        if (mosaic(r, c) != want && mismatches++ == 0)
          ADD_FAILURE() << "first mismatch at " << r << "," << c << ": " << mosaic(r, c) << " != " << want;
      }
    EXPECT_EQ(mismatches, 0);
  }
  // Counts visible rows that still hold what the pipeline put there.
  int untouched_rows() const {
    int n = 0;
    for (int r = 0; r < d->height; ++r) {
      bool all = true;
      for (int c = 0; c < d->width && all; ++c) all = mosaic(r, c) == kUntouched;
      n += all;
    }
    return n;
  }
  std::mt19937 random{20261213};
};

}  // namespace halvex::test_support
