/*
 * Pins the colour conversions to worked numbers: the sRGB curve, the colour temperature table with
 * its lookups in both directions, the hue models and the tone curve's tangents. A temperature goes
 * from kelvin to an index, from there to linear RGB, and back to the kelvin it started from. Hues
 * are counted in sixths of a turn, so 6 is red again.
 */
#include "rawconverterlib/colour/colormath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvex {
namespace {

// 0.001 lies on the linear part and is simply multiplied by 12.92, and 0.04045 / 12.92 gives
// 0.0031308, where the two parts meet. 0.5 exercises the power part in both directions.
TEST(SrgbCurve, EncodeAndDecodeKnownValues) {
  EXPECT_EQ(EncodeSrgb(0.0f), 0.0f);
  EXPECT_NEAR(EncodeSrgb(1.0f), 1.0f, 1e-7);
  EXPECT_NEAR(EncodeSrgb(0.001f), 0.01292f, 1e-7);
  EXPECT_NEAR(EncodeSrgb(0.5f), 0.73536f, 1e-5);
  // A negative value takes the linear branch.
  EXPECT_NEAR(EncodeSrgb(-0.01f), -0.1292f, 1e-7);
  EXPECT_NEAR(DecodeSrgb(0.04045f), 0.0031308f, 1e-7);
  EXPECT_NEAR(DecodeSrgb(0.5f), 0.21404f, 1e-5);
  EXPECT_NEAR(DecodeSrgb(1.0f), 1.0f, 1e-6);
}

// Row n stands for 1000 + 100n kelvin, and its brightest channel is scaled to 1. Red never rises
// and blue never falls from one row to the next.
TEST(ColorTemperatureTable, RowsFollowTheBlackBodyShape) {
  float max_g = 0;
  int max_g_row = -1;
  for (int row = 0; row < kColorTemperatureRows; ++row) {
    const float* t = g_aColorTemperatureTable[row];
    const int kelvin = 1000 + 100 * row;
    EXPECT_FLOAT_EQ(std::max(t[0], std::max(t[1], t[2])), 1.0f) << kelvin;
    if (kelvin <= 6600) {
      EXPECT_EQ(t[0], 1.0f) << kelvin;
    }
    if (kelvin >= 6700) {
      EXPECT_EQ(t[2], 1.0f) << kelvin;
    }
    if (kelvin <= 1900) {
      EXPECT_EQ(t[2], 0.0f) << kelvin;
    }
    if (row > 0) {
      EXPECT_LE(t[0], g_aColorTemperatureTable[row - 1][0]) << kelvin;
      EXPECT_GE(t[2], g_aColorTemperatureTable[row - 1][2]) << kelvin;
      // The ratio of red to blue must fall strictly for a reverse lookup to tell neighbouring rows
      // apart. Rows up to 1900 K have no blue and would divide by zero, so the first pair compared
      // is 2100 K with 2000 K.
      if (kelvin > 2000) {
        const float* prev = g_aColorTemperatureTable[row - 1];
        EXPECT_LT(t[0] / t[2], prev[0] / prev[2]) << kelvin;
      }
    }
    if (t[1] > max_g) {
      max_g = t[1];
      max_g_row = row;
    }
  }
  EXPECT_FLOAT_EQ(max_g, 0.9526f);
  EXPECT_EQ(1000 + 100 * max_g_row, 6700);
  // Spot values: first, last and a few from each list.
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[0][1], 0.0337f);
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[10][2], 0.0033f);
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[55][1], 0.9436f);
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[56][2], 0.9844f);
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[57][0], 0.9937f);
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[390][0], 0.3563f);
  EXPECT_FLOAT_EQ(g_aColorTemperatureTable[390][1], 0.4745f);
}

// The table holds sRGB-encoded values and the function returns linear ones. Index 780 is row 390,
// whose red 0.3563 decodes to ((0.3563 + 0.055) / 1.055)^2.4, about 0.1043.
TEST(ColorTemperature, ToRgbKnownWhites) {
  struct Case {
    int32_t index;
    float r, g, b;
  } cases[] = {{110, 1.0f, 0.8765f, 0.9159f}, {20, 1.0f, 0.0570f, 0.0003f}, {780, 0.1043f, 0.1912f, 1.0f}};
  for (const Case& c : cases) {
    float r, g, b;
    ColorTemperatureToRgb(c.index, r, g, b);
    EXPECT_NEAR(r, c.r, 6e-5) << c.index;
    EXPECT_NEAR(g, c.g, 6e-5) << c.index;
    EXPECT_NEAR(b, c.b, 6e-5) << c.index;
  }
}

// The index is twice the row number: 6500 K is row 55 and gives 110. 6550 K falls halfway, at
// 55.5, and rounds up to row 56, so 112. Values outside the table are held at its ends, and NaN
// falls back to the index of 6500 K.
TEST(ColorTemperature, IndexRoundsHalvesUpAndStaysInsideTheTable) {
  EXPECT_EQ(ColorTemperatureIndex(6500.0f), 110);
  EXPECT_EQ(ColorTemperatureIndex(6550.0f), 112);
  EXPECT_EQ(ColorTemperatureIndex(6549.0f), 110);
  EXPECT_EQ(ColorTemperatureIndex(2000.0f), 20);
  EXPECT_EQ(ColorTemperatureIndex(40000.0f), 780);
  // Old sidecars may hold temperatures outside the table.
  EXPECT_EQ(ColorTemperatureIndex(500.0f), 0);
  EXPECT_EQ(ColorTemperatureIndex(90000.0f), 780);
  EXPECT_EQ(ColorTemperatureIndex(std::numeric_limits<float>::quiet_NaN()), 110);
  float r, g, b;
  ColorTemperatureToRgb(5000, r, g, b);  // far outside: the 40000 K row
  float r2, g2, b2;
  ColorTemperatureToRgb(780, r2, g2, b2);
  EXPECT_EQ(r, r2);
  EXPECT_EQ(b, b2);
}

// Answers stay between 2000 and 40000 K. Blue that is zero, NaN or tiny beside red gives the lower
// limit, and very little red gives the upper one.
TEST(ColorTemperature, FromRgbKnownWhites) {
  struct Case {
    RgbTriple rgb;
    float kelvin;
  } cases[] = {{{1, 1, 1}, 6700},         {{1, 0.5f, 0.25f}, 4700},      {{0.25f, 0.5f, 1}, 12200},
               {{1, 1, 0.5f}, 5500},      {{0.5f, 1, 1}, 8500},          {{1, 1, 0}, 2000},
               {{1, 1, 0.000001f}, 2000}, {{1, 1, std::nanf("")}, 2000}, {{1000, 1, 0.0000011f}, 2000},
               {{0.001f, 1, 1}, 40000}};
  for (const Case& c : cases) {
    EXPECT_EQ(RgbToColorTemperature(c.rgb), c.kelvin) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
  }
}

TEST(ColorTemperature, RoundTripsEveryTableTemperature) {
  // Starts at 2000 because the reverse lookup gives nothing lower, although the table begins at
  // 1000 K.
  for (int kelvin = 2000; kelvin <= 40000; kelvin += 100) {
    RgbTriple rgb;
    ColorTemperatureToRgb(ColorTemperatureIndex(float(kelvin)), rgb[0], rgb[1], rgb[2]);
    EXPECT_EQ(RgbToColorTemperature(rgb), float(kelvin));
  }
}

struct HueCase {
  HueTriple in;
  RgbTriple out;
};

TEST(HueModels, HslToRgb) {
  // For {3, 0.5, 0.25} the spread is (1 - |2 * 0.25 - 1|) * 0.5 = 0.25 around the lightness, so
  // the channels run from 0.125 to 0.375, and hue 3 gives green and blue the upper value.
  const HueCase cases[] = {{{2, 1, 0.5f}, {0, 1, 0}},
                           {{4, 1, 0.5f}, {0, 0, 1}},
                           {{0, 1, 0.5f}, {1, 0, 0}},
                           {{3, 0.5f, 0.25f}, {0.125f, 0.375f, 0.375f}},
                           {{1.3f, 0.7f, 0}, {0, 0, 0}},
                           {{1.3f, 0, 0.3f}, {0.3f, 0.3f, 0.3f}},
                           {{0, 0.5f, 0.75f}, {0.875f, 0.625f, 0.625f}},
                           // The slider gradients' colours: sextant edges, the wrap at 6, lightness at
                           // or below zero.
                           {{1, 1, 0.5f}, {1, 1, 0}},
                           {{3, 1, 0.5f}, {0, 1, 1}},
                           {{5, 1, 0.5f}, {1, 0, 1}},
                           {{6, 1, 0.5f}, {1, 0, 0}},
                           {{0, 1, 0.75f}, {1, 0.5f, 0.5f}},
                           {{0, 1, 0.25f}, {0.5f, 0, 0}},
                           {{0.5f, 1, 0.5f}, {1, 0.5f, 0}},
                           {{3, 1, -0.5f}, {0, 0, 0}}};
  for (const HueCase& c : cases) {
    float r, g, b;
    HslToRgb(c.in, r, g, b);
    EXPECT_NEAR(r, c.out[0], 1e-6) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_NEAR(g, c.out[1], 1e-6) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_NEAR(b, c.out[2], 1e-6) << c.in[0] << "," << c.in[1] << "," << c.in[2];
  }
}

TEST(HueModels, HslToRgbUniformDiffersOnlyAboveHalfLightness) {
  float r, g, b;
  HslToRgbUniform({0, 0.5f, 0.75f}, r, g, b);
  EXPECT_NEAR(r, 1.125f, 1e-6);
  EXPECT_NEAR(g, 0.375f, 1e-6);
  EXPECT_NEAR(b, 0.375f, 1e-6);
  for (float l : {0.1f, 0.25f, 0.49f}) {
    for (float h : {0.0f, 1.5f, 4.2f}) {
      float r1, g1, b1, r2, g2, b2;
      HslToRgb({h, 0.6f, l}, r1, g1, b1);
      HslToRgbUniform({h, 0.6f, l}, r2, g2, b2);
      EXPECT_EQ(r1, r2);
      EXPECT_EQ(g1, g2);
      EXPECT_EQ(b1, b2);
    }
  }
  // A colour taken apart by lightness and (max - min) / (max + min) comes back whole.
  const float x[3] = {0.9f, 0.3f, 0.6f};
  const float mx = 0.9f, mn = 0.3f;
  // Red is the largest channel here, and the hue is (0.3 - 0.6) / 0.6 + 6 = 5.5. Adding 6 keeps it
  // from going negative.
  const float h = (x[1] - x[2]) / (mx - mn) + 6.0f;
  HslToRgbUniform({h, (mx - mn) / (mx + mn), (mx + mn) / 2}, r, g, b);
  EXPECT_NEAR(r, x[0], 1e-5);
  EXPECT_NEAR(g, x[1], 1e-5);
  EXPECT_NEAR(b, x[2], 1e-5);
}

TEST(HueModels, HsvToRgb) {
  // A hue of -1 counts as 5 and gives magenta. At -7, more than a turn below zero, the result is
  // plain red and not the magenta that full wrapping would give; NaN gives red as well.
  const HueCase cases[] = {{{0, 1, 1}, {1, 0, 0}},
                           {{3, 1, 1}, {0, 1, 1}},
                           {{-1, 1, 1}, {1, 0, 1}},
                           {{5.5f, 1, 1}, {1, 0, 0.5f}},
                           {{1, 0.5f, 0.8f}, {0.8f, 0.8f, 0.4f}},
                           {{-7, 1, 1}, {1, 0, 0}},
                           {{std::nanf(""), 1, 1}, {1, 0, 0}}};
  for (const HueCase& c : cases) {
    const RgbTriple rgb = HsvToRgb(c.in);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.out[i], 1e-6) << c.in[0] << " channel " << i;
  }
}

TEST(ToneCurve, DefaultCurveAndItsTangents) {
  const ToneCurve curve = MakeDefaultToneCurve();
  ASSERT_EQ(curve->size(), 5u);
  EXPECT_FLOAT_EQ((*curve)[1].y, 0.2225f);
  EXPECT_FLOAT_EQ((*curve)[3].y, 0.7775f);
  // Inner tangents are half the step between the two neighbours: at the middle point, (0.7775 -
  // 0.2225) / 2 = 0.2775. The end tangents are (0.25, 0.25) turned, so their length stays about
  // 0.3536.
  const CurveTangent expected[5] = {
      {0.29397f, 0.19642f}, {0.25f, 0.25f}, {0.25f, 0.2775f}, {0.25f, 0.25f}, {0.29397f, 0.19642f}};
  for (int i = 0; i < 5; ++i) {
    const CurveTangent t = ToneCurveTangent(curve, i);
    EXPECT_NEAR(t.dx, expected[i].dx, 1e-5) << i;
    EXPECT_NEAR(t.dy, expected[i].dy, 1e-5) << i;
  }
  EXPECT_EQ(curve.use_count(), 1);  // the tangent released its reference
}

// With the second point at y = 0.25 the turn described in the next test is zero, so the end
// tangents stay diagonal as well.
TEST(ToneCurve, StraightCurveHasDiagonalTangents) {
  auto curve = std::make_shared<std::vector<CurvePoint>>(
      std::vector<CurvePoint>{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}});
  for (int i = 0; i < 5; ++i) {
    const CurveTangent t = ToneCurveTangent(curve, i);
    EXPECT_NEAR(t.dx, 0.25f, 1e-6) << i;
    EXPECT_NEAR(t.dy, 0.25f, 1e-6) << i;
  }
}

TEST(ToneCurve, EndTangentAngleFollowsTheHandles) {
  // The control places y1 = y2 - (y2 - y0)(0.5 - 0.22 s); the first tangent is
  // then (0.25, 0.25) turned clockwise by -s pi/4.
  const float s = 0.6f;
  auto curve = std::make_shared<std::vector<CurvePoint>>(
      std::vector<CurvePoint>{{0, 0}, {0.25f, 0.5f - 0.5f * (0.5f - 0.22f * s)}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}});
  // With s = 0.6 the second point sits at y = 0.316, and the tangent comes to about (0.109,
  // 0.336), steeper than the diagonal. The default curve's 0.2225 corresponds to s = -0.25 and
  // turns the other way.
  const CurveTangent t = ToneCurveTangent(curve, 0);
  const double a = -s * M_PI / 4;
  EXPECT_NEAR(t.dx, 0.25 * (std::sin(a) + std::cos(a)), 1e-5);
  EXPECT_NEAR(t.dy, 0.25 * (std::cos(a) - std::sin(a)), 1e-5);
}

}  // namespace
}  // namespace halvex
