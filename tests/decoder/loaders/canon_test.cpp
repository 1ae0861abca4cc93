// The Canon compressed (CRW) and Canon 600 loaders, against data written by
// encoders here and in support/canon_encoder.h.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "support/canon_encoder.h"

namespace halvex {
namespace {

using test_support::CanonFile;
using test_support::encode_canon;
using test_support::test_picture;

// The colour of a visible position for a 2-bit pattern.
int pattern_color(uint32_t pattern, int r, int c) { return int(pattern >> ((((r & 7) << 1) | (c & 1)) << 1) & 3); }

// Four uint16_t channels per pixel, of which a sample fills only the one for its colour. With
// pattern 0x94949494, positions (0,0), (0,1), (1,0) and (1,1) read channels 0, 1, 1 and 2.
struct Loaded {
  std::unique_ptr<Decoder> d;
  std::vector<uint16_t> buffer;
  uint16_t at(int r, int c) const {
    return buffer[(size_t(r) * d->width + c) * 4 + pattern_color(d->cfa_pattern, r, c)];
  }
};

// Raw position (row, col) shows up at visible position (row - top, col - left); raw samples
// outside the width x height window are margin.
struct Geometry {
  int raw_width, raw_height, left, top, width, height;
};

// Sets by hand the fields that the loader under test works from, runs it once, and returns the
// decoder with the pixels, so a test can check both the samples and what the loader changed in the
// decoder.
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
  // A known starting value: a test can tell a loader that sets its own white level from one that
  // leaves this alone.
  d.white_level = 4095;
  // Taking the larger of the raw and visible size on each axis gives room for either.
  const size_t pixels = size_t(std::max(g.raw_width, g.width)) * std::max(g.raw_height, g.height);
  l.buffer.assign(pixels * 4, 0);
  d.image = reinterpret_cast<uint16_t(*)[4]>(l.buffer.data());
  d.image_capacity = pixels;
  d.load_raw = loader;
  d.load_raw_guarded();
  // The decoder only borrows the pixels, which stay owned by the vector in the result. It lets go
  // of them here, and of the stream before that is closed, so the returned decoder points at
  // neither.
  d.image = nullptr;
  d.input = DecoderInput();
  raw_stream_close(s);
  return l;
}

TEST(CanonCompressed, RoundTripWithoutLowBitsForEachTable) {
  for (int table = 0; table < 3; ++table) {
    SCOPED_TRACE(table);
    const Geometry g{64, 40, 0, 0, 64, 40};
    const auto high = test_picture(g.raw_width, g.raw_height, 7 + table);
    const CanonFile f = encode_canon(high, nullptr, table);
    // These two check the test data: without such codes in the stream, the round trip could pass
    // without ever exercising them.
    EXPECT_GT(f.empty_first_symbols, 0);
    EXPECT_GT(f.skips_of_16, 0);
    Loaded l = load(f.bytes, g, uint32_t(table));
    EXPECT_EQ(l.d->data_error_count, 0);
    // Without low bits a sample has ten bits, so the loader must replace the 4095 set in load with
    // 1023.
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
  // Must come after the random fill. Row 3, column 4 is sample 3 * 2672 + 4 = 8020, held in bits
  // 0-1 of byte 2005; its right neighbour has bits 2-3. Clearing both makes the combined values
  // exactly 75 * 4 and 150 * 4.
  low[size_t(3 * g.raw_width + 4) / 4] &= uint8_t(~(3 << 0) & ~(3 << 2));
  const CanonFile f = encode_canon(high, &low, 1);
  Loaded l = load(f.bytes, g, 1);
  const Decoder& d = *l.d;
  EXPECT_EQ(d.data_error_count, 0);
  EXPECT_EQ(d.white_level, 4095u);  // left as identification set it

  // Sample p of a band takes bits 2 (p mod 4) of byte p / 4 of the band's area.
  const auto value = [&](int row, int col) {
    // A band is eight rows, and at four samples to a byte it takes 8 * raw_width / 4 = 2 *
    // raw_width bytes. Row 9 is thus row 1 of the band that starts at byte 5344.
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
    // Rows of the top and bottom margins add nothing to the black levels, not even in their outer
    // columns.
    if (r < 0 || r >= g.height) continue;
    for (int col = 0; col < g.raw_width; ++col) {
      const int c = col - g.left;
      if (c >= 0 && c < g.width) {
        ASSERT_EQ(l.at(r, c), value(row, col)) << row << "," << col;
      } else if (col > 1 && (c < -2 || c > g.width + 1)) {
        // Only columns 2666 to 2671 get here, 6 in each of 12 rows, 72 samples in all. The default
        // pattern splits them 18, 36, 18 and 0 over the four colours.
        const int q = pattern_color(d.cfa_pattern, r, c);
        black_sum[q] += uint64_t(value(row, col));
        ++black_count[q];
      }
    }
  }
  EXPECT_EQ(l.at(0, 0), value(3, 4));
  EXPECT_EQ(l.at(0, 1), value(3, 5));
  for (int q = 0; q < 4; ++q) {
    // Entries 4 to 7 hold the sample counts, entries 0 to 3 the means rounded down. Colour 3 has
    // no samples here, so its expected mean is 0 rather than a division by zero.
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
    // With no block decoded for the last band, its 48 samples are the first 48 of the band before,
    // which are rows 0 and 1. This is not counted as a data error.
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
  // One report for each of the two planted values; decoding goes on afterwards, as the last sample
  // of the picture shows.
  EXPECT_EQ(l.d->data_error_count, 2);
  EXPECT_EQ(l.at(2, 0), 1100);
  EXPECT_EQ(l.at(5, 0), 1500);
  EXPECT_EQ(l.at(7, 63), high[7][63]);
}

TEST(CanonCompressed, TruncatedDataEndsWithOneReportAndNoOverrun) {
  const Geometry g{64, 32, 0, 0, 64, 32};
  const auto high = test_picture(g.raw_width, g.raw_height, 9);
  CanonFile f = encode_canon(high, nullptr, 1);
  // The first 540 bytes stay whole and only a third of what follows is kept, which still covers
  // the first sample.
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
    // The filler has no 0xFF, so the planted bytes alone decide the result. 0 needs a 0xFF 0x00
    // pair within the searched range and no 0xFF there followed by another value.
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
    // The two low-bit bytes run in opposite orders: byte 1 has sample 0 in its top bits, byte 9
    // has sample 4 in its bottom bits. A lone 1023 gives 0xC0 in byte 1 as sample 0, but 0x03 in
    // byte 9 as sample 4.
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
  // Entry i is the image row that the i-th row of the file belongs to. The 42 raw columns beyond
  // the visible 854 are packed but not compared.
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
    // Rows b and c differ in every column, since equality would need 8 * i to be 1023 modulo 1024,
    // which is odd. Old and new samples therefore cannot be confused.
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
  // The third stored row is image row 1. Its 100 bytes give 80 new samples, and from column 80 on
  // the row still shows b, the row read just before.
  for (int col = 0; col < 80; ++col) EXPECT_EQ(l.at(1, col), c[col]) << col;
  for (int col = 80; col < 854; ++col) EXPECT_EQ(l.at(1, col), b[col]) << col;
}

}  // namespace
}  // namespace halvex
