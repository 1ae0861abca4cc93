// The ranges of the adjustments: the side panel's sliders move within them,
// and a value read from a sidecar is held within them, so that a file can
// ask for nothing the panel could not.
#pragma once

namespace halvex {

struct SettingRange {
  float minimum;
  float maximum;
  float initial;
};

inline constexpr SettingRange kBrightnessRange{-4.0f, 4.0f, 0.0f};  // EV
inline constexpr SettingRange kContrastRange{-1.0f, 1.0f, 0.0f};
inline constexpr SettingRange kRecoveryRange{0.0f, 1.0f, 0.25f};
inline constexpr SettingRange kBlacksRange{0.0f, 0.1f, 0.01f};
inline constexpr SettingRange kFillLightRange{0.0f, 1.0f, 0.0f};
inline constexpr SettingRange kSharpenRange{0.0f, 1.0f, 0.2f};
inline constexpr SettingRange kTintRange{-1.0f, 1.0f, 0.0f};
inline constexpr SettingRange kHueRange{-3.0f, 3.0f, 0.0f};
inline constexpr SettingRange kSaturationRange{0.0f, 2.0f, 1.0f};
inline constexpr SettingRange kVibranceRange{-1.0f, 1.0f, 0.0f};
inline constexpr SettingRange kColorBandRange{-1.0f, 1.0f, 0.0f};
inline constexpr SettingRange kSplitToneBalanceRange{0.0f, 1.0f, 0.5f};
inline constexpr SettingRange kSplitToneSaturationRange{0.0f, 1.0f, 0.0f};
inline constexpr SettingRange kSplitToneHueRange{0.0f, 6.0f, 0.0f};
inline constexpr SettingRange kAberrationRange{-1.0f, 1.0f, 0.0f};
inline constexpr SettingRange kNoiseFilterRange{0.0f, 1.0f, 0.0f};
// Shadows, midtones and highlights of the tone curve.
inline constexpr SettingRange kToneRange{-1.0f, 1.0f, 0.0f};
// No slider shows the gamma correction; it keeps to the others' span.
inline constexpr SettingRange kGammaCorrectionRange{-1.0f, 1.0f, 0.0f};

// Kelvin at the temperature slider's two ends.
inline constexpr float kSliderTemperatureMinimum = 3010.0f;
inline constexpr float kSliderTemperatureMaximum = 40000.0f;

// Stars of the rating.
inline constexpr int kRatingMaximum = 5;

}  // namespace halvex
