// The ranges of the values that are not rows of the adjustments' list
// (adjustments.h holds theirs): the side panel's sliders move within them,
// and a value read from a sidecar is held within them, so that a file can
// ask for nothing the panel could not.
#pragma once

#include "rawconverterlib/settings/adjustments.h"

namespace halvex {

inline constexpr SettingRange kColorBandRange{-1.0f, 1.0f, 0.0f};
// Shadows, midtones and highlights of the tone curve.
inline constexpr SettingRange kToneRange{-1.0f, 1.0f, 0.0f};

// Kelvin at the temperature slider's two ends.
inline constexpr float kSliderTemperatureMinimum = 3010.0f;
inline constexpr float kSliderTemperatureMaximum = 40000.0f;

// Stars of the rating.
inline constexpr int kRatingMaximum = 5;

}  // namespace halvex
