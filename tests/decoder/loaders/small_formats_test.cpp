// The Rollei 10-bit, 8-bit, Minolta RD175 and QuickTake 100 loaders, and the
// stand-ins of formats whose data the decoder does not decode.
#include <gtest/gtest.h>

#include <random>

#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::kBayer;
using test_support::LoaderHarness;

// --- Rollei ---

TEST(Rollei, GroupExamples) {
  struct Case {
    uint8_t b0;
    uint16_t pair0, collected0;
  };
  // 0x03 0xFF: the first pair sample 1023, nothing collected; 0xFC 0x00:
  // pair sample 0, and 63 in the top six bits of the first collected sample.
  for (const Case& t : {Case{0x03, 1023, 0}, Case{0xFC, 0, 1008}}) {
    LoaderHarness h;
    h.geometry(8, 1, 8, 1);
    h.d->cfa_pattern = kBayer;
    h.file = {t.b0, uint8_t(t.b0 == 0x03 ? 0xFF : 0x00), 0, 0, 0, 0, 0, 0, 0, 0};
    h.load(&Decoder::rollei_10bit_load_raw);
    EXPECT_EQ(h.mosaic(0, 0), t.pair0);
    for (int c = 1; c < 5; ++c) EXPECT_EQ(h.mosaic(0, c), 0);
    EXPECT_EQ(h.mosaic(0, 5), t.collected0);
    EXPECT_EQ(h.mosaic(0, 6), 0);
    EXPECT_EQ(h.mosaic(0, 7), 0);
    EXPECT_EQ(h.d->white_level, 1023u);
  }
}

TEST(Rollei, FrameRoundTripIgnoresAnIncompleteGroup) {
  const int rw = 8, rh = 5, n = rw * rh;  // 5 groups; collected samples from 25
  LoaderHarness h;
  h.geometry(rw, rh, rw, rh);
  h.d->cfa_pattern = kBayer;
  std::mt19937 rng(10);
  std::vector<uint16_t> s(n);
  for (auto& v : s) v = uint16_t(rng() & 0x3FF);
  for (int g = 0; g < n / 8; ++g) {
    const uint32_t collected =
        uint32_t(s[size_t(25 + 3 * g)]) << 20 | uint32_t(s[size_t(26 + 3 * g)]) << 10 | s[size_t(27 + 3 * g)];
    for (int i = 0; i < 5; ++i) {
      const uint16_t v = s[size_t(5 * g + i)];
      const uint8_t high = uint8_t((collected >> (6 * (4 - i))) & 63);
      h.file.push_back(uint8_t(high << 2 | v >> 8));
      h.file.push_back(uint8_t(v));
    }
  }
  h.file.insert(h.file.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  h.load(&Decoder::rollei_10bit_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int k = 0; k < n; ++k) ASSERT_EQ(h.mosaic(k / rw, k % rw), s[size_t(k)]) << k;
}

// --- 8-bit rows ---

TEST(EightBit, RowsThroughTheCurveWithMarginsDropped) {
  const int rw = 6, rh = 4, w = 3, ht = 2, top = 1, left = 2;
  LoaderHarness h;
  h.geometry(rw, rh, w, ht, top, left);
  h.d->cfa_pattern = kBayer;
  for (int i = 0; i < 256; ++i) h.d->tone_curve[i] = uint16_t(i * i);
  for (int i = 0; i < rw * rh; ++i) h.file.push_back(uint8_t(i * 11));
  h.load(&Decoder::eight_bit_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  for (int r = 0; r < ht; ++r)
    for (int c = 0; c < w; ++c) {
      const int b = uint8_t(((r + top) * rw + c + left) * 11);
      EXPECT_EQ(h.mosaic(r, c), b * b);
    }
  EXPECT_EQ(h.d->white_level, 255u * 255u);
  // Cells outside the visible frame are never written.
  for (size_t i = size_t(w * ht) * 4; i < h.cells * 4; ++i) ASSERT_EQ(h.buffer[i], LoaderHarness::kUntouched);
}

TEST(EightBit, ShortFileIsADataError) {
  LoaderHarness h;
  h.geometry(100, 1000, 100, 1000);
  h.d->cfa_pattern = kBayer;
  h.file.assign(250, 1);
  h.load(&Decoder::eight_bit_load_raw);
  EXPECT_GT(h.d->data_error_count, 0);
  EXPECT_EQ(h.mosaic(1, 99), 1);
}

// --- Minolta RD175 ---

class MinoltaRd : public ::testing::Test {
 protected:
  void SetUp() override {
    h.geometry(1534, 986, 1534, 986);
    h.d->cfa_pattern = kBayer;
    // Each tile's bytes tell its number and position.
    for (int t = 0; t < 1481; ++t)
      for (int j = 0; j < 768; ++j) h.file.push_back(byte(t, j));
    h.load(&Decoder::minolta_rd_tiles_load_raw);
  }
  static uint8_t byte(int tile, int j) { return uint8_t(tile * 37 + j * 5); }
  LoaderHarness h;
};

TEST_F(MinoltaRd, PlainAndInterpolatedTiles) {
  EXPECT_EQ(h.d->data_error_count, 0);
  EXPECT_EQ(h.d->white_level, 510u);
  // Tile 0 (box 0): row 1, odd columns.
  for (int c : {1, 3, 765, 1533}) EXPECT_EQ(h.mosaic(1, c), 2 * byte(0, c / 2)) << c;
  // Tile 82 (box 1): row 1's even columns and row 0's odd columns, half of
  // them interpolated from the neighbouring bytes.
  EXPECT_EQ(h.mosaic(1, 0), 2 * byte(82, 0));
  EXPECT_EQ(h.mosaic(1, 2), byte(82, 0) + byte(82, 2));
  EXPECT_EQ(h.mosaic(1, 4), 2 * byte(82, 2));
  EXPECT_EQ(h.mosaic(0, 3), 2 * byte(82, 1));
  EXPECT_EQ(h.mosaic(0, 5), byte(82, 1) + byte(82, 3));
  EXPECT_EQ(h.mosaic(0, 1), 2 * byte(82, 1));
  EXPECT_EQ(h.mosaic(0, 1533), 2 * byte(82, 765));
  // Tile 984 (box 12): row 0, even columns.
  for (int c : {0, 2, 1532}) EXPECT_EQ(h.mosaic(0, c), 2 * byte(984, c / 2)) << c;
  // The last tiles: 1476 row 984 even; 1478 interpolated over rows 985 and
  // 984; 1480 row 985 odd; 1477 and 1479 dropped.
  EXPECT_EQ(h.mosaic(984, 0), 2 * byte(1476, 0));
  EXPECT_EQ(h.mosaic(984, 1532), 2 * byte(1476, 766));
  EXPECT_EQ(h.mosaic(985, 0), 2 * byte(1478, 0));
  EXPECT_EQ(h.mosaic(985, 2), byte(1478, 0) + byte(1478, 2));
  EXPECT_EQ(h.mosaic(984, 3), 2 * byte(1478, 1));
  EXPECT_EQ(h.mosaic(985, 1), 2 * byte(1480, 0));
  EXPECT_EQ(h.mosaic(985, 1533), 2 * byte(1480, 766));
}

TEST_F(MinoltaRd, EveryCellIsFilled) {
  for (int r = 0; r < 986; ++r)
    for (int c = 0; c < 1534; ++c) ASSERT_NE(h.mosaic(r, c), LoaderHarness::kUntouched) << r << "," << c;
}

// --- QuickTake 100 ---

TEST(QuickTake, FirstGreenSampleFromTheFrame) {
  // The first 4-bit code 15 adds 89 to the frame's prediction of 128; the
  // curve maps 217 to 598. The remaining codes are 0.
  LoaderHarness h;
  h.geometry(8, 4, 8, 4);
  h.d->cfa_pattern = kBayer;
  h.file.assign(64, 0);
  h.file[0] = 0xF0;
  h.load(&Decoder::quicktake_load_raw);
  EXPECT_EQ(h.mosaic(0, 0), 598);
  EXPECT_EQ(h.d->white_level, 1023u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_LE(h.mosaic(r, c), 1023);
}

TEST(QuickTake, PictureLargerThanTheWorkAreaEndsTheFile) {
  for (auto [w, ht] : {std::pair{641, 480}, std::pair{640, 481}}) {
    LoaderHarness h;
    h.geometry(w, ht, w, ht);
    h.file.assign(64, 0);
    EXPECT_THROW(h.load(&Decoder::quicktake_load_raw), int);
  }
}

TEST(QuickTake, LargestPictureStaysInItsArea) {
  LoaderHarness h;
  h.geometry(640, 480, 640, 480);
  h.d->cfa_pattern = kBayer;
  std::mt19937 rng(100);
  for (int i = 0; i < 640 * 480; ++i) h.file.push_back(uint8_t(rng()));
  h.load(&Decoder::quicktake_load_raw);
  EXPECT_EQ(h.d->data_error_count, 0);
  EXPECT_LE(h.mosaic(479, 639), 1023);
}

// --- formats the decoder does not decode ---

TEST(UnsupportedFormats, StandInsReportTheFileAsNotLoadable) {
  const DecoderRoutine stand_ins[] = {
      &Decoder::canon_cr3_load_raw,
      &Decoder::xtrans_compressed_stub_load_raw,
      &Decoder::kodak_jpeg_stub_load_raw,
      &Decoder::dng_lossy_stub_load_raw,
      &Decoder::red_cine_load_raw,
      &Decoder::layered_sensor_load_raw,
      &Decoder::layered_sensor_format30_load_raw,
  };
  for (DecoderRoutine loader : stand_ins) {
    LoaderHarness h;
    h.geometry(4, 2, 4, 2);
    h.file.assign(64, 0x55);
    h.d->data_offset = 16;
    EXPECT_THROW(h.load(loader), UnsupportedRawData) << decoder_routine_name(loader);
    for (size_t i = 0; i < h.cells * 4; ++i) ASSERT_EQ(h.buffer[i], LoaderHarness::kUntouched);
  }
}

}  // namespace
}  // namespace halvex
