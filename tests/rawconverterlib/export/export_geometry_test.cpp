#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "rawconverterlib/export/export.h"

namespace halvex {
namespace {

template <typename T>
std::vector<T> RandomPlane(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<T> plane(size_t(width) * size_t(height));
  for (T& v : plane) v = T(random() % (uint32_t(std::numeric_limits<T>::max()) + 1));
  return plane;
}

template <typename T>
std::vector<T> Resized(const std::vector<T>& source, int32_t width, int32_t height, double factor, bool centred = true,
                       T prefill = 0) {
  std::vector<T> destination(source.size(), prefill);
  const double shiftX = centred ? (width - factor * width) / 2.0 : 0.0;
  const double shiftY = centred ? (height - factor * height) / 2.0 : 0.0;
  EXPECT_TRUE(ResizePlaneLinear(PlaneView<const T>{source.data(), width, height, width, 1},
                                PlaneView<T>{destination.data(), width, height, width, 1}, factor, factor, shiftX,
                                shiftY));
  return destination;
}

TEST(ExportPlaneResize, FactorOneIsTheIdentity) {
  const auto source = RandomPlane<uint16_t>(37, 23, 1);
  EXPECT_EQ(Resized(source, 37, 23, 1.0), source);
  const auto source8 = RandomPlane<uint8_t>(5, 41, 2);
  EXPECT_EQ(Resized(source8, 5, 41, 1.0), source8);
}

TEST(ExportPlaneResize, DoublingInterpolatesBetweenSamplesAndClampsAtTheEdges) {
  // One row 0, 100, 200, 300 scaled by 2 from the left edge: destination centre
  // x + 0.5 takes source position (x + 0.5) / 2 - 0.5.
  const std::vector<uint16_t> source = {0, 100, 200, 300};
  const auto out = Resized(source, 4, 1, 2.0, /*centred=*/false);
  // Positions -0.25 (clamped to 0), 0.25, 0.75, 1.25.
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 25, 75, 125}));
}

TEST(ExportPlaneResize, ShrinkingAboutTheCentreKeepsTheCentreAndRepeatsTheEdges) {
  const int32_t w = 9, h = 9;
  std::vector<uint8_t> source(size_t(w * h), 0);
  source[4 * w + 4] = 200;  // the centre pixel
  source[0] = 255;          // the top-left corner
  const auto out = Resized(source, w, h, 0.5);
  EXPECT_EQ(out[4 * w + 4], 200);
  // Positions beyond the source take its edge pixels, so the corner spreads.
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1 * w + 1], 255);
  EXPECT_EQ(out[8 * w + 8], 0);
}

TEST(ExportPlaneResize, ResultIsTheSameWithOneAndEightThreads) {
  const int32_t w = 613, h = 419;
  const auto source = RandomPlane<uint16_t>(w, h, 3);
  const int previous = omp_get_max_threads();
  for (double factor : {1.0025740026, 0.9974259974, 1.37}) {
    omp_set_num_threads(1);
    const auto single = Resized(source, w, h, factor);
    omp_set_num_threads(8);
    const auto eight = Resized(source, w, h, factor);
    EXPECT_EQ(single, eight) << factor;
    // A pixel left unwritten would keep the destination's earlier value.
    EXPECT_EQ(Resized(source, w, h, factor, true, uint16_t(65535)), eight) << factor;
  }
  omp_set_num_threads(previous);
}

TEST(ExportPlaneResize, RefusesMismatchedSizesAndBadFactors) {
  std::vector<uint8_t> a(16), b(16);
  EXPECT_FALSE(ResizePlaneLinear(PlaneView<const uint8_t>{a.data(), 4, 4, 4, 1},
                                 PlaneView<uint8_t>{b.data(), 2, 8, 2, 1}, 1, 1, 0, 0));
  EXPECT_FALSE(ResizePlaneLinear(PlaneView<const uint8_t>{a.data(), 4, 4, 4, 1},
                                 PlaneView<uint8_t>{b.data(), 4, 4, 4, 1}, 0, 1, 0, 0));
  EXPECT_FALSE(ResizePlaneLinear(PlaneView<const uint8_t>{a.data(), 4, 4, 4, 1},
                                 PlaneView<uint8_t>{b.data(), 4, 4, 4, 1}, 1, NAN, 0, 0));
  EXPECT_TRUE(ResizePlaneLinear(PlaneView<const uint8_t>{a.data(), 0, 0, 0, 1},
                                PlaneView<uint8_t>{b.data(), 0, 0, 0, 1}, 1, 1, 0, 0));
}

TEST(ExportChromaticAberration, SmallValuesSkipTheCorrection) {
  struct Case {
    float red, blue;
    bool applies;
  };
  for (const Case& c :
       {Case{0.005f, -0.009f, false}, Case{0.01f, 0.0f, true}, Case{0.0f, -0.01f, true}, Case{0.0f, 0.0f, false}}) {
    EXPECT_EQ(ChromaticAberrationApplies(c.red, c.blue), c.applies) << c.red << " " << c.blue;
  }
  EXPECT_FLOAT_EQ(ChromaticAberrationScale(1.0f), 1.0025740026f);
}

TEST(ExportChromaticAberration, ScalesRedAndBlueButNotGreen) {
  // A vertical white line off the centre in every channel of a BGR image: the
  // enlarged red plane moves it outwards, the shrunk blue plane inwards.
  const int32_t w = 401, h = 3;
  std::vector<uint8_t> image(size_t(w * h * 3), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int c = 0; c < 3; ++c) image[size_t((y * w + 350) * 3 + c)] = 255;
  }
  CorrectChromaticAberration8(image.data(), w, h, w * 3, /*rgbOrder=*/false, 1.0f, -1.0f);
  auto peak = [&](int channel) {
    int best = 0;
    for (int32_t x = 0; x < w; ++x) {
      if (image[size_t(x * 3 + channel)] > image[size_t(best * 3 + channel)]) best = x;
    }
    return best;
  };
  EXPECT_EQ(peak(1), 350);  // green
  EXPECT_EQ(peak(0), 350);  // blue: 150 px from the centre, 0.39 px inwards
  EXPECT_LT(image[size_t(350 * 3 + 0)], 255);
  EXPECT_GT(image[size_t(349 * 3 + 0)], 0);
  EXPECT_LT(image[size_t(350 * 3 + 2)], 255);  // red moved outwards
  EXPECT_GT(image[size_t(351 * 3 + 2)], 0);
}

// The 8-bit samples round as std::nearbyint does (halves to even), then are
// held to 0..255: on a fine grid over the range, at every half and the
// floats just beside it, and beyond the range.
TEST(ExportSampleByte, RoundsHalvesToEvenAsTheLibraryDoesAndHoldsTheRange) {
  auto expected = [](float v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); };
  for (int32_t i = -4 * 16384; i <= 260 * 16384; ++i) {
    const float v = float(i) / 16384.0f;
    ASSERT_EQ(ExportSampleByte(v), expected(v)) << v;
  }
  for (int n = 0; n <= 256; ++n) {
    const float half = float(n) + 0.5f;
    for (float v : {half, std::nextafter(half, 0.0f), std::nextafter(half, 1000.0f)}) {
      ASSERT_EQ(ExportSampleByte(v), expected(v)) << v;
    }
  }
  for (float v : {1e-30f, -1e-30f, 1e9f, -1e9f, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(ExportSampleByte(v), expected(v)) << v;
  }
  EXPECT_EQ(ExportSampleByte(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ExportFormat, ChosenByTheExtensionWithoutRegardToCase) {
  struct Case {
    const char* path;
    ExportFormat format;
  };
  // Names are bytes: accented, Asian and odd-byte names take their format
  // from the extension as ASCII ones do.
  for (const Case& c :
       {Case{"/a/b.Tif", ExportFormat::kTiff}, Case{"b.TIFF", ExportFormat::kTiff}, Case{"b.jpeg", ExportFormat::kJpeg},
        Case{"b.JPG", ExportFormat::kJpeg}, Case{"b.pNg", ExportFormat::kPng}, Case{"b.bmp", ExportFormat::kTiff},
        Case{"/x.jpg/b", ExportFormat::kTiff}, Case{"/Urlaub \xC3\x86r\xC3\xB8/caf\xC3\xA9.PNG", ExportFormat::kPng},
        Case{"\xE6\x97\xA5\xE6\x9C\xAC.jpg", ExportFormat::kJpeg}, Case{"out\xFF.jpeg", ExportFormat::kJpeg},
        Case{"b.p\xFFng", ExportFormat::kTiff}}) {
    EXPECT_EQ(ExportFormatForPath(std::filesystem::path(c.path)), c.format) << c.path;
  }
}

TEST(ExportRotation, QuarterTurnsWithinATenthOfADegree) {
  auto radians = [](double degrees) { return degrees * M_PI / 180.0; };
  struct Case {
    double degrees;
    int32_t turn;
  };
  for (const Case& c : {Case{0.0, 0}, Case{0.1, 0}, Case{90.1, 1}, Case{90.3, -1}, Case{180.0, 2}, Case{-90.0, 3},
                        Case{270.05, 3}, Case{359.9, -1}, Case{450.0, 1}, Case{-0.1, -1}}) {
    EXPECT_EQ(QuarterTurnForAngle(radians(c.degrees)), c.turn) << c.degrees;
  }
}

TEST(ExportCrop, WithoutACropTheBorderIsCutAway) {
  const ExportRect r = ExportCropRect(6016, 4016, 6016, 4016, 8, 0.0, false, 0, 0, 0, 0);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(r.width(), 6000);
  EXPECT_EQ(r.height(), 4000);
  // A quarter turn swaps the bitmap's sides.
  const ExportRect t = ExportCropRect(6016, 4016, 4016, 6016, 8, M_PI / 2, false, 0, 0, 0, 0);
  EXPECT_EQ(t.width(), 4000);
  EXPECT_EQ(t.height(), 6000);
}

TEST(ExportCrop, ACropKeepsItsSizeAndFollowsTheRotation) {
  // Crop of 100 x 50 centred at (150, 60) in a 1016 x 516 buffer (1000 x 500 image).
  const ExportRect r = ExportCropRect(1016, 516, 1016, 516, 8, 0.0, true, 150, 60, 100, 50);
  EXPECT_EQ(r.left, 108);
  EXPECT_EQ(r.top, 43);
  EXPECT_EQ(r.width(), 100);
  EXPECT_EQ(r.height(), 50);
  // After a clockwise quarter turn the top-left region lies at the top right.
  const ExportRect t = ExportCropRect(1016, 516, 516, 1016, 8, M_PI / 2, true, 150, 60, 50, 100);
  EXPECT_EQ(t.width(), 50);
  EXPECT_EQ(t.height(), 100);
  EXPECT_GT(t.left, 516 / 2);
  EXPECT_LT(t.top, 1016 / 2);
  // A crop beyond the picture is cut back to it; one fully outside is empty.
  const ExportRect edge = ExportCropRect(1016, 516, 1016, 516, 8, 0.0, true, 0, 0, 100, 100);
  EXPECT_EQ(edge.left, 8);
  EXPECT_EQ(edge.width(), 50);
  const ExportRect outside = ExportCropRect(1016, 516, 1016, 516, 8, 0.0, true, 5000, 0, 10, 10);
  EXPECT_EQ(outside.width(), 0);
  const ExportRect hostile = ExportCropRect(1016, 516, 1016, 516, 8, 0.0, true, 1e30, NAN, 1e38, 5);
  EXPECT_EQ(hostile.width(), 0);
  EXPECT_EQ(hostile.height(), 0);
}

TEST(ExportResize, ModesAndTheirNoResizeCases) {
  struct Case {
    int32_t w, h, mode, value;
    bool resize;
    int32_t nw, nh;
  };
  for (const Case& c : {Case{6000, 4000, 1, 100, false, 6000, 4000}, Case{6000, 4000, 1, 50, true, 3000, 2000},
                        Case{6001, 4001, 1, 33, true, 1980, 1320}, Case{6000, 4000, 2, 6000, false, 6000, 4000},
                        Case{6000, 4000, 2, 1500, true, 1500, 1000}, Case{6000, 4000, 3, 1000, true, 1500, 1000},
                        Case{6000, 4000, 3, 4000, false, 6000, 4000}, Case{6000, 4000, 1, 0, false, 6000, 4000},
                        Case{6000, 10, 2, 100, false, 6000, 10}}) {
    int32_t nw = 0, nh = 0;
    EXPECT_EQ(ExportResizeSize(c.w, c.h, c.mode, c.value, nw, nh), c.resize) << c.mode << " " << c.value;
    EXPECT_EQ(nw, c.nw);
    EXPECT_EQ(nh, c.nh);
  }
}

}  // namespace
}  // namespace halvex
