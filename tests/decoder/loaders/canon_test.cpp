// The Canon compressed (CRW) and Canon 600 loaders, against files written by
// encoders in this test.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "decoder/decoder.h"

namespace halvex {
namespace {

// The format's code lists as hexadecimal text: 16 counts, then the symbols.
const char* const kFirstLists[3] = {
    "00 01 04 02 03 01 02 00 00 00 00 00 00 00 00 00 04 03 05 06 02 07 01 08 09 00 0A 0B FF",
    "00 02 02 03 01 01 01 01 02 00 00 00 00 00 00 00 03 02 04 01 05 00 06 07 09 08 0A 0B FF",
    "00 00 06 03 01 01 02 00 00 00 00 00 00 00 00 00 06 05 07 04 08 03 09 02 00 0A 01 0B FF",
};
const char* const kLaterLists[3] = {
    "00 02 02 02 01 04 02 01 02 05 01 01 00 00 00 8B 03 04 02 05 01 06 07 08 12 13 11 14 09 15 22 00 21 16 0A F0 23 "
    "17 24 31 32 18 19 33 25 41 34 42 35 51 36 37 38 29 79 26 1A 39 56 57 28 27 52 55 58 43 76 59 77 54 61 F9 71 78 "
    "75 96 97 49 B7 53 D7 74 B6 98 47 48 95 69 99 91 FA B8 68 B5 B9 D6 F7 D8 67 46 45 94 89 F8 81 D5 F6 B4 88 B1 2A "
    "44 72 D9 87 66 D4 F5 3A A7 73 A9 A8 86 62 C7 65 C8 C9 A1 F4 D1 E9 5A 92 85 A6 E7 93 E8 C1 C6 7A 64 E1 4A 6A E6 "
    "B3 F1 D3 A5 8A B2 9A BA 84 A4 63 E5 C5 F3 D2 C4 82 AA DA E4 F2 CA 83 A3 A2 C3 EA C2 E2 E3",
    "00 02 02 01 04 01 04 01 03 03 01 00 00 00 00 8C 02 03 01 04 05 12 11 06 13 07 08 14 22 09 21 00 23 15 31 32 0A "
    "16 F0 24 33 41 42 19 17 25 18 51 34 43 52 29 35 61 39 71 62 36 53 26 38 1A 37 81 27 91 79 55 45 28 72 59 A1 B1 "
    "44 69 54 58 D1 FA 57 E1 F1 B9 49 47 63 6A F9 56 46 A8 2A 4A 78 99 3A 75 74 86 65 C1 76 B6 96 D6 89 85 C9 F5 95 "
    "B4 C7 F7 8A 97 B8 73 B7 D8 D9 87 A7 7A 48 82 84 EA F4 A6 C5 5A 94 A4 C6 92 C3 68 B5 C8 E4 E5 E6 E9 A2 A3 E3 C2 "
    "66 67 93 AA D4 D5 E7 F8 88 9A D7 77 C4 64 E2 98 A5 CA DA E8 F3 F6 A9 B2 B3 F2 D2 83 BA D3",
    "00 00 06 02 01 03 03 02 05 01 02 02 08 0A 00 75 04 05 03 06 02 07 01 08 09 12 13 14 11 15 0A 16 17 F0 00 22 21 "
    "18 23 19 24 32 31 25 33 38 37 34 35 36 39 79 57 58 59 28 56 78 27 41 29 77 26 42 76 99 1A 55 98 97 F9 48 54 96 "
    "89 47 B7 49 FA 75 68 B6 67 69 B9 B8 D8 52 D7 88 B5 74 51 46 D9 F8 3A D6 87 45 7A 95 D5 F6 86 B4 A9 94 53 2A A8 "
    "43 F5 F7 D4 66 A7 5A 44 8A C9 E8 C8 E7 9A 6A 73 4A 61 C7 F4 C6 65 E9 72 E6 71 91 93 A6 DA 92 85 62 F3 C5 B2 A4 "
    "84 BA 64 A5 B3 D2 81 E5 D3 AA C4 CA F2 B1 E4 D1 83 63 EA C3 E2 82 F1 A3 C2 A1 C1 E3 A2 E1",
};

struct Code {
  uint32_t bits = 0;
  int length = 0;
};

// The canonical JPEG codes of a code list: codes of one length are
// consecutive, and each longer length continues from the shorter ones.
std::array<Code, 256> canonical_codes(const char* hex) {
  std::istringstream in(hex);
  std::vector<int> bytes;
  for (std::string t; in >> t;) bytes.push_back(std::stoi(t, nullptr, 16));
  std::array<Code, 256> codes{};
  uint32_t code = 0;
  size_t symbol = 16;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < bytes[len - 1]; ++i) codes[bytes[symbol++]] = {code++, len};
    code <<= 1;
  }
  EXPECT_EQ(symbol, bytes.size());
  return codes;
}

// Most significant bit first, with a zero byte stuffed after every 0xFF.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      byte_ = uint8_t(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) flush();
    }
  }
  // No end marker: a marker within the first 16 KiB would make a small
  // file look as if it had a low-bit area.
  void finish() {
    while (filled_) put(1, 1);
  }

 private:
  void flush() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0);
    byte_ = 0;
    filled_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

int bit_length(int v) {
  int n = 0;
  for (unsigned a = unsigned(std::abs(v)); a; a >>= 1) ++n;
  return n;
}
uint32_t difference_bits(int v, int len) { return v >= 0 ? uint32_t(v) : uint32_t(v + (1 << len) - 1); }

// A CRW raw area: high 10 bits of every sample coded as blocks of 64
// differences, and optionally the low two bits in their own area at 26.
struct CanonFile {
  std::vector<uint8_t> bytes;
  int empty_first_symbols = 0;  // blocks whose first difference is coded as 0xFF
  int skips_of_16 = 0;          // 0xF0 symbols
};

CanonFile encode_canon(const std::vector<std::vector<int>>& high, const std::vector<uint8_t>* low_area, int table) {
  const int rh = int(high.size());
  const int rw = int(high[0].size());
  const auto first = canonical_codes(kFirstLists[table]);
  const auto later = canonical_codes(kLaterLists[table]);
  CanonFile f;
  const size_t low_size = low_area ? low_area->size() : 0;
  f.bytes.assign(540 + low_size, 0);
  if (low_area) std::copy(low_area->begin(), low_area->end(), f.bytes.begin() + 26);
  BitWriter w(f.bytes);
  const auto emit = [&](const std::array<Code, 256>& codes, int symbol) {
    EXPECT_NE(codes[symbol].length, 0) << "no code for symbol " << symbol;
    w.put(codes[symbol].bits, codes[symbol].length);
  };
  int carry = 0;
  uint64_t count = 0;
  int base[2] = {512, 512};
  for (int row = 0; row < rh; row += 8) {
    const int rows = std::min(8, rh - row);
    const int blocks = rows * rw / 64;
    for (int n = 0; n < blocks; ++n) {
      int d[64];
      for (int i = 0; i < 64; ++i) {
        if (count % uint64_t(rw) == 0) base[0] = base[1] = 512;
        ++count;
        const int p = 64 * n + i;
        const int v = high[row + p / rw][p % rw];
        d[i] = v - base[i & 1];
        base[i & 1] = v;
      }
      const int coded = d[0] - carry;
      carry = d[0];
      if (coded == 0) {
        emit(first, 0xFF);  // no difference at all
        ++f.empty_first_symbols;
      } else {
        const int len = bit_length(coded);
        emit(first, len);
        w.put(difference_bits(coded, len), len);
      }
      int last = 0;
      for (int i = 1; i < 64; ++i) {
        if (d[i] == 0) continue;
        int run = i - last - 1;
        for (; run > 15; run -= 16, ++f.skips_of_16) emit(later, 0xF0);
        const int len = bit_length(d[i]);
        EXPECT_LE(len, 10);
        emit(later, run << 4 | len);
        w.put(difference_bits(d[i], len), len);
        last = i;
      }
      if (last < 63) emit(later, 0);
    }
  }
  w.finish();
  return f;
}

// The colour of a visible position for a 2-bit pattern.
int pattern_color(uint32_t pattern, int r, int c) { return int(pattern >> ((((r & 7) << 1) | (c & 1)) << 1) & 3); }

struct Loaded {
  std::unique_ptr<Decoder> d;
  std::vector<uint16_t> buffer;
  uint16_t at(int r, int c) const {
    return buffer[(size_t(r) * d->width + c) * 4 + pattern_color(d->cfa_pattern, r, c)];
  }
};

struct Geometry {
  int raw_width, raw_height, left, top, width, height;
};

Loaded load(const std::vector<uint8_t>& bytes, const Geometry& g, uint32_t compression,
            void (Decoder::*loader)() = &Decoder::canon_compressed_load_raw, uint32_t pattern = 0x94949494) {
  Loaded l;
  l.d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  Decoder& d = *l.d;
  RawFileStream* s = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
  d.input = DecoderInput(s);
  d.raw_width = uint16_t(g.raw_width);
  d.raw_height = uint16_t(g.raw_height);
  d.left_margin = uint16_t(g.left);
  d.top_margin = uint16_t(g.top);
  d.width = d.image_width = uint16_t(g.width);
  d.height = d.image_height = uint16_t(g.height);
  d.cfa_pattern = pattern;
  d.compression = compression;
  d.white_level = 4095;
  const size_t pixels = size_t(std::max(g.raw_width, g.width)) * std::max(g.raw_height, g.height);
  l.buffer.assign(pixels * 4, 0);
  d.image = reinterpret_cast<uint16_t(*)[4]>(l.buffer.data());
  d.image_capacity = pixels;
  d.load_raw = loader;
  d.load_raw_guarded();
  d.image = nullptr;
  d.input = DecoderInput();
  raw_stream_close(s);
  return l;
}

std::vector<std::vector<int>> test_picture(int rw, int rh, uint32_t seed, int limit = 1024) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> v(static_cast<size_t>(rh), std::vector<int>(static_cast<size_t>(rw)));
  for (int r = 0; r < rh; ++r) {
    for (int c = 0; c < rw; ++c) {
      // Flat areas give long runs of zero differences; the rest is noise.
      v[r][c] = (c / 32 + r / 4) % 3 == 0 ? 300 + (c & 1) * 40 : int(rng() % unsigned(limit));
    }
  }
  return v;
}

TEST(CanonCompressed, RoundTripWithoutLowBitsForEachTable) {
  for (int table = 0; table < 3; ++table) {
    SCOPED_TRACE(table);
    const Geometry g{64, 40, 0, 0, 64, 40};
    const auto high = test_picture(g.raw_width, g.raw_height, 7 + table);
    const CanonFile f = encode_canon(high, nullptr, table);
    EXPECT_GT(f.empty_first_symbols, 0);
    EXPECT_GT(f.skips_of_16, 0);
    Loaded l = load(f.bytes, g, uint32_t(table));
    EXPECT_EQ(l.d->data_error_count, 0);
    EXPECT_EQ(l.d->white_level, 0x3FFu);
    EXPECT_EQ(l.d->jpeg_byte_stuffing, 1u);
    for (int r = 0; r < g.height; ++r)
      for (int c = 0; c < g.width; ++c) ASSERT_EQ(l.at(r, c), high[r][c]) << r << "," << c;
  }
}

TEST(CanonCompressed, CodeTableNumbersAboveTwoUseTheLastTable) {
  const Geometry g{64, 16, 0, 0, 64, 16};
  const auto high = test_picture(g.raw_width, g.raw_height, 3);
  const CanonFile f = encode_canon(high, nullptr, 2);
  Loaded l = load(f.bytes, g, 7);
  EXPECT_EQ(l.d->data_error_count, 0);
  for (int c = 0; c < g.width; ++c) EXPECT_EQ(l.at(g.height - 1, c), high[g.height - 1][c]);
}

TEST(CanonCompressed, LowBitsJoinTheHighBitsAndMarginsFeedTheBlackLevels) {
  // 2672 columns: combined values below 512 are raised by 2.
  const Geometry g{2672, 16, 4, 3, 2660, 12};
  auto high = test_picture(g.raw_width, g.raw_height, 11);
  std::mt19937 rng(5);
  std::vector<uint8_t> low(size_t(g.raw_width) * g.raw_height / 4);
  for (uint8_t& b : low) b = uint8_t(rng());
  // The low-bit area must show a marker-like pair, as real ones do.
  low[540 - 26] = 0xFF;
  low[541 - 26] = 0x01;
  high[3][4] = 75;   // with low bits 0: 300, raised to 302
  high[3][5] = 150;  // 600 stays
  low[size_t(3 * g.raw_width + 4) / 4] &= uint8_t(~(3 << 0) & ~(3 << 2));
  const CanonFile f = encode_canon(high, &low, 1);
  Loaded l = load(f.bytes, g, 1);
  const Decoder& d = *l.d;
  EXPECT_EQ(d.data_error_count, 0);
  EXPECT_EQ(d.white_level, 4095u);  // left as identification set it

  // Sample p of a band takes bits 2 (p mod 4) of byte p / 4 of the band's area.
  const auto value = [&](int row, int col) {
    const size_t band_start = size_t(row / 8) * 2 * g.raw_width;
    const size_t p = size_t(row % 8) * g.raw_width + col;
    const int lo = (low[band_start + p / 4] >> (2 * (p % 4))) & 3;
    int v = high[row][col] * 4 + lo;
    if (v < 512) v += 2;
    return v;
  };
  EXPECT_EQ(value(3, 4), 302);
  EXPECT_EQ(value(3, 5), 600);
  uint64_t black_sum[4] = {}, black_count[4] = {};
  for (int row = 0; row < g.raw_height; ++row) {
    const int r = row - g.top;
    if (r < 0 || r >= g.height) continue;
    for (int col = 0; col < g.raw_width; ++col) {
      const int c = col - g.left;
      if (c >= 0 && c < g.width) {
        ASSERT_EQ(l.at(r, c), value(row, col)) << row << "," << col;
      } else if (col > 1 && (c < -2 || c > g.width + 1)) {
        const int q = pattern_color(d.cfa_pattern, r, c);
        black_sum[q] += uint64_t(value(row, col));
        ++black_count[q];
      }
    }
  }
  EXPECT_EQ(l.at(0, 0), value(3, 4));
  EXPECT_EQ(l.at(0, 1), value(3, 5));
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(d.channel_black[4 + q], black_count[q]) << q;
    EXPECT_EQ(d.channel_black[q], black_count[q] ? black_sum[q] / black_count[q] : 0) << q;
  }
  // Columns 0 and 1 and those right beside the picture stay out: 2 (left
  // margin 4 gives c = -2 at column 2, which is not below -2), and on the
  // right columns from left + width + 2 on.
  EXPECT_EQ(black_count[0] + black_count[1] + black_count[2] + black_count[3],
            uint64_t(g.height) * (g.raw_width - (g.left + g.width + 2)));
}

TEST(CanonCompressed, LastBandWithoutAWholeBlockKeepsTheBandBefore) {
  // 24 columns: a full band is 3 blocks, the 2-row last band (48 samples) none.
  const Geometry g{24, 10, 0, 0, 24, 10};
  const auto high = test_picture(g.raw_width, g.raw_height, 21);
  const CanonFile f = encode_canon(high, nullptr, 0);
  Loaded l = load(f.bytes, g, 0);
  EXPECT_EQ(l.d->data_error_count, 0);
  for (int c = 0; c < g.width; ++c) {
    EXPECT_EQ(l.at(7, c), high[7][c]);
    EXPECT_EQ(l.at(8, c), high[0][c]);
    EXPECT_EQ(l.at(9, c), high[1][c]);
  }
}

TEST(CanonCompressed, SamplesOf1024AndAboveAreReportedAndKept) {
  const Geometry g{64, 8, 0, 0, 64, 8};
  auto high = test_picture(g.raw_width, g.raw_height, 4);
  high[2][0] = 1100;  // first differences of blocks 4 and 10
  high[2][2] = 600;
  high[5][0] = 1500;
  high[5][2] = 700;
  const CanonFile f = encode_canon(high, nullptr, 1);
  Loaded l = load(f.bytes, g, 1);
  EXPECT_EQ(l.d->data_error_count, 2);
  EXPECT_EQ(l.at(2, 0), 1100);
  EXPECT_EQ(l.at(5, 0), 1500);
  EXPECT_EQ(l.at(7, 63), high[7][63]);
}

TEST(CanonCompressed, TruncatedDataEndsWithOneReportAndNoOverrun) {
  const Geometry g{64, 32, 0, 0, 64, 32};
  const auto high = test_picture(g.raw_width, g.raw_height, 9);
  CanonFile f = encode_canon(high, nullptr, 1);
  f.bytes.resize(540 + (f.bytes.size() - 540) / 3);
  Loaded l = load(f.bytes, g, 1);
  EXPECT_GE(l.d->data_error_count, 1);
  EXPECT_EQ(l.at(0, 0), high[0][0]);
}

TEST(CanonCompressed, HasLowBitsLooksForTheFirstMarkerAfter540) {
  struct Case {
    std::vector<std::pair<int, uint8_t>> bytes;
    int expected;
  } cases[] = {
      {{}, 1},                                                    // no 0xFF at all
      {{{600, 0xFF}, {601, 0x00}}, 0},                            // stuffed byte only
      {{{600, 0xFF}, {601, 0x00}, {700, 0xFF}, {701, 0xD9}}, 1},  // a marker after it
      {{{539, 0xFF}, {540, 0x01}}, 1},                            // before 540 does not count
      {{{539, 0xFF}, {540, 0x00}}, 1},
      {{{16382, 0xFF}, {16383, 0x00}}, 0},  // last pair looked at
      {{{16383, 0xFF}, {16384, 0x01}}, 1},  // beyond the first 16384 bytes
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(20000, 0x11);
    for (auto [at, v] : c.bytes) bytes[size_t(at)] = v;
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    RawFileStream* s = raw_stream_open_memory(bytes.data(), int32_t(bytes.size()));
    d->input = DecoderInput(s);
    EXPECT_EQ(d->canon_has_low_bits(), c.expected) << (c.bytes.empty() ? -1 : c.bytes[0].first);
    d->input = DecoderInput();
    raw_stream_close(s);
  }
}

// Canon 600 rows: 112 groups of ten bytes holding eight 10-bit samples.
std::vector<uint8_t> pack_canon600_row(const std::vector<int>& s) {
  std::vector<uint8_t> out;
  for (size_t g = 0; g < 112; ++g) {
    const int* v = &s[g * 8];
    const uint8_t d[10] = {
        uint8_t(v[0] >> 2), uint8_t((v[0] & 3) << 6 | (v[1] & 3) << 4 | (v[2] & 3) << 2 | (v[3] & 3)),
        uint8_t(v[1] >> 2), uint8_t(v[2] >> 2),
        uint8_t(v[3] >> 2), uint8_t(v[4] >> 2),
        uint8_t(v[5] >> 2), uint8_t(v[6] >> 2),
        uint8_t(v[7] >> 2), uint8_t((v[4] & 3) | (v[5] & 3) << 2 | (v[6] & 3) << 4 | (v[7] & 3) << 6)};
    out.insert(out.end(), d, d + 10);
  }
  return out;
}

TEST(Canon600, RowsUnpackEvenRowsFirst) {
  const Geometry g{896, 5, 0, 0, 854, 5};
  const int stored_order[5] = {0, 2, 4, 1, 3};
  std::vector<std::vector<int>> rows;
  std::vector<uint8_t> bytes;
  std::mt19937 rng(1);
  for (int i = 0; i < g.height; ++i) {
    std::vector<int> s(896);
    for (int& v : s) v = int(rng() % 1024);
    rows.push_back(s);
    const auto packed = pack_canon600_row(s);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
  }
  Loaded l = load(bytes, g, 0, &Decoder::canon600_load_raw, 0xE1E4E1E4);
  EXPECT_EQ(l.d->data_error_count, 0);
  for (int i = 0; i < g.height; ++i)
    for (int c = 0; c < g.width; ++c) ASSERT_EQ(l.at(stored_order[i], c), rows[i][c]) << i << "," << c;
}

TEST(Canon600, ShortRowKeepsWhatTheBufferHeld) {
  const Geometry g{896, 3, 0, 0, 854, 3};
  std::vector<int> a(896), b(896), c(896);
  for (int i = 0; i < 896; ++i) {
    a[i] = i % 1024;
    b[i] = (i * 7) % 1024;
    c[i] = 1023 - i % 1024;
  }
  std::vector<uint8_t> bytes = pack_canon600_row(a);
  const auto pb = pack_canon600_row(b);
  const auto pc = pack_canon600_row(c);
  bytes.insert(bytes.end(), pb.begin(), pb.end());
  bytes.insert(bytes.end(), pc.begin(), pc.begin() + 100);  // ten groups of the third row
  Loaded l = load(bytes, g, 0, &Decoder::canon600_load_raw, 0xE1E4E1E4);
  EXPECT_EQ(l.d->data_error_count, 1);
  for (int col = 0; col < 80; ++col) EXPECT_EQ(l.at(1, col), c[col]) << col;
  for (int col = 80; col < 854; ++col) EXPECT_EQ(l.at(1, col), b[col]) << col;
}

}  // namespace
}  // namespace halvex
