// Small colour computations shared by the colour processor, the table build,
// the engine and the tone-curve control: the sRGB transfer curve, colour
// temperature to and from an RGB white, hue-based colour models and the
// five-point tone curve. All are pure functions over constant data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvex {

// R, G, B.
using RgbTriple = std::array<float, 3>;
// Hue in sextants (0 <= H < 6; 0 red, 2 green, 4 blue), saturation 0..1,
// and lightness (HSL) or value (HSV).
using HueTriple = std::array<float, 3>;

// ---- sRGB transfer curve ----
float EncodeSrgb(float x);
float DecodeSrgb(float v);

// ---- colour temperature ----
// One row per 100 K from 1000 K to 40000 K; each row holds two triplets, of
// which only the first (the sRGB-encoded black-body white, largest component
// 1) is read. Triplet index i addresses the i-th group of three floats.
inline constexpr int kColorTemperatureRows = 391;
extern const float g_aColorTemperatureTable[kColorTemperatureRows][6];

// Triplet index of the row nearest to a temperature: 2 x round((K - 1000) / 100),
// halves away from zero. Temperatures outside the table (old sidecars) are
// held at its ends, 1000 K and 40000 K; a value that is not a number gives 6500 K.
int32_t ColorTemperatureIndex(float kelvin);
// Linear sRGB white of a triplet index. An index outside the table or odd is
// brought to the nearest even index inside it.
void ColorTemperatureToRgb(int32_t index, float& r, float& g, float& b);
// Temperature (2000 K to 40000 K, steps of 100 K) whose white has the R/B
// ratio nearest to that of the given linear white; G is not used.
float RgbToColorTemperature(const RgbTriple& rgb);

// ---- hue-based colour models ----
void HslToRgb(const HueTriple& hsl, float& r, float& g, float& b);
// As HslToRgb, but q = (S + 1) x L at every lightness, so that a colour taken
// apart as L = (max + min) / 2, S = (max - min) / (max + min) comes back whole.
void HslToRgbUniform(const HueTriple& hsl, float& r, float& g, float& b);
RgbTriple HsvToRgb(const HueTriple& hsv);

// ---- tone curve ----
struct CurvePoint {
  float x;
  float y;
};
struct CurveTangent {
  float dx;
  float dy;
};
using ToneCurve = std::shared_ptr<std::vector<CurvePoint>>;

// Scale between the shadows and highlights handles and the second and fourth
// curve points.
extern const float g_fToneCurveScale;

// (0, 0), (0.25, 0.2225), (0.5, 0.5), (0.75, 0.7775), (1, 1).
ToneCurve MakeDefaultToneCurve();

// Curve gains of the shadows, midtones and highlights sliders (-1..1) on
// the heights of points 1, 2 and 3; the side panel divides by the same
// numbers when it reads a curve back into them.
inline constexpr float kMidtoneGain = 0.4f;
inline constexpr float kShadowHighlightGain = 0.22f;
// Holds the heights of points 1, 2 and 3 of a five-point curve where the
// three sliders can put them (a curve read from a file may ask for more).
void HoldCurveWithinToneRanges(std::vector<CurvePoint>& curve);
// Tangent at point i (0..4) of a five-point curve, for the cubic Hermite
// segments that join the points.
CurveTangent ToneCurveTangent(ToneCurve curve, int i);

}  // namespace halvex
