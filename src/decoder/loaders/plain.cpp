// Uncompressed and packed sensor data, and the store every loader puts its
// samples through.
#include <vector>

#include "decoder/decoder.h"

namespace halvex {

namespace {

// Stores a sample at a visible position (already inside height x width). The
// cell must lie inside the buffer the pipeline really allocated, whatever the
// file claims about the geometry.
inline void store_visible_sample(Decoder& d, int64_t r, int64_t c, unsigned value) {
  const int shift = d.half_size_shift;
  Decoder::require(d.image != nullptr && shift >= 0 && shift < 16);
  const uint64_t cell = uint64_t(r >> shift) * d.image_width + uint64_t(c >> shift);
  Decoder::require(cell < d.image_capacity);
  d.image[cell][d.filter_color(int(r), int(c))] = uint16_t(value);
}

// Stores the samples of one visible row. The filter colours of a row repeat
// every 48 columns in every layout (periods 2, 16 and 6), so they are worked
// out once per row, and a row that fits the buffer is checked once.
class VisibleRowStore {
 public:
  explicit VisibleRowStore(Decoder& d) : d_(d), channels_(d.width) {}

  void start_row(int64_t r) {
    row_ = r;
    const size_t n = channels_.size();
    for (size_t c = 0; c < n; ++c) channels_[c] = c < 48 ? uint8_t(d_.filter_color(int(r), int(c))) : channels_[c - 48];
    base_ = uint64_t(r) * d_.image_width;
    whole_row_fits_ = d_.image != nullptr && d_.half_size_shift == 0 && d_.image_width >= d_.width &&
                      base_ + d_.width <= d_.image_capacity;
  }
  // c is a visible column, 0 to width - 1.
  void store(int64_t c, unsigned value) {
    if (whole_row_fits_) d_.image[base_ + uint64_t(c)][channels_[size_t(c)]] = uint16_t(value);
    else store_visible_sample(d_, row_, c, value);
  }

 private:
  Decoder& d_;
  std::vector<uint8_t> channels_;
  int64_t row_ = 0;
  uint64_t base_ = 0;
  bool whole_row_fits_ = false;
};

}  // namespace

void Decoder::place_raw_sample(int row, int col, unsigned value) {
  const int64_t r = int64_t(row) - top_margin;
  const int64_t c = int64_t(col) - left_margin;
  if (r < 0 || r >= height || c < 0 || c >= width) return;
  store_visible_sample(*this, r, c, value);
}

void Decoder::unpacked_load_raw() {
  // Bits of the white level: larger samples are corrupt.
  int bits = 1;
  while (bits < 32 && (uint64_t(1) << bits) < white_level) ++bits;
  const uint64_t limit = uint64_t(1) << bits;
  input.seek((int64_t(top_margin) * raw_width + left_margin) * 2, SEEK_CUR);
  if (width == 0) return;
  std::vector<uint16_t> row_samples(width);
  VisibleRowStore store(*this);
  for (int r = 0; r < height; ++r) {
    // Rows entirely past the end of the file hold nothing to decode.
    if (input.at_end()) {
      report_data_error();
      break;
    }
    read_u16_array(row_samples.data(), width);
    input.seek((int64_t(raw_width) - width) * 2, SEEK_CUR);
    store.start_row(r);
    for (int c = 0; c < width; ++c) {
      const unsigned v = loader_flags < 16 ? unsigned(row_samples[c] >> loader_flags) : 0u;
      store.store(c, v);
      if (v >= limit) report_data_error();
    }
  }
}

void Decoder::bit_packed_load_raw() {
  // A sample wider than 32 bits cannot come from the 64-bit buffer below.
  require(bits_per_sample >= 1 && bits_per_sample <= 32);
  const int64_t bits = bits_per_sample;
  int64_t bytes_per_row;
  int64_t samples_per_row;
  if (int64_t(raw_width) * 8 >= int64_t(width) * bits) {
    bytes_per_row = raw_width;
    samples_per_row = raw_width * 8 / bits;
  } else {
    samples_per_row = raw_width;
    bytes_per_row = raw_width * bits / 8;
  }
  const int64_t padding_bits = bytes_per_row * 8 - samples_per_row * bits;
  if (loader_flags & 1) bytes_per_row = bytes_per_row * 16 / 15;
  input.seek(int64_t(top_margin) * bytes_per_row, SEEK_CUR);

  const int unit = 8 + int(loader_flags & 0x18);
  const int unit_bytes = unit / 8;
  const int64_t half = (int64_t(height) + 1) / 2;
  const uint64_t mask = bits == 32 ? 0xFFFFFFFFull : (uint64_t(1) << bits) - 1;
  const uint64_t index_xor = loader_flags >> 6;
  const int64_t row_bits = samples_per_row * bits;
  uint64_t buffer = 0;
  int64_t count = 0;
  uint64_t black_sum = black_level;
  int64_t zero_samples = 0;
  bool ran_out = false;
  VisibleRowStore store(*this);

  for (int64_t i = 0; i < height; ++i) {
    int64_t r = i;
    if (loader_flags & 2) r = i / half + 2 * (i % half);
    if ((loader_flags & 2) && r == 1 && (loader_flags & 4)) {
      // The odd field is stored on its own further into the file.
      count = 0;
      int64_t start;
      if (compression) {
        start = int64_t(data_offset) + (half * bytes_per_row + 2047) / 2048 * 2048;
      } else {
        input.seek(0, SEEK_END);
        start = input.tell() / 2 & ~int64_t(3);
      }
      input.seek(start, SEEK_SET);
    }
    // Nothing of this row is left in the file: skip it rather than decode
    // the end of the file over and over.
    if (input.at_end() && count < row_bits) {
      if (!ran_out) report_data_error();
      ran_out = true;
      continue;
    }
    store.start_row(r);
    for (int64_t k = 0; k < samples_per_row; ++k) {
      count -= bits;
      while (count < 0) {
        buffer <<= unit;
        for (int j = 0; j < unit_bytes; ++j) {
          // Past the end a byte reads as -1, which fills the buffer with ones.
          buffer |= uint64_t(uint32_t(input.getc()) << (8 * j));
        }
        count += unit;
      }
      const unsigned sample = unsigned((buffer >> count) & mask);
      const int64_t c = int64_t(uint64_t(k) ^ index_xor) - left_margin;
      if (c >= 0 && c < width) {
        store.store(c, sample);
      } else if (loader_flags & 0x20) {
        black_sum += sample;
        if (sample == 0) ++zero_samples;
      }
      if ((loader_flags & 1) && k % 10 == 9) {
        if (input.getc() != 0 && k < int64_t(width) + left_margin) report_data_error();
      }
    }
    count -= padding_bits;
  }

  if (loader_flags & 0x20) {
    const int64_t outside = (samples_per_row - width) * height;
    black_level = uint32_t(samples_per_row > width && height > 0 ? black_sum / uint64_t(outside) : black_sum);
  }
  if (4 * zero_samples > (samples_per_row - width) * int64_t(height)) black_level = 0;
}

}  // namespace halvex
