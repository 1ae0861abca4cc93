// Pentax and Nikon raw data: Huffman-coded differences with two interleaved
// predictors per row, and Nikon's 12-bit YCbCr pairs.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {

namespace {

// Nikon's six code lists (16 counts, then the symbols, zero-padded to 32
// bytes). A symbol holds the bit length of a difference in its low nibble
// and, in the lists used below a split row, the number of low bits that are
// not stored in its high nibble.
constexpr uint8_t kNikonCodeLists[6][32] = {
    {0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x05, 0x04, 0x03, 0x06, 0x02, 0x07, 0x01, 0x00, 0x08, 0x09, 0x0B, 0x0A, 0x0C, 0x00},
    {0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x39, 0x5A, 0x38, 0x27, 0x16, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0B, 0x0C, 0x0C},
    {0x00, 0x01, 0x04, 0x02, 0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x05, 0x04, 0x06, 0x03, 0x07, 0x02, 0x08, 0x01, 0x09, 0x00, 0x0A, 0x0B, 0x0C},
    {0x00, 0x01, 0x04, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x05, 0x06, 0x04, 0x07, 0x08, 0x03, 0x09, 0x02, 0x01, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E},
    {0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x08, 0x5C, 0x4B, 0x3A, 0x29, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0D, 0x0E},
    {0x00, 0x01, 0x04, 0x02, 0x02, 0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x07, 0x06, 0x08, 0x05, 0x09, 0x04, 0x0A, 0x03, 0x0B, 0x0C, 0x02, 0x00, 0x01, 0x0D, 0x0E},
};

// Stores the samples of one raw row. Every Pentax and Nikon row is decoded
// whole and in column order, so the row's visibility, its place in the
// buffer and its filter colours are settled once per row; rows that do not
// fit the buffer fall back to the checked store.
class RawRowStore {
 public:
  explicit RawRowStore(Decoder& d) : d_(d), channels_(d.width) {}

  void start_row(int raw_row) {
    raw_row_ = raw_row;
    const int64_t r = int64_t(raw_row) - d_.top_margin;
    visible_ = r >= 0 && r < d_.height;
    fast_ = false;
    if (!visible_) return;
    base_ = uint64_t(r) * d_.image_width;
    fast_ = d_.image != nullptr && d_.half_size_shift == 0 && d_.image_width >= d_.width &&
            base_ + d_.width <= d_.image_capacity;
    if (!fast_) return;
    // Filter colours repeat every 48 columns in every layout.
    for (size_t c = 0; c < channels_.size(); ++c)
      channels_[c] = c < 48 ? uint8_t(d_.filter_color(int(r), int(c))) : channels_[c - 48];
  }
  void store(int raw_col, unsigned value) {
    if (!visible_) return;
    if (!fast_) {
      d_.place_raw_sample(raw_row_, raw_col, value);
      return;
    }
    const int64_t c = int64_t(raw_col) - d_.left_margin;
    if (c < 0 || c >= d_.width) return;
    d_.image[base_ + uint64_t(c)][channels_[size_t(c)]] = uint16_t(value);
  }

 private:
  Decoder& d_;
  std::vector<uint8_t> channels_;
  int raw_row_ = 0;
  bool visible_ = false;
  bool fast_ = false;
  uint64_t base_ = 0;
};

}  // namespace

void Decoder::pentax_huffman_load_raw() {
  input.seek(meta_start, SEEK_SET);
  const unsigned v = read_u16();
  input.seek(12, SEEK_CUR);
  const int n = int((v + 12) % 16);
  uint16_t codes[16] = {};
  uint8_t lengths[16] = {};
  read_u16_array(codes, n);
  if (n > 0 && input.read(lengths, 1, size_t(n)) < size_t(n)) report_data_error();

  // Codes are given left-aligned in 12 bits; each covers 4096 >> length
  // consecutive 12-bit values, and its symbol is the bit length of the
  // difference that follows.
  HuffmanTable table(new (std::nothrow) uint16_t[4097]());
  check_allocation(table.get(), "pentax_huffman_load_raw()");
  table[0] = 12;
  for (int c = 0; c < n; ++c) {
    // A 12-bit table cannot hold a longer code.
    if (lengths[c] > 12) {
      report_data_error();
      continue;
    }
    const unsigned first = codes[c];
    const unsigned last = (first + (4096u >> lengths[c]) - 1) % 4096;
    if (last < first) continue;
    for (unsigned i = first + 1; i <= last + 1; ++i) table[i] = uint16_t(lengths[c] << 8 | c);
  }

  input.seek(data_offset, SEEK_SET);
  read_bits_huffman(-1, nullptr);
  uint16_t predictors[2][2] = {};
  RawRowStore store(*this);
  for (int row = 0; row < raw_height; ++row) {
    store.start_row(row);
    uint16_t h[2];
    for (int col = 0; col < 2; ++col) {
      predictors[row & 1][col] = uint16_t(predictors[row & 1][col] + ljpeg_read_difference(table.get(), false));
      h[col] = predictors[row & 1][col];
      // A one-column frame has no column 1.
      if (col < raw_width) store.store(col, h[col]);
    }
    for (int col = 2; col < raw_width; col += 2) {
      h[0] = uint16_t(h[0] + ljpeg_read_difference(table.get(), false));
      store.store(col, h[0]);
      h[1] = uint16_t(h[1] + ljpeg_read_difference(table.get(), false));
      // The second sample of the last pair of an odd-width row lies beyond it.
      if (col + 1 < raw_width) store.store(col + 1, h[1]);
    }
  }
}

void Decoder::nikon_compressed_load_raw() {
  input.seek(meta_start, SEEK_SET);
  const int version = input.getc();
  const int subversion = input.getc();
  if (version == 0x49 || subversion == 0x58) input.seek(2110, SEEK_CUR);
  int list = version == 0x46 ? 2 : 0;
  if (bits_per_sample == 14) list += 3;

  uint16_t predictors[2][2] = {};
  read_u16_array(&predictors[0][0], 4);
  // Bit depths of 15 and above leave no room for a curve.
  int max = bits_per_sample < 15 ? (1 << bits_per_sample) & 0x7FFF : 0;
  const int curve_size = read_u16();
  const int step = curve_size > 1 ? max / (curve_size - 1) : 0;
  int split_row = 0;
  if (version == 0x44 && subversion == 0x20 && step > 0) {
    // Sparse points, every step entries, joined by straight lines. The last
    // point lies at (curve_size - 1) x step <= max, well inside the curve.
    std::vector<uint16_t> points(static_cast<size_t>(curve_size));
    for (int i = 0; i < curve_size; ++i) points[size_t(i)] = tone_curve[size_t(i) * size_t(step)];
    read_u16_array(points.data(), curve_size);
    for (int i = 0; i < curve_size; ++i) tone_curve[size_t(i) * size_t(step)] = points[size_t(i)];
    for (int i = 0; i < max; ++i) {
      const int m = i % step;
      tone_curve[i] =
          uint16_t((int64_t(tone_curve[i - m]) * (step - m) + int64_t(tone_curve[i - m + step]) * m) / step);
    }
    input.seek(int64_t(meta_start) + 562, SEEK_SET);
    split_row = read_u16();
  } else if (version != 0x46 && curve_size <= 0x4001) {
    read_u16_array(tone_curve, curve_size);
    max = curve_size;
  }
  // A flat end of the curve holds no values of its own.
  while (max > 2 && tone_curve[max - 2] == tone_curve[max - 1]) --max;

  HuffmanTable table = make_decoder(kNikonCodeLists[list], sizeof kNikonCodeLists[list]);
  input.seek(data_offset, SEEK_SET);
  read_bits_huffman(-1, nullptr);
  int min = 0;
  RawRowStore store(*this);
  for (int row = 0; row < height; ++row) {
    if (split_row != 0 && row == split_row) {
      // Split rows come only with the first lists (0 and 3) of each depth.
      require(list + 1 < 6);
      table = make_decoder(kNikonCodeLists[list + 1], sizeof kNikonCodeLists[list + 1]);
      min = 16;
      max += 32;
    }
    store.start_row(row);
    uint16_t h[2] = {};
    for (int col = 0; col < raw_width; ++col) {
      const unsigned symbol = read_bits_huffman(table[0], table.get() + 1);
      const int len = int(symbol & 15);
      const int shl = int(symbol >> 4);
      uint32_t diff = 0;
      if (len > 0) {
        const uint32_t r = len > shl ? read_bits_huffman(len - shl, nullptr) : 0;
        diff = ((r * 2 + 1) << shl) >> 1;
        if (((diff >> (len - 1)) & 1) == 0) diff -= (uint32_t(1) << len) - (shl == 0 ? 1 : 0);
      }
      if (col < 2) {
        predictors[row & 1][col] = uint16_t(predictors[row & 1][col] + diff);
        h[col] = predictors[row & 1][col];
      } else {
        h[col & 1] = uint16_t(h[col & 1] + diff);
      }
      const uint16_t value = h[col & 1];
      if (int(uint16_t(value + min)) >= max) {
        report_data_error();
        return;
      }
      store.store(col, tone_curve[std::clamp<int>(int16_t(value), 0, 16383)]);
    }
  }
}

void Decoder::nikon_ycc_load_raw() {
  // A multiplier the camera did not record (0, or no number at all) leaves
  // its channel undivided rather than infinite.
  float multipliers[3];
  for (int k = 0; k < 3; ++k) {
    const float m = camera_multipliers[k];
    multipliers[k] = std::isfinite(m) && m > 0 ? m : 1.0f;
  }
  // Two pixels in six bytes; a row is read whole.
  const size_t groups = (size_t(raw_width) + 1) / 2;
  std::vector<uint8_t> row_bytes(groups * 6);
  for (int row = 0; row < raw_height; ++row) {
    const size_t got = input.read(row_bytes.data(), 1, row_bytes.size());
    const bool visible = row < height;
    for (size_t g = 0; g < groups; ++g) {
      // Cells the data does not reach keep what the pipeline put there.
      if (got < (g + 1) * 6) {
        report_data_error();
        return;
      }
      if (!visible) continue;
      const uint8_t* b = &row_bytes[g * 6];
      uint64_t q = 0;
      for (int i = 5; i >= 0; --i) q = q << 8 | b[i];
      const int y[2] = {int(q & 0xFFF), int((q >> 12) & 0xFFF)};
      const int cb = int((q >> 24) & 0xFFF) - 2048;
      const int cr = int((q >> 36) & 0xFFF) - 2048;
      for (int k = 0; k < 2; ++k) {
        const int col = int(2 * g) + k;
        // Stored positions outside the visible picture have no cell of their
        // own: their row-major index would land in the next row's cells.
        if (col >= raw_width || col >= width) break;
        const double luma = y[k];
        const int rgb[3] = {int(luma + 1.370705 * cr), int(luma - 0.337633 * cb - 0.698001 * cr),
                            int(luma + 1.732446 * cb)};
        uint16_t* pixel = image_pixel(row, col);
        for (int c = 0; c < 3; ++c) {
          const float quotient = float(tone_curve[std::clamp(rgb[c], 0, 4095)]) / multipliers[c];
          pixel[c] = uint16_t(std::min(quotient, 65535.0f));
        }
      }
    }
  }
}

}  // namespace halvex
