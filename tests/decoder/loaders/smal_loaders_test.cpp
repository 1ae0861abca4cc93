// The SMaL loaders: gap rows, their filling, the segment end rule and
// robustness on damaged data.
#include <gtest/gtest.h>

#include "support/compact_encoders.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using namespace testing_support;
using test_support::kBayer;
using test_support::LoaderFixture;

TEST(MedianOfFour, MeanOfTheTwoMiddleValuesRoundedDown) {
  EXPECT_EQ(Decoder::median_of_four(1, 2, 3, 100), 2);
  EXPECT_EQ(Decoder::median_of_four(100, 3, 2, 1), 2);
  EXPECT_EQ(Decoder::median_of_four(5, 5, 5, 5), 5);
  EXPECT_EQ(Decoder::median_of_four(-4, 10, 0, 3), 1);    // (0 + 3) >> 1
  EXPECT_EQ(Decoder::median_of_four(-4, 10, 0, -1), -1);  // (-1 + 0) >> 1 rounds down
}

class Smal : public LoaderFixture {
 protected:
  static constexpr uint16_t kSentinel = 0xABCD;
  void frame(int w, int h, uint16_t fill) {
    geometry(w, h, w, h);
    d->loader_frame.assign(size_t(w) * h + 64, fill);
  }
  uint16_t& S(int r, int c) { return d->loader_frame[size_t(r) * d->raw_width + size_t(c)]; }
  void open_file() {
    stream = raw_stream_open_memory(file.data(), int32_t(file.size()));
    d->input = DecoderInput(stream);
  }
  void TearDown() override {
    d->input = DecoderInput();
    if (stream) raw_stream_close(stream);
  }
  RawFileStream* stream = nullptr;
};

TEST_F(Smal, GapRowsLeaveTwoOfEveryFourPixelsForFilling) {
  frame(8, 2, kSentinel);
  file.resize(400);
  for (uint8_t& b : file) b = uint8_t(random());
  open_file();
  // Row q is a gap row when bit (q - raw_height) & 7 is set: row 0 is bit 6.
  d->smal_decode_strip(0, 0, 16, 1000000, 0x40);
  for (int c : {0, 3, 4, 7}) EXPECT_LE(S(0, c), 255) << c;
  for (int c : {1, 2, 5, 6}) EXPECT_EQ(S(0, c), kSentinel) << c;
  for (int c = 0; c < 8; ++c) EXPECT_LE(S(1, c), 255) << c;
  EXPECT_EQ(d->white_level, 255u);
}

TEST_F(Smal, SamplesNearTheSegmentEndHaveNoDifference) {
  frame(8, 4, kSentinel);
  file.resize(400);
  for (uint8_t& b : file) b = uint8_t(random());
  open_file();
  // The end offset lies within 12 bytes of every read position: all
  // differences are 0, and the two predictors stay 0.
  d->smal_decode_strip(0, 0, 32, 10, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(S(r, c), 0) << r << "," << c;
}

TEST_F(Smal, EndPixelIsLoweredToTheFrame) {
  frame(8, 2, kSentinel);
  file.resize(400);
  for (uint8_t& b : file) b = uint8_t(random());
  open_file();
  d->smal_decode_strip(0, 0, 0xFFFFFFFF, 1000000, 0);
  EXPECT_EQ(d->loader_frame[16], kSentinel);  // the slack behind the frame
  for (int c = 0; c < 8; ++c) EXPECT_LE(S(1, c), 255);
}

TEST_F(Smal, FillGapsUsesDiagonalsThenVerticalOrHorizontalNeighbours) {
  // S(r, c) = 100 r + c, except row 2, which is 1000; the filled columns of
  // the gap rows start as 7.
  const auto build = [&](int gap_mask) {
    frame(12, 10, 0);
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 12; ++c) S(r, c) = uint16_t(r == 2 ? 1000 : 100 * r + c);
    for (int r = 0; r < 10; ++r)
      if ((gap_mask >> ((r - 10) & 7)) & 1)
        for (int c : {1, 2, 5, 6, 9, 10}) S(r, c) = 7;
  };
  // Bit 2: rows 4 (and 12, outside). Row 2 and row 6 are not gap rows.
  build(0x04);
  d->smal_fill_gaps(0x04);
  EXPECT_EQ(S(4, 1), 401);  // median of 300, 302, 500, 502
  EXPECT_EQ(S(4, 5), 405);
  EXPECT_EQ(S(4, 9), 409);
  EXPECT_EQ(S(4, 2), 503);  // median of 400, 404, 1000, 602
  EXPECT_EQ(S(4, 6), 507);  // median of 404, 408, 1000, 606
  EXPECT_EQ(S(4, 10), 7);   // column 10 is not below width - 2
  // Bits 2 and 4: rows 4 and 6 are gap rows, each two from the other.
  build(0x14);
  d->smal_fill_gaps(0x14);
  EXPECT_EQ(S(4, 2), 402);  // (400 + 404) / 2
  EXPECT_EQ(S(6, 2), 602);
  // Fewer than five rows: nothing is filled.
  frame(12, 4, 9);
  d->smal_fill_gaps(0xFF);
  for (uint16_t v : d->loader_frame) EXPECT_EQ(v, 9);
}

TEST_F(Smal, Version6DecodesDamagedDataWithinItsFrame) {
  for (int trial = 0; trial < 20; ++trial) {
    geometry(40, 30, 36, 28, 1, 2);
    d->byte_order = 0x4949;
    file.resize(3000);
    for (uint8_t& b : file) b = uint8_t(random());
    file[16] = 40;  // segment start
    file[17] = 0;
    if (trial % 2) file.resize(48);  // the data ends early
    load(&Decoder::smal6_load_raw);
    for (int r = 0; r < 28; ++r)
      for (int c = 0; c < 36; ++c) ASSERT_TRUE(mosaic(r, c) <= 255 || mosaic(r, c) == kUntouched);
    if (trial % 2) {
      EXPECT_GE(d->data_error_count, 1);
    }
    EXPECT_TRUE(guard_untouched());
    EXPECT_TRUE(d->loader_frame.empty());
    d->data_error_count = 0;
  }
}

TEST_F(Smal, Version9SegmentsAndGapsStayWithinTheFrame) {
  for (int trial = 0; trial < 20; ++trial) {
    geometry(40, 30, 40, 30);
    d->byte_order = 0x4949;
    d->data_offset = 0;
    file.resize(4000);
    for (uint8_t& b : file) b = uint8_t(random());
    const auto u32 = [&](size_t at, uint32_t v) {
      for (int j = 0; j < 4; ++j) file[at + size_t(j)] = uint8_t(v >> (8 * j));
    };
    u32(67, 100);     // segment table
    file[71] = 3;     // three segments
    file[78] = 0x24;  // gap rows
    u32(88, 3900);    // end of the last segment
    const uint32_t starts[3][2] = {{0, 200}, {trial % 3 ? 400u : 5000u, 1400}, {900, 2600}};
    for (int k = 0; k < 3; ++k) {
      u32(100 + 8 * size_t(k), starts[k][0]);
      u32(104 + 8 * size_t(k), starts[k][1]);
    }
    load(&Decoder::smal9_load_raw);
    for (int r = 0; r < 30; ++r)
      for (int c = 0; c < 40; ++c) ASSERT_LE(mosaic(r, c), 255);
    EXPECT_TRUE(guard_untouched());
  }
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

using namespace testing_support;
using test_support::kBayer;
using test_support::LoaderFixture;

// Every loader of these formats on random bytes and odd geometries: no
// access outside the buffer, no hang, whatever the file says.
class CompactLoadersOnNoise : public LoaderFixture {};

TEST_F(CompactLoadersOnNoise, StayInsideTheirBuffers) {
  const DecoderRoutine loaders[] = {
      &Decoder::sony_encrypted_load_raw,  &Decoder::sony_arw1_load_raw,
      &Decoder::sony_arw2_load_raw,       &Decoder::samsung_v1_load_raw,
      &Decoder::samsung_v2_load_raw,      &Decoder::samsung_v3_load_raw,
      &Decoder::smal6_load_raw,           &Decoder::smal9_load_raw,
      &Decoder::nokia_load_raw,           &Decoder::canon_rmf_packed_load_raw,
      &Decoder::panasonic_block_load_raw, &Decoder::olympus_adaptive_load_raw,
  };
  struct Shape {
    int raw_width, raw_height, width, height, top, left;
  };
  const Shape shapes[] = {
      {37, 11, 30, 9, 1, 3}, {16, 3, 16, 3, 0, 0}, {5, 70, 7, 68, 2, 0}, {64, 2, 70, 4, 0, 0}, {1, 1, 1, 1, 0, 0},
  };
  for (DecoderRoutine loader : loaders)
    for (const Shape& s : shapes)
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(decoder_routine_name(loader));
        geometry(s.raw_width, s.raw_height, s.width, s.height, s.top, s.left);
        d->byte_order = trial % 2 ? 0x4949 : 0x4D4D;
        d->loader_flags = uint32_t(random() % 0x4800);
        d->strip_start = int32_t(random() % 300);
        d->data_offset = int32_t(random() % 300);
        d->bits_per_sample = uint32_t(random() % 40);
        for (int i = 0; i < 65536; ++i) d->tone_curve[i] = uint16_t(random());
        file.resize(trial == 2 ? 210000 : size_t(random() % 3000));
        for (uint8_t& b : file) b = uint8_t(random());
        d->data_error_count = 0;
        load(loader);
        EXPECT_TRUE(guard_untouched());
      }
}

}  // namespace
}  // namespace halvex
