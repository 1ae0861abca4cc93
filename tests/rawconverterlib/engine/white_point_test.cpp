#include "rawconverterlib/engine/white_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "rawconverterlib/engine/engine_demosaic.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"

namespace halvex {
namespace {

// A decoder state over a test image of rows x cols pixels, each channel c of
// pixel (r, x) holding fill(r, x, c).
struct TestImage {
  TestImage(int rows, int cols, uint32_t cfa) : samples(size_t(rows) * cols * 4 + 4) {
    d = std::make_unique<DecoderState>();
    d->width = d->image_width = uint16_t(cols);
    d->height = d->image_height = uint16_t(rows);
    d->cfa_pattern = cfa;
    d->image = reinterpret_cast<uint16_t(*)[4]>(samples.data());
  }
  uint16_t* at(int r, int c) { return d->image[size_t(r) * d->image_width + c]; }
  void fill(uint16_t a, uint16_t b, uint16_t c, uint16_t e) {
    for (size_t i = 0; i + 4 < samples.size(); i += 4)
      samples[i] = a, samples[i + 1] = b, samples[i + 2] = c, samples[i + 3] = e;
  }
  std::vector<uint16_t> samples;
  std::unique_ptr<DecoderState> d;
};

TEST(MosaicPhase, FirstRedSiteOfTheQuad) {
  struct Case {
    uint32_t word;
    int row, col;
  };
  for (const Case& c : {Case{0x94949494u, 0, 0}, Case{0x61616161u, 0, 1}, Case{0x49494949u, 1, 0},
                        Case{0x16161616u, 1, 1}, Case{9u, 1, 0}}) {
    const MosaicPhase p = MosaicPhaseOf(c.word);
    EXPECT_EQ(p.row, c.row) << std::hex << c.word;
    EXPECT_EQ(p.col, c.col) << std::hex << c.word;
  }
  int rr, rc;
  EXPECT_FALSE(BayerRedPosition(9u, &rr, &rc));
  EXPECT_TRUE(BayerRedPosition(0xE1E1E1E1u, &rr, &rc));
  EXPECT_EQ(rr, 0);
  EXPECT_EQ(rc, 1);
}

TEST(ScaleBayerChannels, StretchesBlackToWhiteAndClearsOtherChannels) {
  struct Case {
    uint16_t sample;
    int32_t black, white;
    uint16_t expected;
  };
  const Case cases[] = {
      {16383, 0, 16383, 65535}, {8192, 0, 16383, 32770}, {100, 200, 16383, 0},
      {60000, 0, 16383, 65535}, {5000, 5000, 5000, 0},  // no range: black, not a division by zero
      {5000, 6000, 5000, 0},
  };
  for (const Case& c : cases) {
    TestImage img(4, 4, 0x94949494u);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 4; ++ch) img.at(r, x)[ch] = c.sample;
    ScaleBayerChannels(*img.d, c.white, c.black);
    // Pixel (0, 0) keeps red, (0, 1) green, (1, 1) blue.
    EXPECT_EQ(img.at(0, 0)[0], c.expected) << c.sample << " " << c.black << " " << c.white;
    EXPECT_EQ(img.at(0, 0)[1], 0);
    EXPECT_EQ(img.at(0, 1)[1], c.expected);
    EXPECT_EQ(img.at(0, 1)[0], 0);
    EXPECT_EQ(img.at(1, 1)[2], c.expected);
    EXPECT_EQ(img.at(1, 1)[3], 0);
  }
}

TEST(ScaleBayerChannels, LeavesUncoveredRowsAndColumnsAsLoaded) {
  // Row phase 0: a 5-row image has rows 0 to 3 scaled, a 6-row image too.
  for (int rows : {5, 6}) {
    TestImage img(rows, 4, 0x94949494u);
    img.fill(1000, 1000, 1000, 1000);
    ScaleBayerChannels(*img.d, 1000, 0);
    for (int r = 0; r < rows; ++r) {
      const bool covered = r <= 3;
      EXPECT_EQ(img.at(r, 0)[3], covered ? 0 : 1000) << rows << " rows, row " << r;
    }
  }
  // Column phase 1 with an even width: the first and last columns stay.
  TestImage img(4, 6, 0x61616161u);
  img.fill(1000, 1000, 1000, 1000);
  ScaleBayerChannels(*img.d, 1000, 0);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(img.at(r, 0)[3], 1000);
    EXPECT_EQ(img.at(r, 5)[3], 1000);
    EXPECT_EQ(img.at(r, 1)[3], 0);
    EXPECT_EQ(img.at(r, 4)[3], 0);
  }
}

TEST(ReapplyBayerMask, KeepsTheFilterColorUnchanged) {
  TestImage img(4, 4, 0x16161616u);  // B G / G R
  img.fill(10, 20, 30, 40);
  ReapplyBayerMask(*img.d);
  // Phase (1, 1): pixel (1, 1) keeps red, (1, 2) and (2, 1) green, (2, 2) blue.
  EXPECT_EQ(img.at(1, 1)[0], 10);
  EXPECT_EQ(img.at(1, 1)[1], 0);
  EXPECT_EQ(img.at(1, 2)[1], 20);
  EXPECT_EQ(img.at(2, 2)[2], 30);
  EXPECT_EQ(img.at(2, 2)[0], 0);
  EXPECT_EQ(img.at(0, 0)[3], 40);  // outside the covered rows
}

TEST(HalfSizeFromBayer, TakesEachQuadsRedBlueAndMeanGreen) {
  for (uint32_t word : {0x94949494u, 0x61616161u, 0x49494949u, 0x16161616u}) {
    int rr, rc;
    ASSERT_TRUE(BayerRedPosition(word, &rr, &rc));
    TestImage img(6, 8, word);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c) {
        const bool red = (r & 1) == rr && (c & 1) == rc;
        const bool blue = (r & 1) != rr && (c & 1) != rc;
        uint16_t* p = img.at(r, c);
        p[0] = red ? uint16_t(100 + r * 8 + c) : 0;
        p[2] = blue ? uint16_t(300 + r * 8 + c) : 0;
        p[1] = red || blue ? 0 : uint16_t(1000 + 10 * c);
      }
    std::vector<uint16_t> out(4 * 3 * 3, 7);
    HalfSizeFromBayer(*img.d, out.data(), 8, 6, 4 * 6);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint16_t* o = &out[(y * 4 + x) * 3];
        EXPECT_EQ(o[0], 100 + (2 * y + rr) * 8 + 2 * x + rc) << std::hex << word;
        EXPECT_EQ(o[2], 300 + (2 * y + 1 - rr) * 8 + 2 * x + 1 - rc) << std::hex << word;
        EXPECT_EQ(o[1], (1000 + 10 * (2 * x + rc) + 1000 + 10 * (2 * x + 1 - rc)) / 2) << std::hex << word;
      }
  }
}

TEST(MeasureImageMaximum, LargestOfTheThreeColorChannelsAtAnyHeight) {
  TestImage img(9000, 2, 0x94949494u);
  img.fill(5, 5, 5, 60000);  // channel 3 is not a colour
  img.at(8999, 1)[2] = 4321;
  EXPECT_EQ(MeasureImageMaximum(*img.d), 4321);
  EXPECT_EQ(g_measuredWhitePoint.load(), 4321);
  TestImage empty(0, 0, 0);
  EXPECT_EQ(MeasureImageMaximum(*empty.d), 0);
}

TEST(BlackForScaling, PanasonicAddsTheChannelBlack) {
  DecoderState d;
  d.black_level = 100;
  d.channel_black[0] = 20;
  EXPECT_EQ(BlackForScaling(d), 20);
  std::strcpy(d.make, "Panasonic");
  EXPECT_EQ(BlackForScaling(d), 120);
  std::strcpy(d.make, "Canon");
  d.channel_black[0] = 0;
  EXPECT_EQ(BlackForScaling(d), 100);
}

TEST(CopyImageToRgb16, ChannelsZeroToTwoOfEveryPixel) {
  TestImage img(3, 5, 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) img.at(r, c)[0] = uint16_t(r), img.at(r, c)[1] = uint16_t(c), img.at(r, c)[2] = 9;
  std::vector<uint16_t> out(3 * 6 * 3, 0xEEEE);
  CopyImageToRgb16(*img.d, out.data(), 6 * 6);
  EXPECT_EQ(out[(2 * 6 + 4) * 3 + 0], 2);
  EXPECT_EQ(out[(2 * 6 + 4) * 3 + 1], 4);
  EXPECT_EQ(out[(2 * 6 + 4) * 3 + 2], 9);
  EXPECT_EQ(out[(2 * 6 + 5) * 3], 0xEEEE);  // beyond the width: untouched
}

TEST(PixelBuffer, MirrorMarginsReflectAboutTheEdges) {
  PixelBuffer b(4 + 3, 3 + 4, 2, 2, 4, 3);  // margins 2 left, 1 right, 2 top, 2 bottom
  uint16_t* v = b.Lock();
  const int stride = b.rowStride / 2;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) v[y * stride + x * 3 + c] = uint16_t(10 * y + x + 100 * c);
  b.MirrorMargins();
  struct Mirror {
    int x, y, fromX, fromY;
  };
  for (const Mirror& m : {Mirror{-1, 0, 1, 0}, Mirror{-2, 1, 2, 1}, Mirror{4, 2, 2, 2}, Mirror{1, -1, 1, 1},
                          Mirror{-2, -2, 2, 2}, Mirror{3, 3, 3, 1}, Mirror{0, 4, 0, 0}})
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(v[m.y * stride + m.x * 3 + c], 10 * m.fromY + m.fromX + 100 * c)
          << "(" << m.x << ", " << m.y << ") channel " << c;
  b.Unlock();
}

// Margins as wide as or wider than the picture clamp to its far edge; every
// margin sample is checked against the mirror of its row and column.
TEST(PixelBuffer, MirrorMarginsClampWhereTheMarginIsWiderThanThePicture) {
  struct Case {
    int w, h, left, right, top, bottom;
  };
  const Case cases[] = {
      {4, 3, 2, 1, 2, 2},    // margins inside the picture
      {3, 2, 8, 61, 8, 17},  // a full-size buffer of a tiny picture: right margin far wider
      {1, 1, 8, 9, 8, 9},    // one pixel
      {2, 5, 2, 2, 1, 1},    // margins as wide as the picture
      {5, 2, 0, 3, 0, 4},    // no left or top margin
  };
  auto mirror = [](int x, int size) {
    return x < 0 ? std::min(-x, size - 1) : x >= size ? std::max(2 * (size - 1) - x, 0) : x;
  };
  for (const Case& c : cases) {
    PixelBuffer b(c.left + c.w + c.right, c.top + c.h + c.bottom, c.left, c.top, c.w, c.h);
    uint16_t* v = b.Lock();
    const int stride = b.rowStride / 2;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < 3; ++ch) v[y * stride + x * 3 + ch] = uint16_t(100 * y + x + 10000 * ch);
    b.MirrorMargins();
    for (int y = -c.top; y < c.h + c.bottom; ++y)
      for (int x = -c.left; x < c.w + c.right; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(v[y * stride + x * 3 + ch], 100 * mirror(y, c.h) + mirror(x, c.w) + 10000 * ch)
              << c.w << " x " << c.h << " at (" << x << ", " << y << ") channel " << ch;
    b.Unlock();
  }
}

}  // namespace
}  // namespace halvex
