/*
 * Does the colour and tone-curve arithmetic: sRGB encoding and decoding, colour temperature to RGB
 * and back, hue models to RGB, and the checks and tangents of a five-point tone curve.
 * Temperatures go through one table of sRGB-encoded rows, 100 K apart from 1000 K, so values are
 * decoded on the way out and encoded before being compared with it. Hues are counted in sextants,
 * six to a full turn. Apart from tone curves, which live in shared vectors, the functions work on
 * plain values and keep no state.
 */
#include "rawconverterlib/colour/colormath.h"

#include <algorithm>
#include <cmath>

#include "core/precondition.h"

namespace halvex {

// Divides the end-tangent angle in ToneCurveTangent: a share 0.22 away from one half turns the
// tangent by 45 degrees.
const float g_fToneCurveScale = 0.22f;

// The linear term stops growing at 0.0031308, so above that the power term is the larger and wins.
float EncodeSrgb(float x) {
  // A negative x makes the power term NaN; fmaxf then takes the linear term.
  return std::fmax(1.055f * std::pow(x, 0.41666666f) - 0.055f, 12.92f * std::min(x, 0.0031308f));
}

float DecodeSrgb(float v) {
  if (double(v) > 0.04045) return std::pow(v * 0.94786733f + 0.052132703f, 2.4f);
  return v * 0.07739938f;
}

// The index is twice the table row: 6500 K gives 2 * 55 = 110. NaN must be replaced before the
// clamp, which would let it through to the integer cast.
int32_t ColorTemperatureIndex(float kelvin) {
  if (std::isnan(kelvin)) kelvin = 6500.0f;
  kelvin = std::clamp(kelvin, 1000.0f, 40000.0f);
  return 2 * int32_t(std::round((kelvin - 1000.0f) * 0.01f));
}

void ColorTemperatureToRgb(int32_t index, float& r, float& g, float& b) {
  const int32_t row = std::clamp(index, 0, 2 * (kColorTemperatureRows - 1)) / 2;
  r = DecodeSrgb(g_aColorTemperatureTable[row][0]);
  g = DecodeSrgb(g_aColorTemperatureTable[row][1]);
  b = DecodeSrgb(g_aColorTemperatureTable[row][2]);
}

// Matches the red to blue ratio alone, so brightness and green have no say. Row 55 reads back as
// 1000 + 50 * 110 = 6500 K.
float RgbToColorTemperature(const RgbTriple& rgb) {
  if (!(rgb[2] > 0.000001f)) return 2000.0f;
  const float ratio = EncodeSrgb(rgb[0]) / EncodeSrgb(rgb[2]);
  // Rows from 2000 K up; the first row is the starting candidate, and only a
  // strictly smaller distance replaces the best, so ties keep the lower temperature.
  constexpr int kFirstRow = 10;
  int best = kFirstRow;
  float best_distance =
      std::fabs(g_aColorTemperatureTable[kFirstRow][0] / g_aColorTemperatureTable[kFirstRow][2] - ratio);
  for (int row = kFirstRow + 1; row < kColorTemperatureRows; ++row) {
    const float distance = std::fabs(g_aColorTemperatureTable[row][0] / g_aColorTemperatureTable[row][2] - ratio);
    if (distance < best_distance) {
      best_distance = distance;
      best = row;
    }
  }
  return 1000.0f + 50.0f * float(2 * best);
}

namespace {

// Wraps t by one turn at most, then ramps from p to q over the first sixth, holds q until one half
// and falls back to p at two thirds.
float HueChannel(float p, float q, float t) {
  if (t < 0.0f) {
    t += 1.0f;
  } else if (t > 1.0f) {
    t -= 1.0f;
  }
  if (6.0 * double(t) < 1.0) return p + (q - p) * t * 6.0f;
  if (2.0 * double(t) < 1.0) return q;
  if (3.0 * double(t) < 2.0) return p + (q - p) * (0.6666667f - t) * 6.0f;
  return p;
}

void HslChannels(float h_sextants, float p, float q, float& r, float& g, float& b) {
  const float h = h_sextants * 0.16666667f;
  r = HueChannel(p, q, h + 0.33333334f);
  g = HueChannel(p, q, h);
  b = HueChannel(p, q, h - 0.33333334f);
}

}  // namespace

void HslToRgb(const HueTriple& hsl, float& r, float& g, float& b) {
  const float s = hsl[1], l = hsl[2];
  if (!(l > 0.0f)) {
    r = g = b = 0.0f;
    return;
  }
  const float q = l < 0.5f ? (s + 1.0f) * l : l + s - l * s;
  const float p = 2.0f * l - q;
  HslChannels(hsl[0], p, q, r, g, b);
}

// Keeps the dark-half formula at every lightness, so channels can exceed 1: s = 1, l = 0.75 gives
// q = 1.5, where HslToRgb gives 1.
void HslToRgbUniform(const HueTriple& hsl, float& r, float& g, float& b) {
  const float s = hsl[1], l = hsl[2];
  if (!(l > 0.0f)) {
    r = g = b = 0.0f;
    return;
  }
  const float q = (s + 1.0f) * l;
  const float p = 2.0f * l - q;
  HslChannels(hsl[0], p, q, r, g, b);
}

RgbTriple HsvToRgb(const HueTriple& hsv) {
  float h = hsv[0];
  const float s = hsv[1], v = hsv[2];
  if (!(h >= 0.0f)) h += 6.0f;
  const double sector = std::fmod(std::floor(double(h)), 6.0);
  if (!(sector >= 0.0 && sector <= 5.0)) return {1.0f, 0.0f, 0.0f};  // NaN or a hue below -6
  const int i = int(sector);
  const float f = h - float(i);
  const float p = (1.0f - s) * v;
  const float q = (1.0f - f * s) * v;
  const float t = (1.0f - (1.0f - f) * s) * v;
  switch (i) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

ToneCurve MakeDefaultToneCurve() {
  auto curve = std::make_shared<std::vector<CurvePoint>>();
  curve->reserve(5);
  curve->push_back({0.0f, 0.0f});
  curve->push_back({0.25f, 0.2225f});
  curve->push_back({0.5f, 0.5f});
  curve->push_back({0.75f, 0.7775f});
  curve->push_back({1.0f, 1.0f});
  return curve;
}

void HoldCurveWithinToneRanges(std::vector<CurvePoint>& p) {
  if (p.size() != 5) return;
  // The same expressions as the sliders' curve, at the sliders' two ends.
  auto hold = [](float v, float a, float b) { return std::clamp(v, std::min(a, b), std::max(a, b)); };
  const float middle = 0.5f;
  // The middle point is held first because the limits of both its neighbours are measured from its
  // final height.
  p[2].y = hold(p[2].y, middle - kMidtoneGain, middle + kMidtoneGain);
  p[1].y = hold(p[1].y, p[2].y - (p[2].y - p[0].y) * (0.5f - kShadowHighlightGain),
                p[2].y - (p[2].y - p[0].y) * (0.5f + kShadowHighlightGain));
  p[3].y = hold(p[3].y, p[2].y - (p[2].y - p[4].y) * (0.5f - kShadowHighlightGain),
                p[2].y - (p[2].y - p[4].y) * (0.5f + kShadowHighlightGain));
}

CurveTangent ToneCurveTangent(ToneCurve curve, int i) {
  HALVEX_REQUIRE(curve && curve->size() == 5, "a tone curve has five points");
  HALVEX_REQUIRE(i >= 0 && i <= 4, "tone curve point index");
  const std::vector<CurvePoint>& pt = *curve;
  const float k = 1.0f / g_fToneCurveScale;
  if (i >= 1 && i <= 3) {
    return {(pt[i + 1].x - pt[i - 1].x) * 0.5f, (pt[i + 1].y - pt[i - 1].y) * 0.5f};
  }
  // The share of the end half's rise that lies next to the middle; one half gives a 45 degree
  // tangent. The default curve has 0.2775 / 0.5 = 0.555, which turns it by 11.25 degrees towards
  // the horizontal.
  const float r = i == 0 ? (pt[2].y - pt[1].y) / (pt[2].y - pt[0].y) : (pt[2].y - pt[3].y) / (pt[2].y - pt[4].y);
  const float a = (r - 0.5f) * k * 0.7853982f;
  const float sa = std::sin(a), ca = std::cos(a);
  return {0.25f * (sa + ca), 0.25f * (ca - sa)};
}

}  // namespace halvex
