// The Kodak loaders against files written by encoders in this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;
using test_support::MsbBitWriter;

constexpr uint32_t kKodakPattern = 0x61616161;

TEST(KodakDc120, RotatedRowsRoundTrip) {
  LoaderHarness h;
  const int w = 848, ht = 5;
  h.geometry(w, ht, w, ht);
  h.d->cfa_pattern = kKodakPattern;
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> picture(ht, std::vector<uint8_t>(w));
  const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
  for (int r = 0; r < ht; ++r) {
    std::vector<uint8_t> row(848);
    for (int c = 0; c < w; ++c) {
      picture[r][c] = uint8_t(rng());
      row[size_t((c + r * mul[r & 3] + add[r & 3]) % 848)] = picture[r][c];
    }
    h.file.insert(h.file.end(), row.begin(), row.end());
  }
  // Row 1 starts at byte 828 and wraps to byte 0 after 20 columns.
  EXPECT_EQ(h.file[848 + 828], picture[1][0]);
  EXPECT_EQ(h.file[848 + 0], picture[1][20]);
  h.load(&Decoder::kodak_dc120_rows_load_raw);
  for (int r = 0; r < ht; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(h.mosaic(r, c), picture[r][c]) << r << "," << c;
  EXPECT_EQ(h.d->data_error_count, 0);
  EXPECT_EQ(h.d->white_level, 255u);
}

TEST(KodakDc120, ShortFileIsADataErrorNotAHang) {
  LoaderHarness h;
  h.geometry(848, 976, 848, 976);
  h.d->cfa_pattern = kKodakPattern;
  h.file.assign(848 + 100, 9);
  h.load(&Decoder::kodak_dc120_rows_load_raw);
  EXPECT_GT(h.d->data_error_count, 0);
  EXPECT_EQ(h.mosaic(0, 0), 9);
}

struct YccCase {
  uint8_t y, cb, cr;
  uint16_t r, g, b;
};

// Cb and Cr are centred on 128; G = Y - ((Cb + Cr + 2) >> 2) with an
// arithmetic shift, each result clamped to 0..255.
const YccCase kYccCases[] = {
    {100, 127, 128, 100, 100, 99},
    {100, 126, 126, 99, 101, 99},
    {250, 255, 255, 255, 186, 255},
    {5, 0, 0, 0, 69, 0},
};

TEST(KodakYcc, C330PixelsFollowTheConversion) {
  for (const YccCase& t : kYccCases) {
    LoaderHarness h;
    h.geometry(4, 1, 4, 1);
    // Two pixels per four bytes: Y0 Cb Y1 Cr; the second pair repeats.
    h.file = {t.y, t.cb, t.y, t.cr, t.y, t.cb, t.y, t.cr};
    h.load(&Decoder::kodak_c330_load_raw);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(h.at(0, c, 0), t.r);
      EXPECT_EQ(h.at(0, c, 1), t.g);
      EXPECT_EQ(h.at(0, c, 2), t.b);
      EXPECT_EQ(h.at(0, c, 3), LoaderHarness::kUntouched);
    }
    EXPECT_EQ(h.d->white_level, 255u);
  }
}

TEST(KodakYcc, C330SkipsThirtyTwoRowsAfterEveryThirtySecondWithFlags) {
  for (uint32_t flags : {0u, 1u}) {
    LoaderHarness h;
    const int w = 2, ht = 34;
    h.geometry(w, ht, w, ht);
    h.d->loader_flags = flags;
    // Every stored row has its own luma; neutral chroma gives R = G = B = Y.
    for (int r = 0; r < ht + 32; ++r) {
      const uint8_t y = uint8_t(r + 10);
      h.file.insert(h.file.end(), {y, 128, y, 128});
    }
    h.load(&Decoder::kodak_c330_load_raw);
    EXPECT_EQ(h.at(31, 0, 1), 41);
    // 32 x raw_width bytes are 16 stored rows of 2 x raw_width bytes.
    EXPECT_EQ(h.at(32, 0, 1), flags ? 42 + 16 : 42);
    EXPECT_EQ(h.at(33, 1, 0), flags ? 43 + 16 : 43);
  }
}

TEST(KodakYcc, C603SharesChromaBetweenRowPairs) {
  LoaderHarness h;
  const int w = 4, ht = 2;
  h.geometry(w, ht, w, ht);
  // Even row: luma of row 0, then Cb Cr pairs, then luma of row 1.
  h.file = {100, 110, 120, 130, 127, 128, 126, 126, 200, 210, 220, 230};
  h.d->tone_curve[99] = 999;  // the curve applies to every channel
  h.load(&Decoder::kodak_c603_load_raw);
  EXPECT_EQ(h.at(0, 0, 0), 100);
  EXPECT_EQ(h.at(0, 0, 2), 999);
  EXPECT_EQ(h.at(0, 1, 1), 110);
  EXPECT_EQ(h.at(0, 2, 1), 121);
  EXPECT_EQ(h.at(0, 3, 0), 129);
  EXPECT_EQ(h.at(1, 0, 1), 200);
  EXPECT_EQ(h.at(1, 3, 2), 229);
  EXPECT_EQ(h.d->data_error_count, 0);
}

TEST(KodakYcc, WidthBeyondTheStoredRowEndsTheFile) {
  LoaderHarness h;
  h.geometry(2, 1, 4, 1);
  h.file.assign(16, 128);
  EXPECT_THROW(h.load(&Decoder::kodak_c330_load_raw), int);
  EXPECT_THROW(h.load(&Decoder::kodak_c603_load_raw), int);
}

// --- compression 262 ---

struct Code {
  uint32_t bits = 0;
  int length = 0;
};

std::vector<Code> canonical(const std::vector<int>& counts) {
  std::vector<Code> codes;
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < counts[size_t(len - 1)]; ++i) codes.push_back({code++, len});
    code <<= 1;
  }
  return codes;
}

void put_difference(MsbBitWriter& out, const std::vector<Code>& codes, int diff) {
  int length = 0;
  while ((std::abs(diff) >> length) != 0) ++length;
  out.put(codes[size_t(length)].bits, codes[size_t(length)].length);
  const int bits = diff < 0 ? diff + (1 << length) - 1 : diff;
  out.put(uint32_t(bits), length);
}

TEST(Kodak262, StripsRoundTrip) {
  const std::vector<Code> codes[2] = {canonical({0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                      canonical({0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0})};
  const int rw = 7, rh = 40;  // two strips, the second of 8 rows
  LoaderHarness h;
  h.geometry(rw, rh, rw, rh);
  h.d->cfa_pattern = kKodakPattern;
  for (int i = 0; i < 256; ++i) h.d->tone_curve[i] = uint16_t(3 * i + 1);
  std::mt19937 rng(262);
  std::vector<std::vector<int>> picture(rh, std::vector<int>(rw));
  for (auto& row : picture)
    for (int& v : row) v = int(rng() % 256);

  const int strips = (rh + 63) / 32;
  std::vector<uint8_t> body;
  std::vector<uint32_t> starts;
  for (int s = 0; s * 32 < rh; ++s) {
    MsbBitWriter out;
    std::vector<int> history;
    for (int row = s * 32; row < std::min(rh, s * 32 + 32); ++row) {
      for (int col = 0; col < rw; ++col) {
        // The neighbours the format predicts from, as positions in the strip.
        const int i = int(history.size());
        const int chess = (row + col) & 1;
        int a = chess ? i - 2 : i - rw - 1;
        int b = chess ? i - 2 * rw : i - rw + 1;
        if (col <= chess) a = -1;
        if (a < 0) a = b;
        if (b < 0) b = a;
        if (a < 0 && col > 1) a = b = i - 2;
        const int prediction = a < 0 ? 0 : (history[size_t(a)] + history[size_t(b)]) >> 1;
        put_difference(out, codes[chess], picture[row][col] - prediction);
        history.push_back(picture[row][col]);
      }
    }
    out.finish();
    starts.push_back(uint32_t(body.size()));
    body.insert(body.end(), out.bytes.begin(), out.bytes.end());
  }
  ASSERT_EQ(int(starts.size()), 2);
  for (int s = 0; s < strips; ++s) {
    const uint32_t at = s < int(starts.size()) ? uint32_t(4 * strips) + starts[size_t(s)] : 0;
    for (int k = 3; k >= 0; --k) h.file.push_back(uint8_t(at >> (8 * k)));
  }
  h.file.insert(h.file.end(), body.begin(), body.end());
  h.d->byte_order = 0x4949;
  h.load(&Decoder::kodak_262_load_raw);
  EXPECT_EQ(h.d->byte_order, 0x4D4D);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < rh; ++r)
    for (int c = 0; c < rw; ++c) ASSERT_EQ(h.mosaic(r, c), 3 * picture[r][c] + 1) << r << "," << c;
}

// --- compression 65000 ---

// Encodes one run of differences as the format stores it: nibble lengths,
// then the bits least significant first, a 16-bit start when the length
// count is 4 modulo 8, then 32-bit words whose bytes come in the order
// 1, 0, 3, 2.
void put_difference_run(std::vector<uint8_t>& file, const std::vector<int>& values) {
  const size_t n = (values.size() + 3) & ~size_t(3);
  std::vector<int> v(values);
  v.resize(n, 0);
  std::vector<int> lengths;
  for (int d : v) {
    int length = 0;
    while ((std::abs(d) >> length) != 0) ++length;
    ASSERT_LE(length, 12);
    lengths.push_back(length);
  }
  for (size_t i = 0; i < n; i += 2) file.push_back(uint8_t(lengths[i] | lengths[i + 1] << 4));
  std::vector<int> bits;
  for (size_t i = 0; i < n; ++i) {
    const int code = v[i] < 0 ? v[i] + (1 << lengths[i]) - 1 : v[i];
    for (int b = 0; b < lengths[i]; ++b) bits.push_back((code >> b) & 1);
  }
  size_t at = 0;
  auto take = [&](int count) {
    uint32_t word = 0;
    for (int b = 0; b < count; ++b, ++at)
      if (at < bits.size()) word |= uint32_t(bits[at]) << b;
    return word;
  };
  if (n % 8 == 4) {
    const uint32_t w = take(16);
    file.push_back(uint8_t(w >> 8));
    file.push_back(uint8_t(w));
  }
  while (at < bits.size()) {
    const uint32_t w = take(32);
    file.insert(file.end(), {uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24), uint8_t(w >> 16)});
  }
}

// A plain run: six big-endian words per eight values, the high nibbles of
// the first two values spread over the words' top nibbles.
void put_plain_run(std::vector<uint8_t>& file, std::vector<int> values) {
  values.resize((values.size() + 7) & ~size_t(7), 0);
  for (size_t g = 0; g < values.size(); g += 8) {
    const int* o = &values[g];
    const int nib[6] = {o[0] >> 8, o[1] >> 8, (o[0] >> 4) & 15, (o[1] >> 4) & 15, o[0] & 15, o[1] & 15};
    for (int j = 0; j < 6; ++j) {
      const int word = nib[j] << 12 | (o[j + 2] & 0xFFF);
      file.push_back(uint8_t(word >> 8));
      file.push_back(uint8_t(word));
    }
  }
}

TEST(Kodak65000, DecodeRunPrefetchAndPlainForms) {
  for (int count : {4, 5, 8, 12, 256, 768}) {
    LoaderHarness h;
    std::mt19937 rng(count);
    std::vector<int> diffs(static_cast<size_t>(count));
    for (int& d : diffs) d = int(rng() % 8191) - 4095;
    put_difference_run(h.file, diffs);
    std::vector<int> plain(static_cast<size_t>(count));
    for (int& v : plain) v = int(rng() % 4096);
    plain[0] = 0xD00 | (plain[0] & 0xFF);  // the first length byte's high nibble: 13
    put_plain_run(h.file, plain);
    RawFileStream* s = raw_stream_open_memory(h.file.data(), int32_t(h.file.size()));
    h.d->input = DecoderInput(s);
    h.d->byte_order = 0x4D4D;
    int16_t out[768 + 8];
    ASSERT_EQ(h.d->kodak_65000_decode_run(out, count), 0) << count;
    for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], diffs[size_t(i)]) << count << " " << i;
    ASSERT_EQ(h.d->kodak_65000_decode_run(out, count), 1) << count;
    for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], plain[size_t(i)]) << count << " " << i;
    EXPECT_EQ(h.d->data_error_count, 0);
    EXPECT_TRUE(h.d->input.at_end());
    h.d->input = DecoderInput();
    raw_stream_close(s);
  }
}

TEST(Kodak65000, CfaBlocksOfDifferencesAndPlainValues) {
  const int w = 300, ht = 3;
  LoaderHarness h;
  h.geometry(w, ht, w, ht);
  h.d->cfa_pattern = kKodakPattern;
  h.d->byte_order = 0x4D4D;
  std::mt19937 rng(65000);
  std::vector<std::vector<int>> picture(ht, std::vector<int>(w));
  for (auto& row : picture)
    for (int& v : row) v = int(rng() % 4096);
  for (int r = 0; r < ht; ++r) {
    for (int start = 0; start < w; start += 256) {
      const int len = std::min(256, w - start);
      std::vector<int> values(picture[r].begin() + start, picture[r].begin() + start + len);
      if (r == 1 && start == 0) {
        values[0] = picture[r][0] = 0xE00 | (values[0] & 0xFF);
        put_plain_run(h.file, values);
        continue;
      }
      // Two predictors, even and odd positions, restarting at each block.
      std::vector<int> diffs(values.size());
      for (size_t i = 0; i < values.size(); ++i) diffs[i] = values[i] - (i >= 2 ? values[i - 2] : 0);
      put_difference_run(h.file, diffs);
    }
  }
  h.load(&Decoder::kodak_65000_cfa_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < ht; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(h.mosaic(r, c), picture[r][c]) << r << "," << c;
}

TEST(Kodak65000, CfaSumOutsideTheCurveIsADataError) {
  LoaderHarness h;
  h.geometry(4, 1, 4, 1);
  h.d->cfa_pattern = kKodakPattern;
  put_difference_run(h.file, {-5, 0, 0, 0});
  h.load(&Decoder::kodak_65000_cfa_load_raw);
  EXPECT_GT(h.d->data_error_count, 0);
  EXPECT_EQ(h.mosaic(0, 0), 0);
}

TEST(Kodak65000, RgbRunningSums) {
  const int w = 5, ht = 2;
  LoaderHarness h;
  h.geometry(w, ht, w, ht);
  std::mt19937 rng(3);
  std::vector<int> picture(size_t(w * ht * 3));
  for (int& v : picture) v = int(rng() % 4096);
  for (int r = 0; r < ht; ++r) {
    std::vector<int> diffs;
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < 3; ++k) {
        const size_t i = size_t((r * w + c) * 3 + k);
        diffs.push_back(int(picture[i]) - (c ? picture[i - 3] : 0));
      }
    put_difference_run(h.file, diffs);
  }
  h.load(&Decoder::kodak_65000_rgb_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < ht; ++r)
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(h.at(r, c, k), picture[size_t((r * w + c) * 3 + k)]);
}

TEST(Kodak65000, YccBlocksOfTwoByTwo) {
  // One block of 4 x 2 pixels: two groups of four luma steps and a chroma
  // step. Luma runs along each row of the pair from 0; chroma accumulates.
  const int w = 4, ht = 3;  // the odd last row pair writes only its first row
  LoaderHarness h;
  h.geometry(w, ht, w, ht);
  const int luma[2][4] = {{100, 110, 130, 90}, {200, 210, 220, 230}};
  const int cb[2] = {8, -4}, cr[2] = {-8, 20};
  std::vector<int> values;
  for (int g = 0; g < 2; ++g) {
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const int col = 2 * g + k;
        values.push_back(luma[j][col] - (col ? luma[j][col - 1] : 0));
      }
    values.push_back(cb[g] - (g ? cb[g - 1] : 0));
    values.push_back(cr[g] - (g ? cr[g - 1] : 0));
  }
  put_difference_run(h.file, values);
  // The second pair: row 2 only; its block decodes the same values.
  put_difference_run(h.file, values);
  h.load(&Decoder::kodak_65000_ycc_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < ht; ++r) {
    for (int c = 0; c < w; ++c) {
      const int g = c / 2;
      const int green = -((cb[g] + cr[g] + 2) >> 2);
      const int y = luma[r & 1][c];
      EXPECT_EQ(h.at(r, c, 0), y + green + cr[g]) << r << "," << c;
      EXPECT_EQ(h.at(r, c, 1), y + green) << r << "," << c;
      EXPECT_EQ(h.at(r, c, 2), y + green + cb[g]) << r << "," << c;
    }
  }
}

TEST(KodakRadc, WidthOutsideThePlanesEndsTheFile) {
  for (int w : {770, 772, 6}) {
    LoaderHarness h;
    h.geometry(w, 4, w, 4);
    h.file.assign(64, 0);
    EXPECT_THROW(h.load(&Decoder::kodak_radc_blocks_load_raw), int) << w;
  }
}

// A file whose data ends in its first band stops there: the bands below are
// left as they were, not decoded from codes that all read as 0 (each of which
// reported a data error, about 194,000 on this frame).
TEST(KodakRadc, DataEndingEarlyStopsTheFrame) {
  LoaderHarness h;
  h.geometry(768, 256, 768, 256);
  h.d->cfa_pattern = kKodakPattern;
  h.file.assign(64, 0x5A);
  h.load(&Decoder::kodak_radc_blocks_load_raw);
  EXPECT_GT(h.d->data_error_count, 0);
  EXPECT_LT(h.d->data_error_count, 2 * 3 * 2 * 768) << "more than one band of errors";
  for (int c = 0; c < 768; ++c) ASSERT_NE(h.mosaic(0, c), LoaderHarness::kUntouched) << c;
  for (int r = 4; r < 256; ++r)
    for (int c = 0; c < 768; ++c) ASSERT_EQ(h.mosaic(r, c), LoaderHarness::kUntouched) << r << "," << c;
}

// The curve is worked out once per process: every load, the first or a later
// one over whatever curve the last file left, gets all of it.
TEST(KodakRadc, OutputCurveThroughItsPoints) {
  LoaderHarness h;
  h.geometry(4, 4, 4, 4);
  h.d->cfa_pattern = kKodakPattern;
  h.file.assign(64, 0);
  h.load(&Decoder::kodak_radc_blocks_load_raw);
  std::vector<uint16_t> first(std::begin(h.d->tone_curve), std::end(h.d->tone_curve));
  std::fill(std::begin(h.d->tone_curve), std::end(h.d->tone_curve), uint16_t(0xABCD));
  h.load(&Decoder::kodak_radc_blocks_load_raw);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), std::begin(h.d->tone_curve)));
  const uint16_t* curve = h.d->tone_curve;
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[1280], 1344);
  EXPECT_EQ(curve[2320], 3616);
  EXPECT_EQ(curve[3328], 8000);
  EXPECT_EQ(curve[4095], 16383);
  EXPECT_EQ(curve[65535], 16383);
  // Halfway along the first segment: 640 / 1280 x 1344 + 0.5.
  EXPECT_EQ(curve[640], 672);
  EXPECT_EQ(h.d->white_level, 0x3FFFu);
}

}  // namespace
}  // namespace halvex
