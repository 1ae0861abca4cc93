// Nokia, Canon RMF, Panasonic and Olympus raw data.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_row_placer.h"

namespace halvex {

void Decoder::nokia_load_raw() {
  const int reversal = byte_order == 0x4949 ? 3 : 0;
  const size_t w = (5 * size_t(raw_width) + 1) / 4;
  // The used row has room for the last group of five even when the row
  // stores fewer bytes.
  uint8_t* rows = new (std::nothrow) uint8_t[2 * w + 8]();
  check_allocation(rows, "nokia_load_raw()");
  std::unique_ptr<uint8_t[]> owner(rows);
  uint8_t* stored = rows;
  uint8_t* used = rows + w;
  // Every sample is kept until the OmniVision pattern test has seen the
  // middle rows.
  LoaderFrame frame(*this);
  if (!frame.valid()) return;
  uint16_t* samples = frame.data();
  int rows_done = 0;
  for (int row = 0; row < raw_height; ++row) {
    const size_t got = input.read(stored, 1, w);
    if (got < w) {
      report_data_error();
      // Nothing of this row is in the file.
      if (got == 0) break;
      std::memset(stored + got, 0, w - got);
    }
    for (size_t c = 0; c < w; ++c) {
      const size_t from = c ^ size_t(reversal);
      used[c] = from < w ? stored[from] : 0;
    }
    uint16_t* out = samples + size_t(row) * raw_width;
    for (int col = 0; col < raw_width; col += 4) {
      const uint8_t* d = used + size_t(col) / 4 * 5;
      for (int k = 0; k < 4 && col + k < raw_width; ++k) out[col + k] = uint16_t(d[k] << 2 | (d[4] >> (2 * k) & 3));
    }
    rows_done = row + 1;
    if (got < w) break;
  }
  white_level = 1023;

  if (std::strcmp(make, "OmniVision") == 0) {
    const int m = raw_height / 2;
    const int columns = width < raw_width ? width : raw_width;
    if (m + 1 < rows_done) {
      const uint16_t* a = samples + size_t(m) * raw_width;
      const uint16_t* b = a + raw_width;
      double sum[2] = {0, 0};
      for (int c = 0; c < columns - 1; ++c) {
        const double d1 = double(a[c]) - b[c + 1];
        const double d2 = double(b[c]) - a[c + 1];
        sum[c & 1] += d1 * d1;
        sum[(c + 1) & 1] += d2 * d2;
      }
      if (sum[1] > sum[0]) cfa_pattern = 0x4B4B4B4B;
    }
  }

  frame.place(rows_done);
}

void Decoder::canon_rmf_packed_load_raw() {
  for (int row = 0; row < raw_height; ++row) {
    for (int col = 0; col < raw_width - 2; col += 3) {
      uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      if (input.read(bytes, 1, 4) < 4) {
        // The file ends here; what is placed stays.
        report_data_error();
        white_level = tone_curve[0x3FF];
        return;
      }
      const uint32_t v = u32_from_bytes(bytes);
      for (int k = 0; k < 3; ++k) {
        int r = row;
        int c = col + k - 4;
        if (c < 0) {
          c += raw_width;
          r -= 2;
          if (r < 0) r += raw_height;
        }
        place_raw_sample(r, c, tone_curve[(v >> (10 * k + 2)) & 0x3FF]);
      }
    }
  }
  white_level = tone_curve[0x3FF];
}

unsigned Decoder::panasonic_read_bits(int n) {
  if (n == 0) {
    panasonic_bit_count = 0;
    return 0;
  }
  if (n < 0 || n > 8) return 0;  // no reader of this format takes more than 8 bits
  if (panasonic_bit_count == 0) {
    // A split beyond the block comes from a damaged directory; the loader
    // refuses it, and the reader keeps inside its block regardless.
    const size_t split = loader_flags < 0x4000 ? loader_flags : 0x4000;
    const size_t first = input.read(panasonic_block + split, 1, 0x4000 - split);
    const size_t second = first == 0x4000 - split ? input.read(panasonic_block, 1, split) : 0;
    if (first + second < 0x4000) {
      report_data_error();
      panasonic_past_end = 1;
    }
  }
  panasonic_bit_count = (panasonic_bit_count - n) & 0x1FFFF;
  const int i = (panasonic_bit_count >> 3) ^ 0x3FF0;
  const unsigned next = i < 0x3FFF ? panasonic_block[i + 1] : 0u;
  return ((panasonic_block[i] | next << 8) >> (panasonic_bit_count & 7)) & ((1u << n) - 1);
}

void Decoder::panasonic_block_load_raw() {
  panasonic_bit_count = 0;
  panasonic_past_end = 0;
  if (loader_flags > 0x4000) {
    report_data_error();
    return;
  }
  RawRowPlacer placer(*this);
  int pred[2] = {};
  int nonz[2] = {};
  int sh = 0;
  for (int row = 0; row < height && !panasonic_past_end; ++row) {
    placer.start_row(row);
    for (int col = 0; col < raw_width; ++col) {
      const int i = col % 14;
      if (i == 0) pred[0] = pred[1] = nonz[0] = nonz[1] = 0;
      if (i % 3 == 2) sh = 4 >> (3 - int(panasonic_read_bits(2)));
      int& p = pred[i & 1];
      int& e = nonz[i & 1];
      if (e) {
        const int j = int(panasonic_read_bits(8));
        if (j) {
          p -= 0x80 << sh;
          if (p < 0 || sh == 4) p &= ~(-1 << sh);
          p += j << sh;
        }
      } else {
        e = int(panasonic_read_bits(8));
        if (e || i > 11) p = e << 4 | int(panasonic_read_bits(4));
      }
      // The block came up short: nothing from here on is data of this file.
      if (panasonic_past_end) break;
      const unsigned sample = unsigned(p) & 0xFFFF;
      placer.put(col, sample);
      if (sample > 4098 && col < width) report_data_error();
    }
  }
}

void Decoder::olympus_adaptive_load_raw() {
  // Twelve-bit look-up of the unary prefix: the number of 0 bits before the
  // next 1, consumed with it; twelve 0 bits give 12.
  std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[4097]);
  check_allocation(table.get(), "olympus_adaptive_load_raw()");
  table[0] = 12;
  table[1] = 12 << 8 | 12;
  for (int v = 1; v < 4096; ++v) {
    int z = 0;
    while (!(v << z & 0x800)) ++z;
    table[1 + v] = uint16_t((z + 1) << 8 | z);
  }
  input.seek(7, SEEK_CUR);
  read_bits_huffman(-1, nullptr);

  const int w = raw_width;
  // Decoded samples of the current row and the two above, by raw column.
  std::vector<uint16_t> rows(3 * size_t(w) + 3, 0);
  RawRowPlacer placer(*this);
  for (int row = 0; row < height; ++row) {
    int64_t acarry[2][3] = {};
    uint16_t* cur = rows.data() + size_t(row % 3) * w;
    const uint16_t* up2 = rows.data() + size_t((row + 1) % 3) * w;  // row - 2
    placer.start_row(row);
    for (int col = 0; col < w; ++col) {
      int64_t* carry = acarry[col & 1];
      const int i = carry[2] < 3 ? 2 : 0;
      int nbits = 2 + i;
      while ((uint16_t(carry[0]) >> (nbits + i)) != 0) ++nbits;
      const int q = int(read_bits_huffman(3, nullptr));
      const int low = q & 3;
      const int sign = q & 4 ? -1 : 0;
      int high = int(read_bits_huffman(table[0], table.get() + 1));
      if (high == 12) high = int(read_bits_huffman(16 - nbits, nullptr)) >> 1;
      carry[0] = int64_t(high) << nbits | read_bits_huffman(nbits, nullptr);
      const int64_t diff = (carry[0] ^ sign) + carry[1];
      carry[1] = (diff * 3 + carry[1]) >> 5;
      carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
      if (col >= width) continue;
      int pred;
      if (row < 2 && col < 2) {
        pred = 0;
      } else if (row < 2) {
        pred = cur[col - 2];
      } else if (col < 2) {
        pred = up2[col];
      } else {
        const int wv = cur[col - 2];
        const int nv = up2[col];
        const int nw = up2[col - 2];
        if ((wv < nw && nw < nv) || (nv < nw && nw < wv)) {
          if (std::abs(wv - nw) > 32 || std::abs(nv - nw) > 32) {
            pred = wv + nv - nw;
          } else {
            pred = (wv + nv) >> 1;
          }
        } else {
          pred = std::abs(wv - nw) > std::abs(nv - nw) ? wv : nv;
        }
      }
      const unsigned sample = unsigned(uint64_t(pred + diff * 4 + low) & 0xFFFF);
      cur[col] = uint16_t(sample);
      placer.put(col, sample);
      if (sample >= 4096) report_data_error();
    }
    // The stream ran dry: the rows left stay as they are.
    if (bit_count < 0) break;
  }
}

}  // namespace halvex
