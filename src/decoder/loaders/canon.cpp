// Canon raw data: the compressed CRW format and the Canon 600 rows.
#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/decoder.h"

namespace halvex {

namespace {

// The raw data record: the samples' low bits first, where the camera kept
// them, then the compressed samples, after a header of their own. Cameras
// put the record right after the file's header; the heap says where it is.
constexpr int kCanonCameraRecordStart = 26;
constexpr int kCanonCompressedAfterLowBits = 514;

int64_t raw_record_start(const DecoderFileValues& d) {
  return d.ciff_raw_start > 0 ? d.ciff_raw_start : kCanonCameraRecordStart;
}

constexpr int kCanon600RowBytes = 1120;
constexpr int kCanon600RowSamples = 896;

}  // namespace

int Decoder::canon_has_low_bits() {
  // A camera's first 16 KiB, from the record on.
  uint8_t b[16384 - kCanonCameraRecordStart] = {};
  input.seek(raw_record_start(*this), SEEK_SET);
  input.read(b, 1, sizeof b);
  // Without a low-bit area the compressed stream starts 514 bytes into the
  // record and its 0xFF bytes are stuffed; the first 0xFF followed by
  // something else is low bits.
  int result = 1;
  for (int i = kCanonCompressedAfterLowBits; i < int(sizeof b) - 1; ++i) {
    if (b[i] == 0xFF) {
      if (b[i + 1]) return 1;
      result = 0;
    }
  }
  return result;
}

void Decoder::canon_compressed_load_raw() {
  HuffmanTable tables[2];
  canon_init_huffman_tables(compression, tables);
  const int rw = raw_width;
  const int rh = raw_height;
  // One band of 8 rows; samples a band does not fill keep the band before.
  std::unique_ptr<uint16_t[]> band(new (std::nothrow) uint16_t[size_t(8) * std::max(rw, 1)]());
  check_allocation(band.get(), "canon_compressed_load_raw()");

  const int lowbits = canon_has_low_bits();
  if (!lowbits) white_level = 0x3FF;
  const int64_t record = raw_record_start(*this);
  input.seek(record + kCanonCompressedAfterLowBits + int64_t(lowbits) * rh * rw / 4, SEEK_SET);
  jpeg_byte_stuffing = 1;
  read_bits_huffman(-1, nullptr);

  // 64-bit running values: hostile data cannot overflow them, and the low
  // 16 bits that are stored are those of the plain sums.
  int64_t carry = 0;
  uint64_t count = 0;
  int64_t base[2] = {512, 512};
  for (int row = 0; row < rh; row += 8) {
    const int blocks = std::min(8, rh - row) * rw / 64;
    for (int n = 0; n < blocks; ++n) {
      int64_t diff[64] = {};
      for (int i = 0; i < 64; ++i) {
        const uint16_t* table = tables[i > 0].get();
        const unsigned symbol = read_bits_huffman(table[0], table + 1);
        if (symbol == 0 && i > 0) break;
        if (symbol == 0xFF) continue;
        i += int(symbol >> 4);
        const int len = int(symbol & 15);
        if (len == 0) continue;
        int value = int(read_bits_huffman(len, nullptr));
        if ((value & (1 << (len - 1))) == 0) value -= (1 << len) - 1;
        if (i < 64) diff[i] = value;
      }
      diff[0] += carry;
      carry = diff[0];
      for (int i = 0; i < 64; ++i) {
        if (count % uint64_t(rw) == 0) base[0] = base[1] = 512;
        ++count;
        base[i & 1] += diff[i];
        const uint16_t stored = uint16_t(base[i & 1]);
        band[size_t(64) * n + i] = stored;
        if (stored >= 1024) report_data_error();
      }
    }
    if (lowbits) {
      const int64_t resume = input.tell();
      input.seek(record + int64_t(row) * rw / 4, SEEK_SET);
      uint16_t* p = band.get();
      for (int i = 0; i < 2 * rw; ++i) {
        const int c = input.getc();
        for (int r = 0; r < 8; r += 2, ++p) {
          unsigned v = unsigned(*p) << 2 | ((c >> r) & 3);
          if (rw == 2672 && v < 512) v += 2;
          *p = uint16_t(v);
        }
      }
      input.seek(resume, SEEK_SET);
    }
    for (int k = 0; k < 8; ++k) {
      const int r = row + k - top_margin;
      if (r < 0 || r >= height) continue;
      const uint16_t* line = band.get() + size_t(k) * rw;
      for (int col = 0; col < rw; ++col) {
        const int c = col - left_margin;
        if (c >= 0 && c < width) {
          place_raw_sample(row + k, col, line[col]);
        } else if (col > 1 && (c < -2 || c > width + 1)) {
          const int q = filter_color(r, c);
          channel_black[q] += line[col];
          ++channel_black[4 + q];
        }
      }
    }
  }
  for (int q = 0; q < 4; ++q) {
    if (channel_black[4 + q]) channel_black[q] /= channel_black[4 + q];
  }
}

void Decoder::canon600_load_raw() {
  uint8_t data[kCanon600RowBytes] = {};
  unsigned samples[kCanon600RowSamples];
  int row = 0;
  for (int stored = 0; stored < height; ++stored) {
    if (input.read(data, 1, sizeof data) < sizeof data) report_data_error();
    for (int g = 0; g < kCanon600RowSamples / 8; ++g) {
      const uint8_t* d = data + g * 10;
      unsigned* s = samples + g * 8;
      s[0] = d[0] << 2 | d[1] >> 6;
      s[1] = d[2] << 2 | (d[1] >> 4 & 3);
      s[2] = d[3] << 2 | (d[1] >> 2 & 3);
      s[3] = d[4] << 2 | (d[1] & 3);
      s[4] = d[5] << 2 | (d[9] & 3);
      s[5] = d[6] << 2 | (d[9] >> 2 & 3);
      s[6] = d[7] << 2 | (d[9] >> 4 & 3);
      s[7] = d[8] << 2 | d[9] >> 6;
    }
    for (int k = 0; k < kCanon600RowSamples; ++k) place_raw_sample(row, k, samples[k]);
    row += 2;
    if (row > height) row = 1;
  }
}

}  // namespace halvex
