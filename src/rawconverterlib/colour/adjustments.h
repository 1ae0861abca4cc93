// The slider adjustments of a picture, each declared once. A row names the
// adjustment (its controller's and engine's accessors are Set<Name> and
// Get<Name>), its member in the settings, its sidecar key, its range and
// default, how the colour processor holds it, the change it raises in the
// controller, and its slider: label, page step, kind, section and place.
// The settings' members, copy and reset, the colour processor's named
// values, the sidecar's range check, the controller's and the engine's
// accessors, and the side panel's sliders, their sync and typed values are
// all expanded from these lists or loop over kAdjustments.
//
// Adding an adjustment: a row here, and its maths where the picture is made
// (the colour processor's table build for a colour-table row, the engine for
// the others). The temperature (a white in the sidecar, a position on its
// slider), the grayscale toggle, the tone curve and the colour bands are not
// rows: each has its own form.
#pragma once

#include <cmath>
#include <cstddef>

namespace halvex {

// Row columns:
// X(Name, member, key, minimum, maximum, initial, beyond, scale, change, label, pageStep, slider, section, top)
// and for an engine row two more: X(..., top, engineMember, place)
//   beyond:   what a sidecar value beyond the range reads as: kHeldAtTheEnd, or
//             kReadAsInitial (an engine row's value a sidecar lacks reads as
//             the initial too)
//   scale:    kLinear, or kPowerOfTwo where the colour processor holds 2^value
//             (and the sidecar stores that factor)
//   change:   the controller's change flag (render_controller.h)
//   pageStep: 0 keeps the slider's own
//   top:      the row's top in its section at scale 1
//   engineMember: the engine's own member for the value
//   place:    where among the sidecar's other values it is written (SidecarPlace)

// The colour table's adjustments: the colour processor's named values. In the
// order of their keys, which is the order a new sidecar lists them in.
// clang-format off
#define HALVEX_COLOR_ADJUSTMENTS(X)                                           \
  X(Brightness,             m_brightness,             "Brightness",           \
    -4.0f, 4.0f, 0.0f,  kHeldAtTheEnd,  kPowerOfTwo, kChangeColor,            \
    "Brightness",  0.0f,  kPlainSlider,    kExposure,         40)             \
  X(Tint,                   m_tint,                   "Tint",                 \
    -1.0f, 1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Tint",        0.0f,  kAsShotSlider,   kColors,           87)             \
  X(Contrast,               m_contrast,               "Contrast",             \
    -1.0f, 1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Contrast",    0.0f,  kPlainSlider,    kExposure,         60)             \
  X(Recovery,               m_recovery,               "Recovery",             \
    0.0f,  1.0f, 0.25f, kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Recovery",    0.1f,  kPlainSlider,    kExposure,         80)             \
  X(GammaCorrection,        m_gammaCorrection,        "GammaCorrection",      \
    -1.0f, 1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "",            0.0f,  kNoSlider,       kNoSection,        0)              \
  X(FillLight,              m_fillLight,              "FillLight",            \
    0.0f,  1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Fill Light",  0.0f,  kPlainSlider,    kExposure,         120)            \
  X(Blacks,                 m_blacks,                 "Blacks",               \
    0.0f,  0.1f, 0.01f, kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Blacks",      0.01f, kPlainSlider,    kExposure,         100)            \
  X(Hue,                    m_hue,                    "Hue",                  \
    -3.0f, 3.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Hue",         0.0f,  kHueSlider,      kColors,           107)            \
  X(Saturation,             m_saturation,             "Saturation",           \
    0.0f,  2.0f, 1.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Saturation",  0.0f,  kPlainSlider,    kColors,           127)            \
  X(Vibrance,               m_vibrance,               "Vibrance",             \
    -1.0f, 1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Vibrance",    0.0f,  kPlainSlider,    kColors,           147)            \
  X(SplitToneBalance,       m_splitToneBalance,       "SplitToneBalance",     \
    0.0f,  1.0f, 0.5f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Balance",     0.0f,  kPlainSlider,    kSplitTone,        110)            \
  X(SplitToneSaturation1,   m_splitToneSaturation1,   "SplitToneSaturation1", \
    0.0f,  1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Saturation",  0.0f,  kPlainSlider,    kSplitTone,        80)             \
  X(SplitToneSaturation2,   m_splitToneSaturation2,   "SplitToneSaturation2", \
    0.0f,  1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Saturation",  0.0f,  kPlainSlider,    kSplitToneShadows, 180)            \
  X(SplitToneHue1,          m_splitToneHue1,          "SplitToneHue1",        \
    0.0f,  6.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Hue",         0.0f,  kFixedHueSlider, kSplitTone,        60)             \
  X(SplitToneHue2,          m_splitToneHue2,          "SplitToneHue2",        \
    0.0f,  6.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeColor,            \
    "Hue",         0.0f,  kFixedHueSlider, kSplitToneShadows, 160)

// The engine's adjustments outside the colour table.
#define HALVEX_ENGINE_ADJUSTMENTS(X)                                            \
  X(Sharpen,                m_sharpen,                "Sharpen",                \
    0.0f,  1.0f, 0.2f,  kHeldAtTheEnd,  kLinear,     kChangeSharpen,            \
    "Sharpen",     0.0f,  kPlainSlider,    kSharpness,        40,               \
    m_sharpen,          kAfterGrayscale)                                        \
  X(NoiseFilterLuminance,   m_noiseFilterLuminance,   "NoiseFilterLuminance",   \
    0.0f,  1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeNoise,              \
    "Filter",      0.0f,  kPlainSlider,    kNoise,            40,               \
    m_noiseLuminance,   kAfterTemperature)                                      \
  X(NoiseFilterChrominance, m_noiseFilterChrominance, "NoiseFilterChrominance", \
    0.0f,  1.0f, 0.0f,  kHeldAtTheEnd,  kLinear,     kChangeNoise,              \
    "Chrominance", 0.0f,  kPlainSlider,    kNoSection,        0,                \
    m_noiseChrominance, kAfterTemperature)                                      \
  X(CARG,                   m_caRG,                   "CARG",                   \
    -1.0f, 1.0f, 0.0f,  kReadAsInitial, kLinear,     kChangeAberration,         \
    "R / G",       0.0f,  kPlainSlider,    kAberration,       40,               \
    m_caRedGreen,       kAfterBands)                                            \
  X(CAGB,                   m_caGB,                   "CAGB",                   \
    -1.0f, 1.0f, 0.0f,  kReadAsInitial, kLinear,     kChangeAberration,         \
    "G / B",       0.0f,  kPlainSlider,    kAberration,       60,               \
    m_caGreenBlue,      kAfterBands)
// clang-format on

#define HALVEX_ADJUSTMENTS(X) HALVEX_COLOR_ADJUSTMENTS(X) HALVEX_ENGINE_ADJUSTMENTS(X)

// The rows by name: Adjustment::kVibrance.
enum class Adjustment : int {
#define HALVEX_ADJUSTMENT_ENUMERATOR(Name, ...) k##Name,
  HALVEX_ADJUSTMENTS(HALVEX_ADJUSTMENT_ENUMERATOR)
#undef HALVEX_ADJUSTMENT_ENUMERATOR
};

enum class AdjustmentBeyond { kHeldAtTheEnd, kReadAsInitial };

// Where an engine row's value sits among the sidecar's other values: after
// the grayscale toggle, after the temperature's white, or after the colour
// bands. A new sidecar lists them so, and the read keeps the order older
// files were read in (a value that is not a number ends the read there).
enum class SidecarPlace { kAfterGrayscale, kAfterTemperature, kAfterBands };

// An engine row's columns that its own code wants: Y(Name, member, key,
// initial, change, engineMember, place). Use as
// HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_COLUMNS_OF_Y) after defining
// HALVEX_ENGINE_COLUMNS_OF_Y(...) as HALVEX_ENGINE_COLUMNS(Y, __VA_ARGS__).
#define HALVEX_ENGINE_COLUMNS(Y, Name, member, key, minimum, maximum, initial, beyond, scale, change, label, pageStep, \
                              slider, section, top, engineMember, place)                                               \
  Y(Name, member, key, initial, change, engineMember, SidecarPlace::place)
enum class AdjustmentScale { kLinear, kPowerOfTwo };

enum class AdjustmentSlider {
  kNoSlider,
  kPlainSlider,
  kAsShotSlider,    // its reset goes back to the value the picture was shot with (the tint)
  kHueSlider,       // a hue slider whose gradient is shifted to the picture's hues
  kFixedHueSlider,  // a hue slider without reset
};

// The side panel's sections, in their order.
enum class AdjustmentSection {
  kNoSection,
  kExposure,
  kColors,
  kSplitTone,
  kSplitToneShadows,  // below the split tone's "Shadows" label
  kSharpness,
  kNoise,
  kAberration,
};

struct SettingRange {
  float minimum;
  float maximum;
  float initial;
};

struct AdjustmentRow {
  Adjustment id;
  const char* key;
  SettingRange range;
  AdjustmentBeyond beyond;
  AdjustmentScale scale;
  // One of the colour processor's named values.
  bool colorTable;
  const char* label;
  float pageStep;
  AdjustmentSlider slider;
  AdjustmentSection section;
  float top;
};

#define HALVEX_ADJUSTMENT_ROW(colorTable, Name, member, key, minimum, maximum, initial, beyond, scale, change, label, \
                              pageStep, slider, section, top, ...)                                                    \
  {Adjustment::k##Name,                                                                                               \
   key,                                                                                                               \
   {minimum, maximum, initial},                                                                                       \
   AdjustmentBeyond::beyond,                                                                                          \
   AdjustmentScale::scale,                                                                                            \
   colorTable,                                                                                                        \
   label,                                                                                                             \
   pageStep,                                                                                                          \
   AdjustmentSlider::slider,                                                                                          \
   AdjustmentSection::section,                                                                                        \
   top},
#define HALVEX_COLOR_ROW(...) HALVEX_ADJUSTMENT_ROW(true, __VA_ARGS__)
#define HALVEX_ENGINE_ROW(...) HALVEX_ADJUSTMENT_ROW(false, __VA_ARGS__)
inline constexpr AdjustmentRow kAdjustments[] = {HALVEX_COLOR_ADJUSTMENTS(HALVEX_COLOR_ROW)
                                                     HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)};
#undef HALVEX_ENGINE_ROW
#undef HALVEX_COLOR_ROW
#undef HALVEX_ADJUSTMENT_ROW

inline constexpr int kAdjustmentCount = int(sizeof kAdjustments / sizeof kAdjustments[0]);

constexpr const AdjustmentRow& RowOf(Adjustment id) { return kAdjustments[size_t(id)]; }

static_assert([] {
  for (int i = 0; i < kAdjustmentCount; ++i)
    if (int(kAdjustments[i].id) != i) return false;
  return true;
}());

// The value the colour processor holds for a setting's value, and back.
inline float ProcessorValue(AdjustmentScale scale, float value) {
  return scale == AdjustmentScale::kPowerOfTwo ? std::pow(2.0f, value) : value;
}
inline float SettingValue(AdjustmentScale scale, float held) {
  return scale == AdjustmentScale::kPowerOfTwo ? std::log2(held) : held;
}

// The number of the colour processor's named values (the first rows).
inline constexpr int kColorAdjustmentCount = [] {
  int n = 0;
  for (const AdjustmentRow& row : kAdjustments) n += row.colorTable ? 1 : 0;
  return n;
}();

}  // namespace halvex
