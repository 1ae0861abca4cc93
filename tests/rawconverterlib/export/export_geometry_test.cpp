#include <FreeImage.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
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
                        Case{6000, 4000, 2, -5, false, 6000, 4000}, Case{6000, 10, 2, 100, true, 100, 1},
                        // A side that truncates to nothing keeps one pixel.
                        Case{784, 584, 2, 1, true, 1, 1}, Case{784, 584, 3, 1, true, 1, 1},
                        Case{100, 4000, 2, 1, true, 1, 40}, Case{4000, 100, 3, 1, true, 40, 1},
                        Case{150, 80, 1, 1, true, 1, 1}, Case{784, 584, 1, 1000, true, 7840, 5840}}) {
    int32_t nw = 0, nh = 0;
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " mode " + std::to_string(c.mode) + " value " +
                 std::to_string(c.value));
    EXPECT_EQ(ExportResizeSize(c.w, c.h, c.mode, c.value, nw, nh), c.resize);
    EXPECT_EQ(nw, c.nw);
    EXPECT_EQ(nh, c.nh);
  }
}

// The free rotation's bitmap is sized before the image library makes it:
// the prediction is the library's own size, at every angle and shape.
TEST(ExportRotation, TheFreeRotationsSizeIsKnownBeforeTheRotation) {
  FreeImage_Initialise();
  for (const auto& [w, h] : {std::pair{120, 80}, {101, 57}, {33, 200}, {640, 481}}) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    ASSERT_NE(bitmap, nullptr);
    for (double degrees = -400.0; degrees < 400.0; degrees += 7.3) {
      if (std::fabs(std::remainder(degrees, 90.0)) < 0.2) continue;  // quarter turns are the mapping's
      FIBITMAP* rotated = FreeImage_Rotate(bitmap, degrees, nullptr);
      ASSERT_NE(rotated, nullptr);
      int64_t rw = 0, rh = 0;
      FreeRotationSize(w, h, degrees, rw, rh);
      EXPECT_EQ(rw, int64_t(FreeImage_GetWidth(rotated))) << w << " x " << h << " by " << degrees;
      EXPECT_EQ(rh, int64_t(FreeImage_GetHeight(rotated))) << w << " x " << h << " by " << degrees;
      FreeImage_Unload(rotated);
    }
    FreeImage_Unload(bitmap);
  }
}

// What the export holds at once: the resize's source, its intermediate along
// the cheaper axis and its result, or the finished picture beside its file.
TEST(ExportSize, PeakMemoryCountsTheStepsHeldAtOnce) {
  ExportStepSizes plain;  // a direct mapping of the crop, no resize
  plain.mappedWidth = plain.finalWidth = 1000;
  plain.mappedHeight = plain.finalHeight = 500;
  EXPECT_EQ(ExportPeakBytes(plain, false), 2u * 1000 * 500 * 3);
  EXPECT_EQ(ExportPeakBytes(plain, true), 2u * 1000 * 500 * 6);

  ExportStepSizes enlarged = plain;  // ten times each side
  enlarged.finalWidth = 10000;
  enlarged.finalHeight = 5000;
  const uint64_t source = 1000u * 500 * 3, intermediate = 10000u * 500 * 3, result = 10000u * 5000 * 3;
  EXPECT_EQ(ExportPeakBytes(enlarged, false), std::max(source + intermediate + result, 2 * result));

  ExportStepSizes turned;  // the whole picture turned freely, then cropped
  turned.mappedWidth = 4000;
  turned.mappedHeight = 3000;
  turned.rotatedWidth = 4600;
  turned.rotatedHeight = 3800;
  turned.croppedWidth = turned.finalWidth = 100;
  turned.croppedHeight = turned.finalHeight = 100;
  EXPECT_EQ(ExportPeakBytes(turned, false), (4000u * 3000 + 4600u * 3800) * 3);
}

// A picture the format cannot hold, or the free memory cannot take, is
// refused with a reason that says which; within the bounds nothing is said.
TEST(ExportSize, EachFormatsBoundAndTheFreeMemoryRefuseAPicture) {
  const struct {
    ExportFormat format;
    bool sixteenBit;
    int64_t width, height;
    const char* refusal;  // a part of the reason; empty when the picture fits
  } cases[] = {
      {ExportFormat::kJpeg, false, 65500, 100, ""},
      {ExportFormat::kJpeg, false, 65501, 100,
       "A picture of 65501 x 100 pixels is too large for JPEG, which holds at most 65500 pixels a side"},
      {ExportFormat::kJpeg, false, 100, 78400, "too large for JPEG"},
      {ExportFormat::kPng, false, 1000000, 10, ""},
      {ExportFormat::kPng, false, 10, 1000001, "too large for PNG, which holds at most 1000000 pixels a side"},
      {ExportFormat::kTiff, false, 40000, 33333, ""},
      {ExportFormat::kTiff, false, 40000, 33334,
       "too large for TIFF, which holds at most 1333333333 pixels at 8 bits a sample and 666666666 at 16"},
      {ExportFormat::kTiff, true, 40000, 16666, ""},
      {ExportFormat::kTiff, true, 40000, 16667, "too large for TIFF"},
  };
  for (const auto& c : cases) {
    ExportStepSizes steps;
    steps.mappedWidth = steps.finalWidth = c.width;
    steps.mappedHeight = steps.finalHeight = c.height;
    const std::string refusal = ExportSizeRefusal(c.format, c.sixteenBit, steps, std::nullopt);
    if (*c.refusal == 0) {
      EXPECT_EQ(refusal, "") << c.width << " x " << c.height;
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
  // 10000 % of a 784 x 584 picture, as PNG: 13.7 GB of pixels and their file.
  ExportStepSizes huge;
  huge.mappedWidth = 784;
  huge.mappedHeight = 584;
  huge.finalWidth = 78400;
  huge.finalHeight = 58400;
  EXPECT_EQ(ExportSizeRefusal(ExportFormat::kPng, false, huge, uint64_t(20e9)),
            "A picture of 78400 x 58400 pixels needs about 27.5 GB of memory; 20.0 GB are free");
  EXPECT_EQ(ExportSizeRefusal(ExportFormat::kPng, false, huge, uint64_t(30e9)), "");
  EXPECT_EQ(ExportSizeRefusal(ExportFormat::kPng, false, huge, std::nullopt), "")
      << "an unknown figure refuses nothing";
  ExportStepSizes small = huge;
  small.finalWidth = 7840;
  small.finalHeight = 5840;
  EXPECT_EQ(ExportSizeRefusal(ExportFormat::kPng, false, small, uint64_t(200e6)),
            "A picture of 7840 x 5840 pixels needs about 275 MB of memory; 200 MB are free");
}

}  // namespace
}  // namespace halvex
