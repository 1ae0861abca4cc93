/*
 * Checks the demosaicing steps: a bilinear estimate, refinement passes that recompute colours from
 * the ratios at neighbouring pixels, and the blend with a decoder result. Mosaic wraps synthetic
 * samples in a decoder instance, and Demosaic takes it through estimate, mirrored margins and
 * refinement, in that order. Simple images such as a flat field, a ramp and an edge have known
 * answers; hand-made estimates test the rules of a single pass. On noise, the tiled passes must
 * match a plain serial reference bit for bit.
 */
#include "rawconverterlib/engine/engine_demosaic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"
#include "support/openmp_test_threads.h"

namespace halvex {
namespace {

constexpr uint32_t kBayerPhases[] = {0x94949494u, 0x61616161u, 0x49494949u, 0x16161616u};
const std::atomic<bool> kNoAbort{false};

// A scaled mosaic in a decoder instance: each pixel's sample in the channel
// of its filter colour, the others 0.
struct Mosaic {
  // decoder->image points into pixels, so that vector is sized once here and must not be resized
  // while the decoder is in use. The capacity is counted in pixels of four samples.
  Mosaic(int w, int h, uint32_t cfa, const std::function<int(int row, int col, int color)>& sample)
      : decoder(std::make_unique<Decoder>(DecoderInstanceKind::main)), width(w), height(h) {
    pixels.assign(size_t(w) * h * 4, 0);
    decoder->width = decoder->image_width = uint16_t(w);
    decoder->height = decoder->image_height = uint16_t(h);
    decoder->image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    decoder->image_capacity = size_t(w) * h;
    decoder->channel_count = 3;
    decoder->cfa_pattern = cfa;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // For R G / G B, pixel (0, 0) gets its sample in channel 0 and its other three slots stay
        // 0.
        const int f = decoder->filter_color(r, c);
        pixels[(size_t(r) * w + c) * 4 + f] = uint16_t(std::clamp(sample(r, c, f), 0, 65535));
      }
  }
  std::unique_ptr<Decoder> decoder;
  int width, height;
  std::vector<uint16_t> pixels;
};

// The pipeline's way: bilinear estimate into a full-size buffer, margins
// mirrored, then the refinement passes.
std::shared_ptr<PixelBuffer> Demosaic(Mosaic& m, int passes) {
  auto full = MakeFullImageBuffer(m.width, m.height);
  {
    // The scope releases the lock before RunRefinementPasses, which is given the buffer itself and
    // not a locked pointer.
    PixelBufferLock lock(*full);
    EXPECT_TRUE(DemosaicBilinear(*m.decoder, lock.pixels(), m.width, m.height, full->rowStride, kNoAbort));
    full->MirrorMargins();
  }
  EXPECT_TRUE(RunRefinementPasses(full, passes, m.decoder->cfa_pattern, kNoAbort));
  return full;
}

// Coordinates count from the first image pixel, so x = -1 reaches the left margin. The row stride
// is in bytes and has to be applied before the cast to 16-bit samples.
const uint16_t* PixelOf(const PixelBuffer& b, int x, int y) {
  return reinterpret_cast<const uint16_t*>(b.data + size_t(y + b.yOffset) * b.rowStride) + (x + b.xOffset) * 3;
}

struct PhaseAndPasses {
  uint32_t cfa;
  int passes;
};
class EngineDemosaicCases : public ::testing::TestWithParam<PhaseAndPasses> {};

TEST_P(EngineDemosaicCases, FlatGreyStaysFlat) {
  const auto [cfa, passes] = GetParam();
  Mosaic m(41, 33, cfa, [](int, int, int) { return 20000; });
  const auto full = Demosaic(m, passes);
  for (int y = 2; y < m.height - 2; ++y)
    for (int x = 2; x < m.width - 2; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(PixelOf(*full, x, y)[c], 20000) << x << "," << y << " c" << c;
}

TEST_P(EngineDemosaicCases, LinearRampStaysARamp) {
  const auto [cfa, passes] = GetParam();
  // Blue at half the level of red and green: the colour ratios stay constant.
  const double scale[3] = {1.0, 1.0, 0.5};
  // Row 10, column 20 gives 3000 + 800 + 250 = 4050 for red and green, and 2025 for blue.
  auto ramp = [&](int r, int c, int color) { return int((3000 + 40 * c + 25 * r) * scale[color]); };
  Mosaic m(64, 48, cfa, ramp);
  const auto full = Demosaic(m, passes);
  // The two outer pixels on each side are left out, since BilinearConvolve repeats interior pixels
  // at the edges, which breaks a ramp. The tolerance of 2 absorbs the integer rounding.
  for (int y = 2; y < m.height - 2; ++y)
    for (int x = 2; x < m.width - 2; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(PixelOf(*full, x, y)[c], ramp(y, x, c), 2) << x << "," << y << " c" << c;
}

TEST_P(EngineDemosaicCases, RefinementKeepsAnEdge) {
  const auto [cfa, passes] = GetParam();
  constexpr int kEdge = 30, kDark = 4000, kBright = 24000;
  Mosaic m(60, 40, cfa, [](int, int c, int) { return c < kEdge ? kDark : kBright; });
  const auto full = Demosaic(m, passes);
  for (int y = 2; y < m.height - 2; ++y)
    for (int x = 2; x < m.width - 2; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = PixelOf(*full, x, y)[c];
        // Columns up to 28 must be exactly dark and those from 31 on exactly bright. Only columns
        // 29 and 30 may hold mixed values, and there just green is checked, against the middle
        // level 14000.
        if (x <= kEdge - 2) ASSERT_EQ(v, kDark) << x << "," << y;
        else if (x >= kEdge + 1) ASSERT_EQ(v, kBright) << x << "," << y;
        else if (c == 1) {
          // The edge stays between its two columns: green, the best sampled
          // colour, is on the dark side left of it and on the bright side right.
          const int middle = (kDark + kBright) / 2;
          if (x == kEdge - 1) ASSERT_LT(v, middle) << x << "," << y;
          else ASSERT_GT(v, middle) << x << "," << y;
        }
      }
}

// The estimate without refinement (0 passes) is covered on one phase; every phase runs with one
// and with two passes.
INSTANTIATE_TEST_SUITE_P(AllPhases, EngineDemosaicCases,
                         ::testing::Values(PhaseAndPasses{0x94949494u, 0}, PhaseAndPasses{0x94949494u, 1},
                                           PhaseAndPasses{0x94949494u, 2}, PhaseAndPasses{0x61616161u, 1},
                                           PhaseAndPasses{0x61616161u, 2}, PhaseAndPasses{0x49494949u, 1},
                                           PhaseAndPasses{0x49494949u, 2}, PhaseAndPasses{0x16161616u, 1},
                                           PhaseAndPasses{0x16161616u, 2}));

// A 5 x 5 estimate (R G / G B) around the red site (2, 2), whose green the
// pass refines from the G / R ratios of its four neighbours.
struct RatioCase {
  int siteRed;
  int greens[4];  // north, south, east, west; their red is 1000
  int expected;
};
class RefinementRatios : public ::testing::TestWithParam<RatioCase> {};

// The four ratios are sorted and the middle two averaged to m; the new green is the site's red
// times m. Ratios 1, 2, 3 and 10 give m = 2.5 and 2500. The previous green stays when m exceeds 4
// or the red is 40000 or more, and the product is capped: 39999 * 2 = 79998 becomes 65535.
TEST_P(RefinementRatios, MedianOfTheMiddleRatios) {
  const RatioCase& rc = GetParam();
  constexpr int W = 5, H = 5;
  std::vector<uint16_t> in(W * H * 3, 1000), out(W * H * 3, 0);
  auto at = [&](std::vector<uint16_t>& v, int x, int y) { return &v[(y * W + x) * 3]; };
  at(in, 2, 2)[0] = uint16_t(rc.siteRed);
  // The previous green. No expected product equals 777, so finding it in the output means that the
  // pass kept it.
  at(in, 2, 2)[1] = 777;
  at(in, 2, 1)[1] = uint16_t(rc.greens[0]);
  at(in, 2, 3)[1] = uint16_t(rc.greens[1]);
  at(in, 3, 2)[1] = uint16_t(rc.greens[2]);
  at(in, 1, 2)[1] = uint16_t(rc.greens[3]);
  ASSERT_TRUE(RefineDemosaic(out.data(), W * 6, in.data(), W * 6, W, H, 0x94949494u, kNoAbort));
  EXPECT_EQ(at(out, 2, 2)[1], rc.expected);
  EXPECT_EQ(at(out, 2, 2)[0], rc.siteRed);  // a site's own colour is copied
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefinementRatios,
    ::testing::Values(RatioCase{1000, {1000, 2000, 3000, 10000}, 2500},   // ratios 1, 2, 3, 10: m = 2.5
                      RatioCase{1000, {1000, 5000, 6000, 7000}, 777},     // m = 5.5: previous value kept
                      RatioCase{1000, {4000, 4000, 4000, 4000}, 4000},    // m = 4.0 is still taken
                      RatioCase{40000, {1000, 1000, 1000, 1000}, 777},    // highlight: previous kept
                      RatioCase{39999, {2000, 2000, 2000, 2000}, 65535},  // limited to the 16-bit range
                      RatioCase{1000, {0, 0, 1000, 1000}, 500}));         // 0/1000 twice: m = 0.5

TEST(RefineDemosaic, ZeroOverZeroCountsAboveTheLimit) {
  constexpr int W = 5, H = 5;
  std::vector<uint16_t> in(W * H * 3, 0), out(W * H * 3, 0);
  auto at = [&](int x, int y) { return &in[(y * W + x) * 3]; };
  at(2, 2)[0] = 1000;
  at(2, 2)[1] = 777;
  // Neighbours have red 0: every G / R ratio is 0 / 0 or x / 0.
  at(2, 1)[1] = 1000;
  // North is 1000 / 0 and the other three are 0 / 0. If 0 / 0 counted as 0, the middle two ratios
  // would be 0 and the green would drop to 0 instead of staying 777.
  ASSERT_TRUE(RefineDemosaic(out.data(), W * 6, in.data(), W * 6, W, H, 0x94949494u, kNoAbort));
  EXPECT_EQ(out[(2 * W + 2) * 3 + 1], 777);
}

TEST(RefineDemosaic, TiledPassMatchesThePlainOneOnEveryPhaseAndThreadCount) {
  std::mt19937 rng(7);
  for (uint32_t cfa : kBayerPhases)
    for (auto [w, h] : {std::pair{301, 157}, std::pair{58, 16}, std::pair{3, 3}, std::pair{113, 29}}) {
      std::vector<uint16_t> in(size_t(w) * h * 3);
      // Values below 50000 fall on both sides of the highlight limit of 40000, so both branches
      // are compared.
      for (auto& v : in) v = uint16_t(rng() % 50000);
      for (int i = 0; i < w * h; i += 7) in[i * 3] = 0;  // some 0 / 0 ratios
      // Three different fill values, so a pixel that one version writes and another leaves alone
      // shows up as a difference.
      std::vector<uint16_t> plain(in.size(), 1), tiled1(in.size(), 2), tiled8(in.size(), 3);
      ASSERT_TRUE(RefineDemosaicSerial(plain.data(), w * 6, in.data(), w * 6, w, h, cfa));
      UseTestThreads(1);
      ASSERT_TRUE(RefineDemosaic(tiled1.data(), w * 6, in.data(), w * 6, w, h, cfa, kNoAbort));
      UseTestThreads(8);
      ASSERT_TRUE(RefineDemosaic(tiled8.data(), w * 6, in.data(), w * 6, w, h, cfa, kNoAbort));
      // The thread count is a global setting, so it goes back to the number of processors for what
      // runs next.
      UseTestThreads(omp_get_num_procs());
      EXPECT_EQ(plain, tiled1) << std::hex << cfa << std::dec << " " << w << "x" << h;
      EXPECT_EQ(plain, tiled8) << std::hex << cfa << std::dec << " " << w << "x" << h;
    }
}

TEST(RefineDemosaic, OnlyTheBayerWordsOfTheTable) {
  std::vector<uint16_t> in(20 * 20 * 3, 100), out(in.size());
  // 0x94949495 differs from an accepted word only in its last digit, so a partial match is not
  // enough.
  for (uint32_t word : {0u, 9u, 0x5e5e5e5eu, 0x94949495u})
    EXPECT_FALSE(RefineDemosaic(out.data(), 120, in.data(), 120, 20, 20, word, kNoAbort)) << std::hex << word;
  for (uint32_t word : {0x94949494u, 0xB4B4B4B4u, 0x61616161u, 0xE1E1E1E1u, 0x49494949u, 0x4B4B4B4Bu, 0x16161616u})
    EXPECT_TRUE(RefineDemosaic(out.data(), 120, in.data(), 120, 20, 20, word, kNoAbort)) << std::hex << word;
}

TEST(RefineDemosaic, AbortStopsBeforeTheTiles) {
  const std::atomic<bool> abort{true};
  std::vector<uint16_t> in(30 * 30 * 3, 100), out(in.size(), 0);
  EXPECT_FALSE(RefineDemosaic(out.data(), 180, in.data(), 180, 30, 30, 0x94949494u, abort));
  Mosaic m(30, 30, 0x94949494u, [](int, int, int) { return 5000; });
  std::vector<uint16_t> estimate(30 * 30 * 3, 1);
  EXPECT_FALSE(DemosaicBilinear(*m.decoder, estimate.data(), 30, 30, 180, abort));
  // The estimate was filled with 1 and must come back unchanged: with the flag already set,
  // nothing may be written.
  EXPECT_EQ(estimate, std::vector<uint16_t>(30 * 30 * 3, 1));
}

// Wide images: the tile grid and the buffers follow the real width, and the
// last tile of a row stays inside it (a width that is a multiple of 64 leaves
// no right margin at all).
TEST(EngineDemosaic, ImagesUpTo8704PixelsWide) {
  std::mt19937 rng(3);
  // 8704 is 136 * 64 and ends exactly on a multiple of 64, while 8700 stops four pixels short of
  // it.
  for (int width : {8700, 8704}) {
    Mosaic m(width, 24, 0x61616161u, [&](int, int, int) { return int(rng() % 60000); });
    const auto full = Demosaic(m, 2);
    // The plain reference of the same two passes.
    std::vector<uint16_t> estimate(size_t(width) * 24 * 3), first(estimate.size()), second(estimate.size());
    // Rebuilt from the samples of m, since the generator has moved on and would deliver different
    // noise.
    Mosaic again(width, 24, 0x61616161u,
                 [&](int r, int c, int f) { return m.pixels[(size_t(r) * width + c) * 4 + f]; });
    ASSERT_TRUE(DemosaicBilinear(*again.decoder, estimate.data(), width, 24, width * 6, kNoAbort));
    ASSERT_TRUE(RefineDemosaicSerial(first.data(), width * 6, estimate.data(), width * 6, width, 24, 0x61616161u));
    ASSERT_TRUE(RefineDemosaicSerial(second.data(), width * 6, first.data(), width * 6, width, 24, 0x61616161u));
    // Averages the first pass into the second, which then holds the expected final image. The
    // second pass itself had to start from the unaveraged first.
    AverageEstimates(second.data(), width * 6, first.data(), width * 6, width, 24);
    for (int y = 0; y < 24; ++y)
      ASSERT_EQ(0, std::memcmp(PixelOf(*full, 0, y), &second[size_t(y) * width * 3], size_t(width) * 6))
          << width << " row " << y;
    // The margins were mirrored from the final estimate.
    EXPECT_EQ(0, std::memcmp(PixelOf(*full, -1, 5), PixelOf(*full, 1, 5), 6));
    if (full->allocatedWidth - 8 > width) {
      // The mirror axis is the last column, which is not repeated: at width 8700, column 8700
      // equals column 8698.
      EXPECT_EQ(0, std::memcmp(PixelOf(*full, width, 5), PixelOf(*full, width - 2, 5), 6));
    }
  }
}

TEST(EngineDemosaic, SecondPassIsTheAverageOfBothPassOutputs) {
  std::mt19937 rng(11);
  Mosaic m(70, 30, 0x16161616u, [&](int, int, int) { return int(rng() % 30000); });
  const auto one = Demosaic(m, 1);
  auto two = MakeFullImageBuffer(70, 30);
  std::vector<uint16_t> secondPass(70 * 30 * 3);
  {
    PixelBufferLock in(*one);
    // The input is the finished one-pass image in its padded buffer, hence its own row stride
    // beside the tight 70 * 6 of the output.
    ASSERT_TRUE(RefineDemosaicSerial(secondPass.data(), 70 * 6, in.pixels(), one->rowStride, 70, 30, 0x16161616u));
  }
  Mosaic again(70, 30, 0x16161616u, [&](int r, int c, int f) { return m.pixels[(size_t(r) * 70 + c) * 4 + f]; });
  const auto both = Demosaic(again, 2);
  // The average rounds down: 100 and 103 give 203 >> 1 = 101.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 70; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(PixelOf(*both, x, y)[c], (PixelOf(*one, x, y)[c] + secondPass[(y * 70 + x) * 3 + c]) >> 1)
            << x << "," << y;
}

TEST(EngineDemosaic, BilinearConvolutionKernels) {
  // R G / G B at 0x94949494: the blue site (1, 1) gets red from its four
  // diagonal reds, green from its four green neighbours.
  Mosaic m(6, 6, 0x94949494u, [](int r, int c, int color) {
    if (color == 0) return 1000 + 100 * r + 10 * c;
    if (color == 1) return 2000 + 7 * r + 3 * c;
    return 500;
  });
  std::vector<uint16_t> out(6 * 6 * 3);
  BilinearConvolve(m.decoder->image, 6, 6, out.data(), 36);
  // Pixel (3, 3) is also a blue site, as both coordinates are odd, and it lies clear of the
  // repeated edges.
  const uint16_t* blue = &out[(3 * 6 + 3) * 3];
  // The diagonal reds are 1220, 1240, 1420 and 1440; their sum 5320 gives 1330.
  const int red = ((1000 + 200 + 20) + (1000 + 200 + 40) + (1000 + 400 + 20) + (1000 + 400 + 40)) >> 2;
  // Left, right, upper and lower green are 2027, 2033, 2023 and 2037; their sum 8120 gives 2030.
  const int green = ((2000 + 21 + 6) + (2000 + 21 + 12) + (2000 + 14 + 9) + (2000 + 28 + 9)) >> 2;
  EXPECT_EQ(blue[0], red);
  EXPECT_EQ(blue[1], green);
  EXPECT_EQ(blue[2], 500);
  // Edge rows and columns repeat their nearest interior pixel.
  EXPECT_EQ(0, std::memcmp(&out[0], &out[(6 + 1) * 3], 6));
  EXPECT_EQ(0, std::memcmp(&out[(5 * 6 + 5) * 3], &out[(4 * 6 + 4) * 3], 6));
}

TEST(EngineDemosaic, HybridBlendWeights) {
  std::vector<uint16_t> refined = {1000, 2000, 3000}, decoder = {60000, 4000, 100};
  BlendDecoderResult(refined.data(), 6, decoder.data(), 6, 1, 1);
  // The weights 66 and 190 add up to 256, so the shift by 8 preserves the level: 4150000 >> 8 =
  // 16210.
  EXPECT_EQ(refined[0], (66 * 60000 + 190 * 1000) >> 8);
  // Green is a plain average, (2000 + 4000) / 2. The weights used for red and blue would give
  // 2515.
  EXPECT_EQ(refined[1], 3000);
  EXPECT_EQ(refined[2], (66 * 100 + 190 * 3000) >> 8);
}

TEST(EngineDemosaic, PassesPerMethod) {
  struct Row {
    int method;
    uint32_t cfa;
    int passes;
  };
  // With Bayer words the method decides: one pass for 0, two for 1 and 5, none for 2, 3 and 4. The
  // words 9 and 0 override it, giving three passes and none for the methods tried here.
  for (const Row& r :
       {Row{0, 0x94949494u, 1}, Row{1, 0x94949494u, 2}, Row{5, 0x94949494u, 2}, Row{2, 0x94949494u, 0},
        Row{3, 0x61616161u, 0}, Row{4, 0x16161616u, 0}, Row{0, 9u, 3}, Row{2, 9u, 3}, Row{1, 0u, 0}, Row{5, 0u, 0}})
    EXPECT_EQ(RefinementPassCount(r.method, r.cfa), r.passes) << r.method << " " << std::hex << r.cfa;
}

}  // namespace
}  // namespace halvex
