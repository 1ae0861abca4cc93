// The data tests that tell headerless cameras apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using testing::DecoderOnBytes;
using testing::FileBytes;

// The filler 0x11 is none of the four counted values, so it adds nothing to their counts. Three
// runs of 500 start at 3000 and the 0xAA run follows at 4500, so a count of 500 ends exactly at
// the end of the file.
FileBytes tail_pattern(int count_of_aa) {
  FileBytes f(5000, 0x11);
  size_t at = 3000;
  for (uint8_t v : {uint8_t(0x00), uint8_t(0x55), uint8_t(0xFF)}) {
    for (int i = 0; i < 500; ++i) f.u8(at++, v);
  }
  for (int i = 0; i < count_of_aa; ++i) f.u8(at++, 0xAA);
  return f;
}

// The other three values are always present 500 times, so the count of 0xAA alone decides: 200 is
// enough and 199 is not. The ten-byte file could not reach 200 of anything and must give 0 as
// well.
TEST(IdentifyDataTests, TailPattern) {
  DecoderOnBytes pass(tail_pattern(500));
  EXPECT_EQ(pass->tail_pattern_test(), 1);
  DecoderOnBytes fail(tail_pattern(199));
  EXPECT_EQ(fail->tail_pattern_test(), 0);
  DecoderOnBytes edge(tail_pattern(200));
  EXPECT_EQ(edge->tail_pattern_test(), 1);
  DecoderOnBytes tiny(FileBytes(10, 0xAA));
  EXPECT_EQ(tiny->tail_pattern_test(), 0);
}

// The pattern covers 1024 groups of 12 bytes. In each group four bytes need both bits of 0x30 and
// four others both bits of 0x03; the rest stay zero.
FileBytes packed_groups() {
  FileBytes f(12 * 1024);
  for (int g = 0; g < 1024; ++g) {
    for (int i : {2, 4, 7, 9}) f.u8(12 * g + i, 0x30);
    for (int i : {1, 6, 8, 11}) f.u8(12 * g + i, 0x03);
  }
  return f;
}

TEST(IdentifyDataTests, Packed12Pattern) {
  DecoderOnBytes pass(packed_groups());
  EXPECT_EQ(pass->packed12_pattern_test(), 1);
  // The positions lie early in the first group, on its last byte and in the last group (12 * 1023
  // + 9 = 12285), so a test that stops early or skips an index would be caught.
  for (size_t at : {size_t(2), size_t(11), size_t(12 * 1023 + 9)}) {
    FileBytes f = packed_groups();
    f.u8(at, f.data()[at] == 0x30 ? 0x20 : 0x01);  // one required bit missing
    DecoderOnBytes fail(f);
    EXPECT_EQ(fail->packed12_pattern_test(), 0) << at;
  }
}

TEST(IdentifyDataTests, ModelFromHeaderTable) {
  FileBytes f(4000);
  // The key joins the low bits of two bytes of the block at 3072: 0x03 shifted left by four, plus
  // 0x02, is 0x32.
  f.u8(3072 + 8, 0x03).u8(3072 + 20, 0x02);  // key 0x32
  DecoderOnBytes d(f);
  d->model_from_header_table();
  EXPECT_STREQ(d->make, "Nikon");
  EXPECT_STREQ(d->model, "E3700");

  f.u8(3072 + 20, 0x01);  // key 0x31: no row
  DecoderOnBytes none(f);
  std::strcpy(none->make, "Keep");
  none->model_from_header_table();
  EXPECT_STREQ(none->make, "Keep");

  // Key 0 has a row of its own, so a block of zeros names a model and does not count as no match.
  FileBytes zero(4000);  // key 0
  DecoderOnBytes pentax(zero);
  pentax->model_from_header_table();
  EXPECT_STREQ(pentax->model, "Optio 33WR");
}

TEST(IdentifyDataTests, TailNonzero) {
  // The tail is the last 424 bytes, from 576 on, and more than 20 of them must be non-zero. If the
  // 9 at 575 were counted, the second case would reach 21 and fail.
  for (auto [nonzero, result] : {std::pair{21, 1}, std::pair{20, 0}}) {
    FileBytes f(1000);
    for (int i = 0; i < nonzero; ++i) f.u8(1000 - 424 + i * 3, 7);
    f.u8(575, 9);  // just before the tail: not counted
    DecoderOnBytes d(f);
    EXPECT_EQ(d->tail_nonzero_test(), result) << nonzero;
  }
}

TEST(IdentifyDataTests, PowerShotS2Is) {
  // The bytes examined lie 3340 apart from 3284 on. 15 is the largest value that does not count,
  // and the 16 set below in the hundredth place shows that the last one is looked at too.
  FileBytes f(3284 + 100 * 3340, 0x0F);
  DecoderOnBytes none(f);
  EXPECT_EQ(none->powershot_s2_is_test(), 0);
  f.u8(3284 + 99 * 3340, 16);
  DecoderOnBytes last(f);
  EXPECT_EQ(last->powershot_s2_is_test(), 1);
}

// The right order is the one in which nearby samples differ less. The ramp steps by 3, from 0x03E8
// to 0x03EB; with the bytes swapped the same step goes from 0xE803 to 0xEB03, a jump of 768.
TEST(IdentifyDataTests, GuessSampleByteOrder) {
  FileBytes ramp_le, ramp_be, constant;
  for (int i = 0; i < 512; ++i) {
    ramp_le.u16le(2 * i, uint16_t(1000 + 3 * i));
    ramp_be.u16be(2 * i, uint16_t(1000 + 3 * i));
    constant.u16le(2 * i, 0x1234);
  }
  DecoderOnBytes le(ramp_le), be(ramp_be), flat(constant);
  EXPECT_EQ(le->guess_sample_byte_order(512), 0x4949);
  EXPECT_EQ(be->guess_sample_byte_order(512), 0x4D4D);
  EXPECT_EQ(flat->guess_sample_byte_order(512), 0x4949);  // a tie counts as little-endian
  EXPECT_EQ(flat->guess_sample_byte_order(0), 0x4949);
}

TEST(IdentifyDataTests, GreenChannelDifference) {
  // Row 0: 10 20 30 40, row 1: 12 25 29 44 (16-bit samples). By hand:
  // s[0] = |10-25| + |25-30| + |30-44| = 34, s[1] = |12-20| + |20-29| +
  // |29-40| = 28, so the measure is 100 ln(34/28) = 19.4156.
  FileBytes f(200);
  const uint16_t r0[] = {10, 20, 30, 40}, r1[] = {12, 25, 29, 44};
  for (int c = 0; c < 4; ++c) f.u16le(2 * c, r0[c]).u16le(100 + 2 * c, r1[c]);
  DecoderOnBytes d(f);
  d->width = 4;
  EXPECT_NEAR(d->green_channel_difference(16, 16, 0, 100), 19.4156, 1e-3);

  // Equal non-zero sums give 0.
  FileBytes g(200);
  // Every diagonal pair differs by 4, and seven pairs go into each sum: 28 / 28 has the logarithm
  // 0.
  for (int c = 0; c < 8; ++c) g.u16le(2 * c, 5).u16le(100 + 2 * c, 9);
  DecoderOnBytes e(g);
  e->width = 8;
  EXPECT_FLOAT_EQ(e->green_channel_difference(16, 16, 0, 100), 0.0f);
}

TEST(IdentifyDataTests, GreenChannelDifferenceUnpacksTwelveBitSamplesMostSignificantFirst) {
  // 32 bits per refill, the first byte lowest: 23 C1 AB 00 10 32 54 76 hold
  // the samples 0x00A 0xBC1 0x237 0x654 0x321 (10 3009 567 1620 801), and
  // 76 54 32 10 00 AB C1 23 hold 0x103 0x254 0x762 0x3C1 0xAB0 (259 596
  // 1890 961 2736). By hand s[0] = 586 + 29 + 394 + 160 = 1169 and s[1] =
  // 2750 + 1119 + 270 + 1116 = 5255: 100 ln(1169/5255) = -150.303.
  FileBytes f(64);
  const uint8_t a[] = {0x23, 0xC1, 0xAB, 0x00, 0x10, 0x32, 0x54, 0x76};
  const uint8_t b[] = {0x76, 0x54, 0x32, 0x10, 0x00, 0xAB, 0xC1, 0x23};
  f.raw(0, a, 8).raw(32, b, 8);
  DecoderOnBytes d(f);
  // Five samples take 60 of the row's 64 bits, and the third one straddles the two refills.
  d->width = 5;
  EXPECT_NEAR(d->green_channel_difference(12, 32, 0, 32), -150.303, 1e-3);
}

// A refusal returns the same 0 as equal sums do, so the result alone does not tell the two apart.
TEST(IdentifyDataTests, GreenChannelDifferenceRefusesUnusableWidths) {
  DecoderOnBytes d(FileBytes(64));
  d->width = 8;
  EXPECT_EQ(d->green_channel_difference(0, 16, 0, 32), 0.0f);
  EXPECT_EQ(d->green_channel_difference(12, 12, 0, 32), 0.0f);
  EXPECT_EQ(d->green_channel_difference(12, 64, 0, 32), 0.0f);
}

}  // namespace
}  // namespace halvex
