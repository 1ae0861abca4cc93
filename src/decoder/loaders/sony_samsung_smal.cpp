// Sony, Samsung and SMaL raw data, and the Sony keystream.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_row_placer.h"

namespace halvex {

namespace {

// A table in the decoder's layout from (length, symbol) pairs listed in code
// order: each code fills the next 2^(width - length) entries.
HuffmanTable table_from_codes(Decoder& d, int width, const uint8_t (*codes)[2], size_t count) {
  // Slot 0 holds the width and the lookup entries run from 1 to `size`, hence one element more
  // than there are `width`-bit patterns.
  const size_t size = size_t(1) << width;
  HuffmanTable table(new (std::nothrow) uint16_t[size + 1]());
  d.check_allocation(table.get(), "make_decoder()");
  table[0] = uint16_t(width);
  size_t h = 1;
  for (size_t i = 0; i < count; ++i) {
    const int len = codes[i][0];
    // Each entry packs the length above the symbol: at width 15 the pair {3, 4} becomes 0x0304 and
    // fills 2^12 = 4096 entries. The `h <= size` test keeps an overlong list inside the table.
    for (size_t j = 0; j < size_t(1) << (width - len) && h <= size; ++j) table[h++] = uint16_t(len << 8 | codes[i][1]);
  }
  return table;
}

// Only the order of the pairs fixes the code values, so they must not be re-sorted. At width 15
// their shares add up to exactly 32768 entries, which leaves no bit pattern unassigned.
constexpr uint8_t kArw1Codes[][2] = {
    {15, 17}, {15, 16}, {14, 15}, {13, 14}, {12, 13}, {11, 12}, {10, 11}, {9, 10}, {8, 9},
    {7, 8},   {6, 7},   {5, 6},   {4, 5},   {3, 4},   {3, 3},   {3, 0},   {2, 2},  {2, 1},
};

// Here the shares add up to 1024, the full table at width 10.
constexpr uint8_t kSamsungV2Codes[][2] = {
    {3, 4},  {3, 7},  {2, 6},   {2, 5},   {4, 3}, {6, 0}, {7, 9},
    {8, 10}, {9, 11}, {10, 12}, {10, 13}, {5, 1}, {4, 8}, {4, 2},
};

// A signed number of `len` bits from the word bit reader (two's complement).
// Lengths the reader cannot serve come only from damaged data.
int64_t signed_word_bits(Decoder& d, int len) {
  if (len == 0) return 0;
  if (len < 0 || len > 32) {
    d.report_data_error();
    return 0;
  }
  // Going through uint32_t keeps a 32-bit read from being sign-extended before the sign is worked
  // out below.
  int64_t v = uint32_t(d.phase_one_read_bits(len, nullptr));
  // With len 3, the bits 101 read as 5; the top bit is set, so the value becomes 5 - 8 = -3.
  if (v >> (len - 1) & 1) v -= int64_t(1) << len;
  return v;
}

}  // namespace

// XORs `count` words in place with a keystream held in the decoder's `keystream_pad` and
// `keystream_position`. Because that state outlives the call, a later call without `restart`
// continues where the last one stopped, and `key` matters only on a restart.
void Decoder::keystream_decrypt(uint32_t* words, int count, int restart, uint32_t key) {
  uint32_t* pad = keystream_pad;
  if (restart) {
    for (int p = 0; p < 4; ++p) pad[p] = key = key * 48828125u + 1u;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    // Each pad word depends on the four before it, so the fill has to run upwards. Slot 127 is not
    // seeded; the first step of the loop below writes it.
    for (int p = 4; p < 127; ++p) pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    keystream_position = 127;
  }
  if (!words) return;
  for (int i = 0; i < count; ++i) {
    const uint32_t p = ++keystream_position;
    // The pad is a ring of 128 words. After a restart p is 128, so slots 0 and 64 are combined and
    // the result goes to slot 127, replacing a word the sequence no longer needs.
    const uint32_t w = pad[p & 127] ^ pad[(p + 64) & 127];
    pad[(p - 1) & 127] = w;
    uint8_t* b = reinterpret_cast<uint8_t*>(words + i);
    // Working byte by byte, top byte of the key word first, gives the same result on hosts of
    // either byte order.
    b[0] ^= uint8_t(w >> 24);
    b[1] ^= uint8_t(w >> 16);
    b[2] ^= uint8_t(w >> 8);
    b[3] ^= uint8_t(w);
  }
}

// Two keys are chained: a byte at a fixed offset selects key1 from a table, key1 decrypts a
// 40-byte header, and bytes 22 to 25 of that header form key2, which decrypts the samples.
void Decoder::sony_encrypted_load_raw() {
  input.seek(200896, SEEK_SET);
  const int b = input.getc();
  byte_order = 0x4D4D;
  if (b < 0) {
    // The key table lies beyond the file: nothing can be decrypted.
    report_data_error();
    return;
  }
  // The byte just read counts 4-byte words from its own position: a value of 3 puts key1 at 200896
  // + 12.
  input.seek(200896 + 4 * b, SEEK_SET);
  const uint32_t key1 = read_u32();
  uint32_t header[10] = {};
  input.seek(164600, SEEK_SET);
  if (input.read(header, 1, 40) < 40) report_data_error();
  keystream_decrypt(header, 10, 1, key1);
  const uint8_t* hb = reinterpret_cast<const uint8_t*>(header);
  const uint32_t key2 = uint32_t(hb[22]) | uint32_t(hb[23]) << 8 | uint32_t(hb[24]) << 16 | uint32_t(hb[25]) << 24;

  input.seek(data_offset, SEEK_SET);
  // Words rather than bytes, so that the buffer is aligned for the decryption; the size is rounded
  // up for an odd width.
  std::vector<uint32_t> row_words((size_t(raw_width) + 1) / 2 + 1);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(row_words.data());
  RawRowPlacer placer(*this);
  for (int row = 0; row < raw_height; ++row) {
    const size_t got = input.read(bytes, 2, raw_width);
    // Only row 0 restarts the keystream, which drops the state left by the header. Later rows
    // continue it, so rows must be decrypted in file order and none skipped.
    keystream_decrypt(row_words.data(), raw_width / 2, row == 0, key2);
    placer.start_row(row);
    for (size_t col = 0; col < got; ++col) {
      const unsigned sample = unsigned(bytes[2 * col]) << 8 | bytes[2 * col + 1];
      // Samples have 14 bits; a larger one is reported but still stored.
      if (sample > 0x3FFF) report_data_error();
      placer.put(int64_t(col), sample);
    }
    if (got < raw_width) {
      // The rows end with the file.
      report_data_error();
      break;
    }
  }
  white_level = 0x3FF0;
}

void Decoder::sony_arw1_load_raw() {
  const HuffmanTable table = table_from_codes(*this, 15, kArw1Codes, std::size(kArw1Codes));
  read_bits_huffman(-1, nullptr);
  // The running sum is never reset, neither per column nor per field, so one bad difference shifts
  // every sample after it.
  int sum = 0;
  for (int col = raw_width - 1; col >= 0; --col) {
    // Even rows come first, then odd ones: with raw_height 6 the order is 0, 2, 4, then 6 is
    // turned into 1, followed by 3 and 5. The bound of raw_height + 1 lets that turning step
    // happen.
    for (int row = 0; row < raw_height + 1; row += 2) {
      if (row == raw_height) row = 1;
      sum += ljpeg_read_difference(table.get());
      if (sum < 0 || sum > 4095) report_data_error();
      // Rows below the visible height are still decoded, since their differences belong to the
      // sum.
      if (row < height) place_raw_sample(row, col, unsigned(sum));
    }
    // The stream ran dry: the columns left stay as they are.
    if (bit_count < 0) return;
  }
}

// Each 16-byte block codes 16 samples of one column parity: 11-bit maximum and minimum, two 4-bit
// positions, then 14 deltas of 7 bits, 128 bits in all. Two blocks cover 32 columns, so a row
// takes one byte per column.
void Decoder::sony_arw2_load_raw() {
  // Zero-filled: the last block of a row looks a few bytes past the row.
  uint8_t* buffer = new (std::nothrow) uint8_t[size_t(raw_width) + 1024]();
  check_allocation(buffer, "sony_arw2_load_raw()");
  std::unique_ptr<uint8_t[]> owner(buffer);
  RawRowPlacer placer(*this);
  const bool little = byte_order == 0x4949;
  for (int row = 0; row < height; ++row) {
    const size_t got = input.read(buffer, 1, raw_width);
    // Blocks the row does not fully hold are not decoded.
    int64_t usable = raw_width;
    if (got < raw_width) {
      report_data_error();
      usable = int64_t(got);
      std::memset(buffer + got, 0, size_t(raw_width) + 1024 - got);
    }
    placer.start_row(row);
    const uint8_t* dp = buffer;
    for (int col = 0; col < raw_width - 30; dp += 16) {
      if (dp + 16 > buffer + usable) break;
      const uint32_t v = u32_from_bytes(dp);
      const int max = int(v & 0x7FF);
      const int min = int(v >> 11 & 0x7FF);
      const int imax = int(v >> 22 & 0xF);
      const int imin = int(v >> 26 & 0xF);
      // Finds the smallest shift that lets 7 bits span the range, capped at 4: for max - min =
      // 300, 128 and 256 are too small and 512 is enough, so sh is 2.
      int sh = 0;
      while (sh < 4 && 0x80 << sh <= max - min) ++sh;
      unsigned pix[16];
      for (int i = 0, bit = 30; i < 16; ++i) {
        if (i == imax) {
          pix[i] = unsigned(max);
        } else if (i == imin) {
          pix[i] = unsigned(min);
        } else {
          // A delta may straddle two bytes. The 14th starts at bit 121, so its second byte is
          // dp[16], just past the block.
          const uint8_t* ub = dp + (bit >> 3);
          const unsigned u = little ? unsigned(ub[0] | ub[1] << 8) : unsigned(ub[0] << 8 | ub[1]);
          const unsigned p = ((u >> (bit & 7) & 0x7F) << sh) + unsigned(min);
          pix[i] = p > 0x7FF ? 0x7FF : p;
          bit += 7;
        }
      }
      for (int i = 0; i < 16; ++i, col += 2) placer.put(col, tone_curve[pix[i] << 1] >> 2);
      // Interleaves the blocks: a block from column 0 ends at 32 and goes back to 1; the next ends
      // at 33 and moves on to 32.
      col -= col & 1 ? 1 : 31;
    }
    if (usable < raw_width) break;
  }
}

void Decoder::samsung_v1_load_raw() {
  byte_order = 0x4949;
  LoaderFrame frame(*this);
  if (!frame.valid()) return;
  word_bit_past_end = 0;
  const int64_t w = raw_width;
  int64_t rows_done = 0;
  for (int64_t r = 0; r < raw_height; ++r) {
    // A table of 4-byte entries at strip_start gives each row's position relative to data_offset,
    // so rows are found independently of each other.
    input.seek(int64_t(strip_start) + 4 * r, SEEK_SET);
    const uint32_t offset = read_u32();
    input.seek(int64_t(data_offset) + offset, SEEK_SET);
    phase_one_read_bits(-1, nullptr);
    int len[4];
    for (int& l : len) l = r < 2 ? 7 : 4;
    for (int64_t col = 0; col < w && !word_bit_past_end; col += 16) {
      const int dir = phase_one_read_bits(1, nullptr);
      int op[4];
      // All four 2-bit codes precede the explicit 4-bit lengths in the stream, so the two loops
      // cannot be merged.
      for (int& o : op) o = phase_one_read_bits(2, nullptr);
      for (int c = 0; c < 4; ++c) {
        switch (op[c]) {
          case 3:
            len[c] = phase_one_read_bits(4, nullptr);
            break;
          case 2:
            --len[c];
            break;
          case 1:
            ++len[c];
            break;
          default:
            break;
        }
      }
      for (int k = 0; k < 16; ++k) {
        // The even columns of a block come first: k = 3 gives column 6, k = 9 gives column 3. The
        // four lengths serve even-left, even-right, odd-left and odd-right columns, in that order.
        const int c = k < 8 ? 2 * k : 2 * (k - 8) + 1;
        const int l = len[2 * (c & 1) + (c >> 3)];
        int64_t diff;
        if (l == -1) {
          phase_one_read_bits(-1, nullptr);
          diff = 0;
        } else {
          diff = signed_word_bits(*this, l);
        }
        int64_t prediction;
        if (dir) {
          // Rows above the frame do not exist: no prediction, and a data error.
          const int64_t above = r - ((c & 1) ? 2 : 1);
          prediction = above >= 0 ? frame.get(frame.index(above, col + c)) : (report_data_error(), 0);
        } else if (col == 0) {
          prediction = 128;
        } else {
          // All 16 samples build on the last even or odd column of the previous block, not on
          // their neighbours in this one.
          prediction = frame.get(frame.index(r, col - ((c & 1) ? 1 : 2)));
        }
        frame.set(frame.index(r, col + c), unsigned(prediction + diff) & 0xFFFF);
      }
    }
    // A row that ran past the end of the file is not kept.
    if (word_bit_past_end) break;
    rows_done = r + 1;
  }
  uint16_t* s = frame.data();
  // Exchanges the odd columns of each even row with the even columns of the row below. This has to
  // wait until all rows are decoded, because the predictions use the unswapped layout.
  for (int64_t r = 0; r + 1 < raw_height; r += 2)
    for (int64_t k = 0; k + 1 < w; k += 2) std::swap(s[r * w + k + 1], s[(r + 1) * w + k]);
  frame.place(rows_done);
}

void Decoder::samsung_v2_load_raw() {
  const HuffmanTable table = table_from_codes(*this, 10, kSamsungV2Codes, std::size(kSamsungV2Codes));
  read_bits_huffman(-1, nullptr);
  // `vp` keeps the first two columns by row parity, so each row starts from the row two above;
  // `hp` then runs along the row, one sum per column parity.
  int vp[2][2] = {};
  int hp[2] = {};
  RawRowPlacer placer(*this);
  const uint64_t limit = bits_per_sample < 32 ? uint64_t(1) << bits_per_sample : uint64_t(1) << 32;
  for (int row = 0; row < raw_height; ++row) {
    placer.start_row(row);
    for (int col = 0; col < raw_width; ++col) {
      const int diff = ljpeg_read_difference(table.get());
      if (col < 2) {
        hp[col] = vp[row & 1][col] += diff;
      } else {
        hp[col & 1] += diff;
      }
      const int value = hp[col & 1];
      placer.put(col, unsigned(value) & 0xFFFF);
      // A negative value turns into a huge unsigned one, so this one test covers both ends of the
      // range.
      if (uint64_t(uint32_t(value)) >= limit) report_data_error();
    }
    if (bit_count < 0) return;
  }
}

void Decoder::samsung_v3_load_raw() {
  static constexpr int kMagnitudeChange[3] = {0, -2, 2};
  static constexpr int kLengthChange[3] = {0, 1, -1};
  static constexpr int kFirstOffset[7] = {0, 2, 2, 4, 4, 6, 8};
  static constexpr int kSecondOffset[7] = {0, 2, 4, 4, 6, 6, 8};

  byte_order = 0x4949;
  LoaderFrame frame(*this);
  if (!frame.valid()) return;
  word_bit_past_end = 0;
  input.seek(9, SEEK_CUR);
  const int opt = input.getc();
  read_u16();
  const unsigned init = read_u16();
  const int64_t w = raw_width;
  int64_t rows_done = 0;
  // The lengths in force carry on from block to block and from row to row: a
  // row may open with a block that keeps its predecessor's lengths. Only the
  // remembered lengths start afresh with each row.
  int len[4] = {};
  for (int64_t r = 0; r < raw_height; ++r) {
    // Skips to the next multiple of 16 bytes counted from data_offset: 20 bytes in, it skips 12;
    // on a boundary, none.
    input.seek(((int64_t(data_offset) - input.tell()) % 16 + 16) % 16, SEEK_CUR);
    phase_one_read_bits(-1, nullptr);
    int mag = 0;
    int mode = 7;
    int lent[3][2];
    for (auto& l : lent) l[0] = l[1] = r < 2 ? 7 : 4;
    // `g` leads to the row above, one column right on even rows and one left on odd rows; `rb`
    // leads to the same column two rows up.
    const int64_t g = (r - 1) * w + 1 - 2 * (r & 1);
    const int64_t rb = (r - 2) * w;
    for (int64_t t = 0; t + 15 < w && !word_bit_past_end; t += 16) {
      if (!(opt & 4) && t % 64 == 0) {
        const int i = phase_one_read_bits(2, nullptr);
        mag = i < 3 ? mag + kMagnitudeChange[i] : phase_one_read_bits(12, nullptr);
      }
      if (opt & 2) {
        mode = 7 - 4 * phase_one_read_bits(1, nullptr);
      } else if (!phase_one_read_bits(1, nullptr)) {
        mode = phase_one_read_bits(3, nullptr);
      }
      if ((opt & 1) || !phase_one_read_bits(1, nullptr)) {
        int code[4];
        for (int& c : code) c = phase_one_read_bits(2, nullptr);
        for (int c = 0; c < 4; ++c) {
          // Groups 0 and 2 share one history slot, 1 and 3 another. As each slot keeps two lengths
          // and the older is used first, each group is predicted from its own last length.
          const int i = int((2 * (r & 1) + (c & 1)) % 3);
          len[c] = code[c] < 3 ? lent[i][0] + kLengthChange[code[c]] : phase_one_read_bits(4, nullptr);
          lent[i][0] = lent[i][1];
          lent[i][1] = len[c];
        }
      }
      for (int c = 0; c < 16; ++c) {
        // The first eight samples take the columns whose parity matches the row's: on an even row
        // c = 3 gives 6 and c = 9 gives 3; on an odd row 7 and 2.
        const int64_t col = t + ((2 * (c & 7)) ^ (c >> 3) ^ (r & 1));
        int64_t prediction;
        if (mode == 7 || r < 2) {
          prediction = t > 0 ? frame.get(frame.index(r, t - 2 + (col & 1))) : init;
        } else {
          // Near the top the offsets reach above the frame: a data error.
          const int64_t base = (col & 1) == (r & 1) ? g : rb;
          prediction = (int64_t(frame.get(base + col - 4 + kFirstOffset[mode])) +
                        frame.get(base + col - 4 + kSecondOffset[mode]) + 1) >>
                       1;
        }
        int64_t diff = signed_word_bits(*this, len[c >> 2]);
        // Widens the step and recentres it: with mag 2, differences -1, 0 and 1 become -3, 2 and
        // 7.
        diff = diff * (2 * mag + 1) + mag;
        frame.set(frame.index(r, col), unsigned(prediction + diff) & 0xFFFF);
      }
    }
    if (word_bit_past_end) break;
    rows_done = r + 1;
  }
  frame.place(rows_done);
}

int Decoder::median_of_four(int a, int b, int c, int d) {
  const int lo = std::min(std::min(a, b), std::min(c, d));
  const int hi = std::max(std::max(a, b), std::max(c, d));
  // Drops the smallest and largest and averages the rest, rounding down: 10, 20, 30, 200 gives 25.
  return (a + b + c + d - lo - hi) >> 1;
}

void Decoder::smal_decode_strip(uint32_t start_pixel, uint32_t start_offset, uint32_t end_pixel, uint32_t end_offset,
                                int gap_mask) {
  static constexpr uint8_t kModels[3][13] = {
      {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
      {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
      {3, 3, 0, 0, 63, 47, 31, 15, 0, 0, 0, 0, 0},
  };
  const uint64_t frame_pixels = uint64_t(raw_width) * raw_height;
  uint64_t end = end_pixel;
  if (end > frame_pixels) end = frame_pixels;
  // The frame belongs to the loader; without one nothing can be decoded.
  if (loader_frame.size() < frame_pixels) {
    report_data_error();
    return;
  }
  uint16_t* frame = loader_frame.data();
  input.seek(int64_t(start_offset) + 1, SEEK_SET);
  read_bits_huffman(-1, nullptr);
  uint8_t h[3][13];
  // Models and predictors start afresh with each call, so segments decode independently.
  std::memcpy(h, kModels, sizeof h);
  int high = 255;
  int carry = 0;
  int nbits = 8;
  uint32_t data = 0;
  uint32_t range = 0;
  uint8_t pred[2] = {0, 0};
  const auto gap_row = [&](uint64_t q) { return (gap_mask >> ((int64_t(q) - raw_height) & 7)) & 1; };

  for (uint64_t pix = start_pixel; pix < end; ++pix) {
    unsigned sym[3];
    for (int s = 0; s < 3; ++s) {
      data = (data << nbits | read_bits_huffman(nbits, nullptr)) & 0xFFFF;
      if (carry < 0) {
        // Starts the scan just below the run of ones found last time, so no bit counts towards two
        // runs; a shortfall is carried to the next symbol.
        nbits += carry + 1;
        carry = nbits < 1 ? nbits - 1 : 0;
      }
      --nbits;
      while (nbits >= 0 && ((data >> nbits) & 0xFF) != 0xFF) --nbits;
      if (nbits > 0) {
        const uint32_t m = uint32_t(1) << (nbits - 1);
        // Eight ones in a row are followed by an extra bit that is added into them. With nbits 2,
        // 0x03FE becomes 0x0400: the carry runs through the ones, and bit 0 is free for the bit
        // read next.
        data = (((data & (m - 1)) << 1) | ((data + ((data & m) << 1)) & (0xFFFFu << nbits))) & 0xFFFF;
      }
      if (nbits >= 0) {
        data = (data + read_bits_huffman(1, nullptr)) & 0xFFFF;
        carry = nbits - 8;
      }
      const int64_t count = ((int64_t((data - range + 1) & 0xFFFF) * 4) - 1) / (high >> 4);
      int bin = 0;
      while (bin + 5 < 13 && h[s][bin + 5] > count) ++bin;
      if (bin + 5 >= 13) {
        // No bin holds the count: the coded data is damaged.
        report_data_error();
        return;
      }
      const int low = h[s][bin + 5] * (high >> 4) >> 2;
      if (bin > 0) high = h[s][bin + 4] * (high >> 4) >> 2;
      high -= low;
      // A zero width would keep the scaling loop below from ending.
      if (high <= 0) {
        report_data_error();
        return;
      }
      nbits = 0;
      while (high << nbits < 128) ++nbits;
      // Scaling brings `high` back to 128..255, so the divisor `high >> 4` is at least 8. From
      // 255, bin 0 of the first model has low 55 * 15 >> 2 = 206, leaving 49, which is shifted by
      // 2 to 196.
      range = ((range + uint32_t(low)) << nbits) & 0xFFFF;
      high <<= nbits;
      int next = h[s][1];
      if (++h[s][2] > h[s][3]) {
        next = (next + 1) & h[s][0];
        h[s][3] = uint8_t((h[s][next + 4] - h[s][next + 5]) >> 2);
        h[s][2] = 1;
      }
      const int current = h[s][1];
      // Moves one unit of width from the current bin to the decoded one by shifting the bounds
      // between them. The total stays the same, and a bin of width 1 gives nothing away.
      if (h[s][current + 4] - h[s][current + 5] > 1) {
        if (bin < current) {
          for (int i = bin; i < current; ++i) --h[s][i + 5];
        } else if (next <= bin) {
          for (int i = current; i < bin; ++i) ++h[s][i + 5];
        }
      }
      h[s][1] = uint8_t(next);
      sym[s] = unsigned(bin);
    }
    uint8_t diff = uint8_t(sym[2] << 5 | sym[1] << 2 | (sym[0] & 3));
    // Bit 2 of the first symbol is the sign: symbols 5, 3, 1 give 32 + 12 + 1 = 45, negated. A
    // negative zero stands for 0x80.
    if (sym[0] & 4) diff = diff ? uint8_t(-diff) : 0x80;
    if (input.tell() + 12 >= int64_t(end_offset)) diff = 0;
    pred[pix & 1] = uint8_t(pred[pix & 1] + diff);
    frame[pix] = pred[pix & 1];
    // Gap rows hold only some columns: after column 0 the next is 3, then 4, then 7, leaving 1, 2,
    // 5 and 6 to smal_fill_gaps.
    if (!(pix & 1) && raw_width && gap_row(pix / raw_width)) pix += 2;
    // The coded data ended before the segment did: the rest stays as it is.
    if (bit_count < 0 && input.tell() + 12 < int64_t(end_offset)) break;
  }
  white_level = 255;
}

void Decoder::smal_fill_gaps(int gap_mask) {
  if (height < 5) return;
  const int64_t w = raw_width;
  const int64_t n = int64_t(loader_frame.size());
  uint16_t* f = loader_frame.data();
  const auto gap_row = [&](int64_t q) { return (gap_mask >> ((q - raw_height) & 7)) & 1; };
  const auto at = [&](int64_t row, int64_t col) -> int {
    const int64_t i = row * w + col;
    if (i < 0 || i >= n) {
      report_data_error();
      return 0;
    }
    return f[i];
  };
  const auto put = [&](int64_t row, int64_t col, int value) {
    const int64_t i = row * w + col;
    if (i < 0 || i >= n) {
      report_data_error();
      return;
    }
    f[i] = uint16_t(value);
  };
  for (int64_t q = 2; q < height - 2; ++q) {
    if (!gap_row(q)) continue;
    for (int64_t col = 1; col < width - 1; col += 4)
      put(q, col, median_of_four(at(q - 1, col - 1), at(q - 1, col + 1), at(q + 1, col - 1), at(q + 1, col + 1)));
    for (int64_t col = 2; col < width - 2; col += 4) {
      // Rows two away that are gap rows themselves lack this column too, so only the coded
      // neighbours to the left and right are used.
      if (gap_row(q - 2) || gap_row(q + 2)) {
        put(q, col, (at(q, col - 2) + at(q, col + 2)) >> 1);
      } else {
        put(q, col, median_of_four(at(q, col - 2), at(q, col + 2), at(q - 2, col), at(q + 2, col)));
      }
    }
  }
}

void Decoder::smal6_load_raw() {
  LoaderFrame frame(*this);
  if (!frame.valid()) return;
  input.seek(16, SEEK_SET);
  const uint32_t offset = read_u16();
  // One segment spans the whole frame, without gap rows and with an end offset too large to cut it
  // short.
  smal_decode_strip(0, offset, uint32_t(raw_width) * raw_height, 2147483647u, 0);
  frame.place(raw_height);
}

void Decoder::smal9_load_raw() {
  LoaderFrame frame(*this);
  if (!frame.valid()) return;
  input.seek(67, SEEK_SET);
  const uint32_t table_offset = read_u32();
  const int segments = input.getc();
  if (segments <= 0) {
    report_data_error();
    return;
  }
  // Pairs of first pixel and file offset, plus a closing pair: each segment ends where the next
  // begins.
  std::vector<uint32_t> starts(2 * size_t(segments) + 2);
  input.seek(table_offset, SEEK_SET);
  for (int k = 0; k < segments; ++k) {
    starts[2 * size_t(k)] = read_u32();
    starts[2 * size_t(k) + 1] = read_u32() + uint32_t(data_offset);
  }
  input.seek(78, SEEK_SET);
  int gap_mask = input.getc();
  if (gap_mask < 0) {
    report_data_error();
    gap_mask = 0;
  }
  input.seek(88, SEEK_SET);
  starts[2 * size_t(segments)] = uint32_t(raw_height) * raw_width;
  starts[2 * size_t(segments) + 1] = read_u32() + uint32_t(data_offset);
  for (int k = 0; k < segments; ++k) {
    const uint32_t* s = &starts[2 * size_t(k)];
    smal_decode_strip(s[0], s[1], s[2], s[3], gap_mask);
  }
  // Runs after all segments, because a gap may need rows from a neighbouring segment.
  if (gap_mask) smal_fill_gaps(gap_mask);
  frame.place(raw_height);
}

}  // namespace halvex
