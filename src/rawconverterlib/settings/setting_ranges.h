// The ranges of the values that are not rows of the adjustments' list
// (adjustments.h holds theirs): the side panel's sliders move within them,
// and a value read from a sidecar is held within them, so that a file can
// ask for nothing the panel could not.
#pragma once

#include "rawconverterlib/settings/adjustments.h"

namespace halvex {

// The sidecar's names for the rows' ranges.
inline constexpr SettingRange kBrightnessRange = RowOf(Adjustment::kBrightness).range;  // EV
inline constexpr SettingRange kContrastRange = RowOf(Adjustment::kContrast).range;
inline constexpr SettingRange kRecoveryRange = RowOf(Adjustment::kRecovery).range;
inline constexpr SettingRange kBlacksRange = RowOf(Adjustment::kBlacks).range;
inline constexpr SettingRange kFillLightRange = RowOf(Adjustment::kFillLight).range;
inline constexpr SettingRange kSharpenRange = RowOf(Adjustment::kSharpen).range;
inline constexpr SettingRange kTintRange = RowOf(Adjustment::kTint).range;
inline constexpr SettingRange kHueRange = RowOf(Adjustment::kHue).range;
inline constexpr SettingRange kSaturationRange = RowOf(Adjustment::kSaturation).range;
inline constexpr SettingRange kVibranceRange = RowOf(Adjustment::kVibrance).range;
inline constexpr SettingRange kSplitToneBalanceRange = RowOf(Adjustment::kSplitToneBalance).range;
inline constexpr SettingRange kSplitToneSaturationRange = RowOf(Adjustment::kSplitToneSaturation1).range;
inline constexpr SettingRange kSplitToneHueRange = RowOf(Adjustment::kSplitToneHue1).range;
inline constexpr SettingRange kAberrationRange = RowOf(Adjustment::kCARG).range;
inline constexpr SettingRange kNoiseFilterRange = RowOf(Adjustment::kNoiseFilterLuminance).range;
inline constexpr SettingRange kGammaCorrectionRange = RowOf(Adjustment::kGammaCorrection).range;

inline constexpr SettingRange kColorBandRange{-1.0f, 1.0f, 0.0f};
// Shadows, midtones and highlights of the tone curve.
inline constexpr SettingRange kToneRange{-1.0f, 1.0f, 0.0f};

// Kelvin at the temperature slider's two ends.
inline constexpr float kSliderTemperatureMinimum = 3010.0f;
inline constexpr float kSliderTemperatureMaximum = 40000.0f;

// Stars of the rating.
inline constexpr int kRatingMaximum = 5;

}  // namespace halvex
