#include "rawconverterlib/colour/colorprocessor.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/app_globals.h"
#include "decoder/decoder.h"
#include "rawconverterlib/colour/color_table_bytes.h"
#include "rawconverterlib/colour/icc_profiles.h"
#include "support/openmp_test_threads.h"

namespace halvex {
namespace {

constexpr int N = kClutSize;
constexpr size_t kEntries = size_t(N) * N * N;

size_t EntryIndex(int r, int g, int b) { return (size_t(b) * N + size_t(g)) * N + size_t(r); }

// ---------------------------------------------------------------- small parts

TEST(SqrtTable, KnownValues) {
  ColorProcessor processor;
  EXPECT_EQ(g_aSqrtTable[0], 0);
  EXPECT_EQ(g_aSqrtTable[1], 256);
  EXPECT_EQ(g_aSqrtTable[2], 362);
  EXPECT_EQ(g_aSqrtTable[16384], 32768);
  EXPECT_EQ(g_aSqrtTable[65535], 65535);
  for (int i = 1; i < 65536; ++i) ASSERT_GE(g_aSqrtTable[i], g_aSqrtTable[i - 1]) << i;
}

TEST(MultiplyMatrix3, IdentityLeavesTheOtherFactorAndAliasingIsRefused) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  float result[9];
  MultiplyMatrix3(identity, b, result);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(result[i], b[i]);
  MultiplyMatrix3(b, b, result);
  EXPECT_EQ(result[0], 30.0f);   // 1 + 8 + 21
  EXPECT_EQ(result[8], 150.0f);  // 21 + 48 + 81

  std::vector<PreconditionFailure> failures;
  auto previous = set_precondition_handler([&](const PreconditionFailure& f) { failures.push_back(f); });
  float a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_THROW(MultiplyMatrix3(a, b, a), PreconditionError);
  float c[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_THROW(MultiplyMatrix3(b, c, c), PreconditionError);
  set_precondition_handler(previous);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_STREQ(failures[0].condition, "a!=result");
  EXPECT_STREQ(failures[1].condition, "b!=result");
  EXPECT_NE(std::string(failures[0].file).find("colorprocessor.h"), std::string::npos);
  EXPECT_GT(failures[0].line, 0);
}

TEST(ProfileChecks, ReportTheHeaderConditions) {
  std::vector<std::string> conditions;
  auto previous = set_precondition_handler([&](const PreconditionFailure& f) { conditions.push_back(f.condition); });
  const float good[3] = {5.9f, 0.5f, 1.0f};
  const float bad[3] = {6.5f, std::nanf(""), 1.0f};
  EXPECT_TRUE(CheckProfileHueSaturation(good));
  EXPECT_FALSE(CheckProfileHueSaturation(bad));
  set_precondition_handler(previous);
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0], "hsv[H]>=0.0f && hsv[H]<=6.0f");
  EXPECT_EQ(conditions[1], "hsv[S]>=0.0f && hsv[S]<=1.0f");
}

TEST(ToneTable, StraightCurveFollowsTheDiagonal) {
  ColorProcessor processor;
  processor.m_toneCurve = std::make_shared<std::vector<CurvePoint>>(
      std::vector<CurvePoint>{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}});
  processor.BuildToneTable();
  for (int j = 0; j < 4095; ++j) {
    const float expected = float(j + 1) / 4095.0f;
    ASSERT_LE(processor.m_toneTable[j], expected + 1e-6f) << j;
    ASSERT_GE(processor.m_toneTable[j], expected - 0.000062f) << j;
  }
  EXPECT_FLOAT_EQ(processor.m_toneTable[4095], 1.0f);
}

TEST(ToneTable, DefaultCurveStartsJustAboveZero) {
  ColorProcessor processor;
  processor.BuildToneTable();
  EXPECT_NEAR(processor.m_toneTable[0], 0.000144f, 0.00001f);
  EXPECT_NEAR(processor.m_toneTable[2047], 0.5f, 0.001f);
  EXPECT_FLOAT_EQ(processor.m_toneTable[4095], 1.0f);
  // The default curve darkens the quarter tone and brightens the three-quarter tone.
  EXPECT_LT(processor.m_toneTable[1023], 0.25f);
  EXPECT_GT(processor.m_toneTable[3071], 0.75f);
}

TEST(BandTables, ResampledAroundTheHueCircle) {
  ColorProcessor processor;
  std::vector<float> table;
  processor.ResampleBands(table, std::vector<float>(16, 0.1f));
  ASSERT_EQ(table.size(), 2048u);
  for (float v : table) ASSERT_NEAR(v, 0.1f, 1e-6);

  std::vector<float> bands(16, 0.0f);
  bands[0] = 0.1f;
  processor.ResampleBands(table, bands);
  EXPECT_NEAR(table[0], 0.1f, 1e-7);
  EXPECT_NEAR(table[64], 0.05f, 1e-6);
  EXPECT_NEAR(table[128], 0.0f, 1e-7);
  EXPECT_NEAR(table[1984], 0.05f, 1e-6);
  EXPECT_NEAR(table[2047], 0.1f * 127 / 128, 1e-6);
}

// ---------------------------------------------------------------- processor state

class ColorProcessorGlobals : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nColorSpace = 0;
    g_bMonitorProfile = false;
  }
};

using ColorProcessorState = ColorProcessorGlobals;

TEST_F(ColorProcessorState, DefaultsAndResetKeepsCameraData) {
  ColorProcessor processor;
  EXPECT_EQ(processor.m_asShotTemperature, 6500.0f);
  EXPECT_EQ(processor.m_recovery, 0.25f);
  EXPECT_EQ(processor.m_blacks, 0.01f);
  EXPECT_EQ(processor.m_splitToneBalance, 0.5f);
  EXPECT_EQ(processor.m_hueBands->size(), 16u);

  const float matrix[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  processor.SetColorMatrix(matrix);
  processor.m_inputOffset[1] = 0.01f;
  processor.m_whiteBalanceScale[2] = 1.7f;
  processor.m_asShotTemperature = 4100.0f;
  processor.m_exposureScale = 3.0f;
  processor.m_contrast = 0.8f;
  processor.m_grayscale = 1;
  auto oldCurve = processor.m_toneCurve;
  processor.ResetAdjustments();
  float back[9];
  processor.GetColorMatrix(back);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(back[i], matrix[i]);
  EXPECT_EQ(processor.m_inputOffset[1], 0.01f);
  EXPECT_EQ(processor.m_whiteBalanceScale[2], 1.7f);
  EXPECT_EQ(processor.m_asShotTemperature, 4100.0f);
  EXPECT_EQ(processor.m_exposureScale, 1.0f);
  EXPECT_EQ(processor.m_contrast, 0.0f);
  EXPECT_EQ(processor.m_grayscale, 0);
  EXPECT_NE(processor.m_toneCurve, oldCurve);
}

TEST_F(ColorProcessorState, DisplayTransformFollowsTheColorSpace) {
  {
    ColorProcessor processor;
    EXPECT_EQ(processor.m_colorSpace, 0);
    EXPECT_EQ(processor.m_displayTransform, nullptr);  // sRGB on an sRGB monitor
    processor.SetColorSpace(1);
    EXPECT_EQ(processor.m_colorSpace, 1);
    EXPECT_NE(processor.m_displayTransform, nullptr) << "Program Data/AdobeRGB1998.icc beside the test";
    const cmsHTRANSFORM transform = processor.m_displayTransform;
    processor.SetColorSpace(1);
    EXPECT_EQ(processor.m_displayTransform, transform);
    processor.SetColorSpace(0);
    EXPECT_EQ(processor.m_displayTransform, nullptr);
  }
  g_nColorSpace = 1;
  ColorProcessor adobe;
  EXPECT_EQ(adobe.m_colorSpace, 1);
  EXPECT_NE(adobe.m_displayTransform, nullptr);

  // A monitor with a profile of its own needs a transform even for sRGB.
  g_nColorSpace = 0;
  g_bMonitorProfile = true;
  g_szMonitorProfilePath = g_strDataFolder.native() + "/AdobeRGB1998.icc";
  ColorProcessor monitor;
  EXPECT_NE(monitor.m_displayTransform, nullptr);
  g_bMonitorProfile = false;
  g_szMonitorProfilePath.clear();
}

TEST_F(ColorProcessorState, UnreadableProfilesLeaveNoTransform) {
  const std::filesystem::path folder = g_strDataFolder;
  g_strDataFolder = "/nonexistent/halvex";
  ColorProcessor processor;
  processor.SetColorSpace(1);
  EXPECT_EQ(processor.m_displayTransform, nullptr);
  g_strDataFolder = folder;

  g_bMonitorProfile = true;
  g_szMonitorProfilePath = "/nonexistent/monitor.icc";
  processor.SetColorSpace(0);
  EXPECT_EQ(processor.m_displayTransform, nullptr);
  g_bMonitorProfile = false;
  g_szMonitorProfilePath.clear();
}

TEST_F(ColorProcessorState, FlagUsedCellsMarksTheEightCornersOfEachPixel) {
  RenderColorProcessor processor;
  std::memset(processor.m_cellMask, 0, kEntries);
  const uint16_t image[2][3] = {{0, 0, 0}, {65535, 65535, 65535}};
  processor.FlagUsedCells(&image[0][0], 2, 1);
  size_t marked = 0;
  for (size_t i = 0; i < kEntries; ++i) marked += processor.m_cellMask[i] != 0;
  EXPECT_EQ(marked, 16u);
  for (int d = 0; d < 8; ++d) {
    const int dr = d & 1, dg = (d >> 1) & 1, db = d >> 2;
    EXPECT_TRUE(processor.m_cellMask[EntryIndex(dr, dg, db)]);
    EXPECT_TRUE(processor.m_cellMask[EntryIndex(126 + dr, 126 + dg, 126 + db)]);
  }

  // A mid-grey pixel alone: its cells and cell 0.
  std::memset(processor.m_cellMask, 0, kEntries);
  const uint16_t grey[3] = {16384, 16384, 16384};  // axis coordinate 63.5
  processor.FlagUsedCells(grey, 1, 1);
  marked = 0;
  for (size_t i = 0; i < kEntries; ++i) marked += processor.m_cellMask[i] != 0;
  EXPECT_EQ(marked, 9u);
  EXPECT_TRUE(processor.m_cellMask[0]);
  EXPECT_TRUE(processor.m_cellMask[EntryIndex(63, 63, 63)]);
  EXPECT_TRUE(processor.m_cellMask[EntryIndex(64, 64, 64)]);
}

// The rows marked in parallel, each pixel in the cell of the one before it
// skipped, leave the marks and the marked lines of the pixel-by-pixel
// marking: on noise over the whole range, on smooth shading whose neighbours
// share cells, and on a row that comes back to a cell it left.
TEST_F(ColorProcessorState, FlagUsedCellsInParallelMarksWhatPixelByPixelMarks) {
  constexpr int32_t kWidth = 300, kHeight = 120;
  std::mt19937 random(7);
  std::vector<uint16_t> noise(size_t(kWidth) * kHeight * 3), smooth(noise.size()), returning(noise.size());
  for (auto& v : noise) v = uint16_t(random());
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * kWidth + x) * 3 + c;
        smooth[i] = uint16_t(x * 200 + y * 30 + c * 5000);
        returning[i] = uint16_t(((x / 3) % 2 ? 40000 : 9000) + c * 1000 + y);
      }
  UseTestThreads(8);
  for (const std::vector<uint16_t>* image : {&noise, &smooth, &returning}) {
    RenderColorProcessor parallel, serial;
    parallel.FlagUsedCells(image->data(), kWidth, kHeight);
    serial.FlagUsedCellsSerial(image->data(), kWidth, kHeight);
    EXPECT_EQ(std::memcmp(parallel.m_cellMask, serial.m_cellMask, kEntries), 0);
    size_t marked = 0;
    for (size_t i = 0; i < kEntries; ++i) marked += parallel.m_cellMask[i] != 0;
    EXPECT_GT(marked, 9u);
    // The clear finds every marked line.
    parallel.ClearUsedCells();
    EXPECT_EQ(std::count(parallel.m_cellMask, parallel.m_cellMask + kEntries, 0), ptrdiff_t(kEntries));
  }
}

TEST_F(ColorProcessorState, ClearUsedCellsUnmarksWhatWasMarkedAndNoMore) {
  using Pixels = std::vector<uint16_t>;  // three samples a pixel
  const Pixels black = {0, 0, 0}, white = {65535, 65535, 65535}, grey = {16384, 16384, 16384};
  const Pixels blackAndWhite = {0, 0, 0, 65535, 65535, 65535};
  // Marks written into the mask directly: one in no line a pixel marks,
  // between the black pixel's cells and the white one's, and one in the black
  // pixel's line (blue 0, green 0), beside its cells.
  const size_t apart = EntryIndex(5, 100, 20), besideBlack = EntryIndex(5, 0, 0);
  struct Case {
    Pixels before, after;
    size_t sentinel;
    size_t marksAfter;  // cells besides the sentinel marked once cleared and `after` flagged
    bool sentinelKept;  // outside the lines the clear had to cover
  };
  const Case cases[] = {
      {white, black, apart, 8, true},  // black marks cell 0 among its own eight
      {blackAndWhite, grey, apart, 9, true}, {blackAndWhite, grey, besideBlack, 9, false},
      {grey, grey, apart, 9, true},          {{}, grey, apart, 9, true},
  };
  for (const Case& c : cases) {
    RenderColorProcessor processor;
    if (!c.before.empty()) processor.FlagUsedCells(c.before.data(), int32_t(c.before.size() / 3), 1);
    processor.m_cellMask[c.sentinel] = 1;
    processor.ClearUsedCells();
    processor.FlagUsedCells(c.after.data(), int32_t(c.after.size() / 3), 1);
    size_t marked = 0;
    for (size_t i = 0; i < kEntries; ++i) marked += i != c.sentinel && processor.m_cellMask[i] != 0;
    EXPECT_EQ(marked, c.marksAfter) << c.before.size() << " -> " << c.after[0] << " " << c.sentinel;
    EXPECT_EQ(processor.m_cellMask[c.sentinel] != 0, c.sentinelKept)
        << c.before.size() << " -> " << c.after[0] << " " << c.sentinel;
    EXPECT_TRUE(processor.m_cellMask[0]);
  }
}

// The look-up of all four floats of a point at once is, bit for bit, the
// interpolation of each float alone along red, then green, then blue.
TEST(LookupClutPoint, EachFloatIsItsOwnInterpolationBitForBit) {
  constexpr int32_t n = 5;
  FillSqrtTable();
  std::mt19937 random(21);
  std::uniform_real_distribution<float> value(-10.0f, 300.0f);
  std::vector<float> clut(size_t(n) * n * n * 4);
  for (float& v : clut) v = value(random);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t sample[3] = {uint16_t(random()), uint16_t(random()), uint16_t(random())};
    int cell[3];
    float f[3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t t = uint32_t(g_aSqrtTable[sample[c]]) * uint32_t(n - 1);
      cell[c] = int(t >> 16);
      f[c] = float(t & 0xFFFFu) / 65536.0f;
    }
    auto at = [&](int dr, int dg, int db, int lane) {
      return clut[((size_t(cell[2] + db) * n + size_t(cell[1] + dg)) * n + size_t(cell[0] + dr)) * 4 + size_t(lane)];
    };
    float point[4], three[3];
    LookupClutPoint(clut.data(), n, sample, point);
    LookupClutCells(clut.data(), n, sample, three);
    for (int lane = 0; lane < 4; ++lane) {
      float alongG[2];
      for (int db = 0; db < 2; ++db) {
        float alongR[2];
        for (int dg = 0; dg < 2; ++dg) {
          alongR[dg] = at(0, dg, db, lane) + (at(1, dg, db, lane) - at(0, dg, db, lane)) * f[0];
        }
        alongG[db] = alongR[0] + (alongR[1] - alongR[0]) * f[1];
      }
      const float expected = alongG[0] + (alongG[1] - alongG[0]) * f[2];
      ASSERT_EQ(std::memcmp(&point[lane], &expected, sizeof expected), 0) << i << " lane " << lane;
      if (lane < 3) {
        ASSERT_EQ(std::memcmp(&three[lane], &expected, sizeof expected), 0) << i << " lane " << lane;
      }
    }
  }
}

TEST_F(ColorProcessorState, LookupInterpolatesInTheSquareRootEncoding) {
  RenderColorProcessor processor;
  // Lane k of each entry holds the entry's own grid coordinate on axis k.
  for (int b = 0; b < N; ++b)
    for (int g = 0; g < N; ++g)
      for (int r = 0; r < N; ++r) {
        float* e = processor.m_clut + 4 * EntryIndex(r, g, b);
        e[0] = float(r);
        e[1] = float(g);
        e[2] = float(b);
        e[3] = 0;
      }
  for (int v : {0, 1, 100, 4096, 16384, 40000, 65000, 65535}) {
    uint16_t outR, outG, outB;
    processor.LookupClut(&outR, &outG, &outB, uint16_t(v), 0, uint16_t(65535 - v));
    const double axis = 127.0 * std::sqrt(v / 65535.0);
    const double axisB = 127.0 * std::sqrt((65535 - v) / 65535.0);
    EXPECT_NEAR(outR, axis * 257, 257 * 0.01) << v;
    EXPECT_EQ(outG, 0) << v;
    EXPECT_NEAR(outB, axisB * 257, 257 * 0.01) << v;
  }
  // A full-scale table gives full-scale results, and values past the scale are held.
  for (size_t i = 0; i < kEntries * 4; ++i) processor.m_clut[i] = 255.0f;
  uint16_t r, g, b;
  processor.LookupClut(&r, &g, &b, 12345, 0, 65535);
  EXPECT_EQ(r, 65535);
  EXPECT_EQ(g, 65535);
  EXPECT_EQ(b, 65535);
  processor.m_clut[0] = 100.0f;
  processor.m_clut[1] = 300.0f;
  processor.m_clut[2] = -4.0f;
  processor.LookupClut(&r, &g, &b, 0, 0, 0);
  EXPECT_EQ(r, 25700);
  EXPECT_EQ(g, 65535);
  EXPECT_EQ(b, 0);
}

// ---------------------------------------------------------------- table build

// A processor whose camera is linear sRGB: both XYZ-to-camera matrices are the
// inverse of the sRGB-to-XYZ matrix, and every cell is in use.
class ClutBuild : public ColorProcessorGlobals {
 protected:
  void SetUp() override {
    ColorProcessorGlobals::SetUp();
    decoder_ = std::make_unique<Decoder>(DecoderInstanceKind::main);
    SetBothMatrices(SrgbInverse());
    processor_ = std::make_unique<RenderColorProcessor>();
    std::memset(processor_->m_cellMask, 1, kEntries);
  }
  void TearDown() override { g_pColorTableBytes = nullptr; }

  static Eigen::Matrix3d SrgbInverse() {
    Eigen::Matrix3d m;
    for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = kSrgbToXyz[i];
    return m.inverse();
  }
  void SetMatrix(float (&target)[4][3], const Eigen::Matrix3d& m) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) target[i][j] = float(m(i, j));
  }
  void SetBothMatrices(const Eigen::Matrix3d& m) {
    SetMatrix(decoder_->color_matrix_1, m);
    SetMatrix(decoder_->color_matrix_2, m);
  }
  void Build() { processor_->BuildClut(*decoder_); }
  const float* Entry(int r, int g, int b) const { return processor_->m_clut + 4 * EntryIndex(r, g, b); }
  // Builds and returns the four floats of one entry.
  std::array<float, 4> BuildEntry(int r, int g, int b) {
    Build();
    const float* e = Entry(r, g, b);
    return {e[0], e[1], e[2], e[3]};
  }
  static float Lum(const std::array<float, 4>& e) { return 0.2126f * e[0] + 0.7152f * e[1] + 0.0722f * e[2]; }
  static float Chroma(const std::array<float, 4>& e) {
    return std::max({e[0], e[1], e[2]}) - std::min({e[0], e[1], e[2]});
  }

  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<RenderColorProcessor> processor_;
};

TEST_F(ClutBuild, DefaultAdjustmentsGiveTheKnownEntries) {
  Build();
  struct Case {
    int r, g, b;
    float expected[4];
  } cases[] = {{0, 0, 0, {0.04f, 0.04f, 0.04f, 0}},
               {64, 64, 64, {129.2f, 138.1f, 135.1f, 0}},
               {100, 50, 20, {196.7f, 108.5f, 39.8f, 0}},
               {127, 127, 127, {245.2f, 245.2f, 245.3f, 0}}};
  for (const Case& c : cases) {
    const float* e = Entry(c.r, c.g, c.b);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(e[i], c.expected[i], 0.1) << c.r << "," << c.g << "," << c.b << " lane " << i;
    }
  }
}

TEST_F(ClutBuild, NeutralAdjustmentsGiveThePlainGammaEncoding) {
  ColorProcessor& p = *processor_;
  p.m_recovery = 0;
  p.m_blacks = 0;
  p.m_toneCurve = std::make_shared<std::vector<CurvePoint>>(
      std::vector<CurvePoint>{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}});
  // Undo the white balance of the chosen temperature: at tint 0 it divides
  // each channel by the temperature's white relative to its luminance.
  float t[3];
  ColorTemperatureToRgb(ColorTemperatureIndex(p.m_temperature), t[0], t[1], t[2]);
  const float y = 0.2126f * t[0] + 0.7152f * t[1] + 0.0722f * t[2];
  for (int i = 0; i < 3; ++i) p.m_whiteBalanceScale[i] = t[i] / y;
  Build();
  double worst = 0;
  for (int b = 0; b < 127; b += 3)
    for (int g = 0; g < 127; g += 3)
      for (int r = 0; r < 127; r += 3) {
        const float* e = Entry(r, g, b);
        const int coords[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) {
          const double linear = std::pow(coords[i] / 127.0, 2.0);
          const double expected = 255.0 * std::pow(linear, 1 / 2.2);
          worst = std::max(worst, std::fabs(e[i] - expected));
        }
        ASSERT_EQ(e[3], 0.0f) << r << "," << g << "," << b << " " << e[0] << " " << e[1] << " " << e[2];
      }
  // The lightness model's saturation carries a 0.000001 guard, which lifts a
  // zero channel beside a very dark one by up to half a level after gamma.
  EXPECT_LT(worst, 0.6);
  // Nearly pure reds, whose hue lies a rounding step below 0: their other
  // channels stay small instead of turning into a bright green or blue.
  for (const auto& [r, g, b] : {std::array<int, 3>{90, 3, 3}, {120, 1, 1}, {60, 2, 2}}) {
    const float* e = Entry(r, g, b);
    EXPECT_NEAR(e[1], 255.0 * std::pow(std::pow(g / 127.0, 2.0), 1 / 2.2), 0.25) << r;
    EXPECT_NEAR(e[2], 255.0 * std::pow(std::pow(b / 127.0, 2.0), 1 / 2.2), 0.25) << r;
  }
}

TEST_F(ClutBuild, TemperatureWeightsTheTwoMatrices) {
  // Matrix 1 makes the camera sRGB, matrix 2 makes it sRGB at half the values.
  SetMatrix(decoder_->color_matrix_1, SrgbInverse());
  SetMatrix(decoder_->color_matrix_2, SrgbInverse() * 2.0);
  struct Case {
    float kelvin, diagonal;
  } cases[] = {{2000, 1.0f}, {2856, 1.0f}, {3928, 0.75f}, {5000, 0.5f}, {9000, 0.5f}};
  for (const Case& c : cases) {
    processor_->m_temperature = c.kelvin;
    Build();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(processor_->m_cameraToSrgb[i][j], i == j ? c.diagonal : 0.0f, 2e-5) << c.kelvin << " " << i << j;
      }
    }
  }
}

TEST_F(ClutBuild, ASingleCalibrationMatrixServesEveryTemperature) {
  // Many DNGs carry only the first matrix: the second is empty, and must not
  // turn the picture black at daylight temperatures.
  for (int which = 1; which <= 2; ++which) {
    SetMatrix(decoder_->color_matrix_1, which == 1 ? SrgbInverse() : Eigen::Matrix3d::Zero());
    SetMatrix(decoder_->color_matrix_2, which == 2 ? SrgbInverse() : Eigen::Matrix3d::Zero());
    for (float kelvin : {2000.0f, 3928.0f, 6500.0f}) {
      processor_->m_temperature = kelvin;
      Build();
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(processor_->m_cameraToSrgb[i][j], i == j ? 1.0f : 0.0f, 2e-5) << which << " " << kelvin;
      EXPECT_GT(Lum(BuildEntry(100, 100, 100)), 100.0f) << which << " " << kelvin;
    }
  }
}

TEST_F(ClutBuild, CameraMatrixIsTheCofactorInverseOverTheDeterminant) {
  // A camera's XYZ-to-camera matrix (Nikon D850-like values): below 2856 K
  // only matrix 1 counts, so the camera-to-sRGB matrix is the inverse of
  // matrix 1 x sRGB-to-XYZ exactly as written: minors with their signs,
  // transposed, each divided by the determinant in float.
  const float cm[9] = {1.0405f, -0.3755f, -0.1270f, -0.5461f, 1.3787f, 0.1793f, -0.1040f, 0.2015f, 0.6785f};
  for (int i = 0; i < 9; ++i) decoder_->color_matrix_1[i / 3][i % 3] = cm[i];
  for (int i = 0; i < 9; ++i) decoder_->color_matrix_2[i / 3][i % 3] = cm[i] * 0.5f;
  processor_->m_temperature = 2000;
  Build();
  float p[9];
  MultiplyMatrix3(cm, kSrgbToXyz, p);
  const auto minor = [&](int row, int col) {
    float k[4];
    int n = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (i != row && j != col) k[n++] = p[i * 3 + j];
    return k[0] * k[3] - k[1] * k[2];
  };
  const float det = p[0] * minor(0, 0) - p[1] * minor(0, 1) + p[2] * minor(0, 2);
  int different_from_reciprocal = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const float cofactor = ((i + j) & 1 ? -1.0f : 1.0f) * minor(j, i);
      EXPECT_EQ(processor_->m_cameraToSrgb[i][j], cofactor / det) << i << j;
      different_from_reciprocal += cofactor / det != cofactor * (1.0f / det);
    }
  // The matrix is one where the two roundings part.
  EXPECT_GT(different_from_reciprocal, 0);
}

TEST_F(ClutBuild, OnlyMarkedEntriesAreWrittenAndEntryZeroAlways) {
  for (size_t i = 0; i < kEntries * 4; ++i) processor_->m_clut[i] = -7.0f;
  std::memset(processor_->m_cellMask, 0, kEntries);
  processor_->m_cellMask[EntryIndex(10, 20, 30)] = 1;
  Build();
  EXPECT_NEAR(Entry(0, 0, 0)[0], 0.04f, 0.1);  // entry 0 is zeroed and computed
  for (size_t i = 1; i < kEntries; ++i) {
    if (i == EntryIndex(10, 20, 30)) continue;
    ASSERT_EQ(processor_->m_clut[4 * i], -7.0f) << i;
  }
  EXPECT_GT(Entry(10, 20, 30)[0], 0.0f);
}

TEST_F(ClutBuild, IgnoresGammaCorrectionAndColorMatrix) {
  Build();
  std::vector<float> before(processor_->m_clut, processor_->m_clut + kEntries * 4);
  processor_->m_gammaCorrection = 0.7f;
  const float matrix[9] = {3, 1, 0, 0, 2, 0, 1, 0, 5};
  processor_->SetColorMatrix(matrix);
  Build();
  EXPECT_EQ(0, std::memcmp(before.data(), processor_->m_clut, before.size() * sizeof(float)));
}

TEST_F(ClutBuild, ClipFlagMarksEntriesAtTheTopOfTheScale) {
  processor_->m_brightness = 4.0f;
  Build();
  size_t flagged = 0;
  for (size_t i = 0; i < kEntries; ++i) {
    const float* e = processor_->m_clut + 4 * i;
    const bool top = std::max({e[0], e[1], e[2]}) > 0.999f * 255.0f;
    ASSERT_EQ(e[3], top ? 255.0f : 0.0f) << i;
    flagged += top;
  }
  EXPECT_GT(flagged, 0u);
  EXPECT_LT(flagged, kEntries);
}

TEST_F(ClutBuild, ByteCopyHoldsTheClampedRoundedEntries) {
  std::vector<uint8_t> bytes(kEntries * 4, 0xAB);
  g_pColorTableBytes = bytes.data();
  processor_->m_brightness = 8.0f;  // some entries pass 255 through the tone curve's overshoot
  processor_->m_toneCurve = std::make_shared<std::vector<CurvePoint>>(
      std::vector<CurvePoint>{{0, 0.1f}, {0.25f, 0.3f}, {0.5f, 0.9f}, {0.75f, 1.0f}, {1, 1.0f}});
  Build();
  size_t roundedUp = 0;  // entries a truncating copy would get one step low
  for (size_t i = 0; i < kEntries * 4; ++i) {
    const float v = processor_->m_clut[i];
    const int expected = v <= 0 ? 0 : v >= 255 ? 255 : int(std::lround(v));
    ASSERT_EQ(bytes[i], expected) << i << " " << v;
    roundedUp += v > 0 && v < 255 && expected != int(v);
  }
  EXPECT_GT(roundedUp, kEntries / 10);
}

TEST_F(ClutBuild, GrayscaleGivesGreyEntries) {
  processor_->m_grayscale = 1;
  Build();
  for (int b = 0; b < N; b += 5)
    for (int g = 0; g < N; g += 5)
      for (int r = 0; r < N; r += 5) {
        const float* e = Entry(r, g, b);
        ASSERT_NEAR(e[0], e[1], 1e-3) << r << "," << g << "," << b;
        ASSERT_NEAR(e[1], e[2], 1e-3) << r << "," << g << "," << b;
      }
}

TEST_F(ClutBuild, SplitToningSwitchesOnAtOneThousandth) {
  Build();
  std::vector<float> baseline(processor_->m_clut, processor_->m_clut + kEntries * 4);
  processor_->m_splitToneHue1 = 2.0f;
  processor_->m_splitToneHue2 = 4.0f;
  processor_->m_splitToneSaturation1 = 0.0009f;
  processor_->m_splitToneSaturation2 = -0.0009f;
  Build();
  EXPECT_EQ(0, std::memcmp(baseline.data(), processor_->m_clut, baseline.size() * sizeof(float)));
  processor_->m_splitToneSaturation2 = 0.001f;
  Build();
  EXPECT_NE(0, std::memcmp(baseline.data(), processor_->m_clut, baseline.size() * sizeof(float)));
}

TEST_F(ClutBuild, ClippedFacesCarryAGreyOfTheirOwnLuminance) {
  Build();
  for (const auto& [r, g, b] : {std::array<int, 3>{127, 127, 127}, {127, 127, 10}, {127, 30, 127}, {5, 127, 127}}) {
    const float* e = Entry(r, g, b);
    // The as-shot white and the chosen white are the same: the grey stays grey.
    EXPECT_NEAR(e[0], e[1], 0.2) << r << "," << g << "," << b;
    EXPECT_NEAR(e[2], e[1], 0.2) << r << "," << g << "," << b;
  }
  // Below the faces a coloured camera value stays coloured.
  const float* e = Entry(120, 120, 10);
  EXPECT_GT(e[0] - e[2], 20.0f);
  // Only b at the top: computed as any other entry, so the colour stays.
  const float* onB = Entry(10, 10, 127);
  EXPECT_GT(onB[2] - onB[0], 20.0f);
}

TEST_F(ClutBuild, AdjustmentsMoveEntriesTheWayTheyShould) {
  const auto base_mid = BuildEntry(64, 64, 64);
  const auto base_dark = BuildEntry(20, 20, 20);
  const auto base_bright = BuildEntry(115, 115, 115);
  const auto base_red = BuildEntry(100, 30, 30);
  const auto base_pale = BuildEntry(90, 80, 80);

  auto with = [&](auto change, int r, int g, int b) {
    processor_->ResetAdjustments();
    change(*processor_);
    auto e = BuildEntry(r, g, b);
    processor_->ResetAdjustments();
    return e;
  };

  EXPECT_GT(Lum(with([](ColorProcessor& p) { p.m_brightness = 2.0f; }, 64, 64, 64)), Lum(base_mid) + 10);
  // A higher temperature than the shot's warms the picture.
  {
    const auto warm = with([](ColorProcessor& p) { p.m_temperature = 9000.0f; }, 64, 64, 64);
    EXPECT_GT(warm[0] / warm[2], base_mid[0] / base_mid[2] * 1.05f);
  }
  // A positive tint moves away from green (toward magenta).
  {
    const auto tinted = with([](ColorProcessor& p) { p.m_tint = 0.5f; }, 64, 64, 64);
    EXPECT_LT(tinted[1] / tinted[0], base_mid[1] / base_mid[0] * 0.99f);
  }
  // Contrast darkens the darks and brightens the brights.
  EXPECT_LT(Lum(with([](ColorProcessor& p) { p.m_contrast = 0.5f; }, 20, 20, 20)), Lum(base_dark) - 2);
  EXPECT_GT(Lum(with([](ColorProcessor& p) { p.m_contrast = 0.5f; }, 115, 115, 115)), Lum(base_bright) + 2);
  // Blacks darken the darks; fill light brightens them.
  EXPECT_LT(Lum(with([](ColorProcessor& p) { p.m_blacks = 0.1f; }, 20, 20, 20)), Lum(base_dark) - 2);
  EXPECT_GT(Lum(with([](ColorProcessor& p) { p.m_fillLight = 0.8f; }, 20, 20, 20)), Lum(base_dark) + 2);
  // Highlight recovery pulls the brights down.
  EXPECT_LT(Lum(with([](ColorProcessor& p) { p.m_recovery = 1.0f; }, 115, 115, 115)), Lum(base_bright) - 2);
  // Saturation scales the colourfulness; zero gives a grey.
  EXPECT_GT(Chroma(with([](ColorProcessor& p) { p.m_saturation = 1.5f; }, 100, 30, 30)), Chroma(base_red) + 5);
  EXPECT_NEAR(Chroma(with([](ColorProcessor& p) { p.m_saturation = 0.0f; }, 100, 30, 30)), 0.0f, 0.01f);
  // Vibrance lifts pale colours.
  EXPECT_GT(Chroma(with([](ColorProcessor& p) { p.m_vibrance = 0.8f; }, 90, 80, 80)), Chroma(base_pale) + 1);
  // A hue of two sextants turns red into green.
  {
    const auto turned = with([](ColorProcessor& p) { p.m_hue = 2.0f; }, 100, 30, 30);
    EXPECT_GT(turned[1], turned[0]);
    EXPECT_GT(turned[1], turned[2]);
  }
  // The luminance band of red brightens red only.
  {
    auto lift = [](ColorProcessor& p) {
      // Red (hue 0) sits at band 0.375 x j - 1 = 0 -> between bands 2 and 3.
      for (int j = 1; j <= 4; ++j) (*p.m_luminanceBands)[j] = 0.5f;
    };
    EXPECT_GT(Lum(with(lift, 100, 30, 30)), Lum(base_red) + 2);
    EXPECT_NEAR(Lum(with(lift, 64, 64, 64)), Lum(base_mid), 0.01f);
  }
  // Highlight split tone in blue makes bright greys bluer.
  {
    const auto toned = with(
        [](ColorProcessor& p) {
          p.m_splitToneHue1 = 4.0f;
          p.m_splitToneSaturation1 = 1.0f;
        },
        115, 115, 115);
    EXPECT_GT(toned[2] - toned[0], base_bright[2] - base_bright[0] + 5);
  }
  // A tone curve that raises the middle brightens the mid grey.
  {
    const auto raised = with(
        [](ColorProcessor& p) {
          p.m_toneCurve = std::make_shared<std::vector<CurvePoint>>(
              std::vector<CurvePoint>{{0, 0}, {0.25f, 0.35f}, {0.5f, 0.65f}, {0.75f, 0.85f}, {1, 1}});
        },
        64, 64, 64);
    EXPECT_GT(Lum(raised), Lum(base_mid) + 10);
  }
}

TEST_F(ClutBuild, DamagedAdjustmentsStillGiveFiniteEntries) {
  // Values a damaged sidecar can carry: temperatures outside the table, not a
  // number, infinities.
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  auto previous = set_precondition_handler([](const PreconditionFailure&) {});
  for (float value : {nan, inf, -inf, 1e30f}) {
    processor_->ResetAdjustments();
    for (const auto& [key, cell] : processor_->m_properties) *cell = value;
    processor_->m_temperature = value;
    processor_->m_asShotTemperature = value;
    processor_->m_inputOffset[0] = value;
    (*processor_->m_hueBands)[3] = value;
    Build();
    for (size_t i = 0; i < kEntries * 4; i += 7) ASSERT_TRUE(std::isfinite(processor_->m_clut[i])) << value << " " << i;
  }
  for (float kelvin : {500.0f, 90000.0f}) {
    processor_->ResetAdjustments();
    processor_->m_temperature = kelvin;
    processor_->m_asShotTemperature = 6500.0f;
    Build();
    for (size_t i = 0; i < kEntries * 4; i += 7) ASSERT_TRUE(std::isfinite(processor_->m_clut[i])) << kelvin;
  }
  set_precondition_handler(previous);
}

TEST_F(ClutBuild, CameraProfileMapTurnsHueAndScalesValue) {
  const auto base = BuildEntry(100, 30, 30);
  HueSatMap& map = decoder_->hue_sat_map;
  map.hue_divisions = 6;
  map.saturation_divisions = 3;
  map.value_divisions = 1;
  map.table1.assign(6 * 3 * 3, 0.0f);
  for (int cell = 0; cell < 18; ++cell) {
    map.table1[cell * 3 + 0] = 120.0f;  // degrees
    map.table1[cell * 3 + 1] = 1.0f;
    map.table1[cell * 3 + 2] = 1.0f;
  }
  map.table2 = map.table1;
  int failures = 0;
  auto previous = set_precondition_handler([&](const PreconditionFailure&) { ++failures; });
  const auto turned = BuildEntry(100, 30, 30);
  EXPECT_GT(turned[1], turned[0]);  // red turned to green
  EXPECT_GT(turned[1], turned[2]);

  for (int cell = 0; cell < 18; ++cell) {
    map.table1[cell * 3 + 0] = map.table2[cell * 3 + 0] = 0.0f;
    map.table1[cell * 3 + 2] = map.table2[cell * 3 + 2] = 0.5f;
  }
  const auto darker = BuildEntry(100, 30, 30);
  EXPECT_LT(Lum(darker), Lum(base) - 10);
  set_precondition_handler(previous);
  EXPECT_EQ(failures, 0);

  // A map whose tables are shorter than its divisions promise is not used.
  map.hue_divisions = 90;
  const auto ignored = BuildEntry(100, 30, 30);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ignored[i], base[i]);
}

TEST_F(ClutBuild, DisplayTransformIsAppliedLastAndClamped) {
  processor_->SetColorSpace(1);
  ASSERT_NE(processor_->m_displayTransform, nullptr);
  processor_->m_brightness = 3.0f;
  // The export's way: the same table without the transform.
  const cmsHTRANSFORM transform = processor_->m_displayTransform;
  processor_->m_displayTransform = nullptr;
  Build();
  std::vector<float> working(processor_->m_clut, processor_->m_clut + kEntries * 4);
  processor_->m_displayTransform = transform;
  Build();

  // An independent transform from the profile file to sRGB.
  const std::string path = g_strDataFolder.native() + "/AdobeRGB1998.icc";
  cmsHPROFILE adobe = cmsOpenProfileFromFile(path.c_str(), "r");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_NE(adobe, nullptr);
  cmsHTRANSFORM check = cmsCreateTransform(adobe, TYPE_RGB_FLT, srgb, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(adobe);
  cmsCloseProfile(srgb);
  ASSERT_NE(check, nullptr);
  size_t changed = 0;
  for (size_t i = 0; i < kEntries; i += 97) {
    const float* w = &working[4 * i];
    const float* e = processor_->m_clut + 4 * i;
    float in[3] = {w[0] / 255, w[1] / 255, w[2] / 255}, out[3];
    cmsDoTransform(check, in, out, 1);
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(e[c], std::clamp(out[c], 0.0f, 1.0f) * 255, 0.01) << i << " lane " << c;
      changed += std::fabs(e[c] - w[c]) > 0.5f;
    }
    ASSERT_EQ(e[3], std::clamp(w[3], 0.0f, 255.0f)) << i;  // the clip flag is not transformed
  }
  cmsDeleteTransform(check);
  EXPECT_GT(changed, 100u);
  for (size_t i = 0; i < kEntries * 4; ++i) {
    ASSERT_GE(processor_->m_clut[i], 0.0f) << i;
    ASSERT_LE(processor_->m_clut[i], 255.0f) << i;
  }
}

}  // namespace
}  // namespace halvex
