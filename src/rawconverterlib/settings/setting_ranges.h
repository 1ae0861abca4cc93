// The ranges of the values that are not rows of the adjustments' list
// (adjustments.h holds theirs): the side panel's sliders move within them,
// and a value read from a sidecar is held within them, so that a file can
// ask for nothing the panel could not.
#pragma once

#include <cmath>

#include "rawconverterlib/colour/adjustments.h"

namespace halvex {

inline constexpr SettingRange kColorBandRange{-1.0f, 1.0f, 0.0f};
// Shadows, midtones and highlights of the tone curve.
inline constexpr SettingRange kToneRange{-1.0f, 1.0f, 0.0f};

// Kelvin at the temperature slider's two ends.
inline constexpr float kSliderTemperatureMinimum = 3010.0f;
inline constexpr float kSliderTemperatureMaximum = 40000.0f;

// Stars of the rating.
inline constexpr int kRatingMaximum = 5;

// A quarter turn in radians, as the turn buttons set it (pi / 2 in single
// precision), and how near a multiple of it an angle is that multiple.
inline constexpr double kQuarterTurn = 1.5707963705062866;
inline constexpr double kQuarterTurnTolerance = 1e-4;

// A picture's turn as its remainder of a full turn, from 0 up to 2 pi: four
// quarter turns are no turn. An angle within the tolerance of a multiple of
// a quarter turn (as a sidecar's six decimals give it) is that quarter turn
// exactly, so that it is turned as the buttons turn it, never resampled.
inline float TurnWithinFullTurn(double angle) {
  if (!std::isfinite(angle)) return 0.0f;
  const double quarters = angle / kQuarterTurn;
  const double nearest = std::nearbyint(quarters);
  if (std::fabs(quarters - nearest) * kQuarterTurn < kQuarterTurnTolerance) {
    const double k = std::fmod(nearest, 4.0);
    return float((k < 0 ? k + 4.0 : k) * kQuarterTurn);
  }
  double r = std::fmod(angle, 2.0 * M_PI);
  if (r < 0) r += 2.0 * M_PI;
  return float(r);
}

}  // namespace halvex
