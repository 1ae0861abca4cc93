// The typed-value popups behind the side panel's slider rows: a small text
// field near the panel's value column that takes a number for the row.
#pragma once

#include <string>

#include "controls/gl_control.h"

namespace halvex {

class GLSlider;

// Input rules of the field (classic regular expressions).
extern const char* const kGeneralValuePattern;
extern const char* const kKelvinValuePattern;

// Runs the popup modally at the clicked row's height; the accepted value
// clamped to [minimum, maximum], or `value` when cancelled.
float PromptSliderValue(float top, float value, float minimum, float maximum, const char* pattern);

// The accepted text as a value: no number gives 0; clamped into range.
float TypedTextValue(const std::string& text, float minimum, float maximum);
// The text the field opens with (general format, 6 significant digits).
std::string TypedFieldText(float value);
// Whether the field's rules let `text` be typed (a prefix of a match too).
bool TypedTextAllowed(const char* pattern, const std::string& text);

// The temperature row's shown kelvin value for a slider position.
float ShownKelvin(float sliderValue);

// The click callback of a row's hot spot: the row is the slider's.
GLCallback TypedValueCallback(GLSlider* slider);
// The same for band `band` of page 0 (hue), 1 (saturation) or 2 (luminance).
GLCallback BandTypedValueCallback(int page, int band);

// The row's work once the popup has given t (tests drive it without Qt).
void ApplyTypedValue(GLSlider* slider, float t);
void ApplyTypedBandValue(int page, int band, float t);
void ApplyTypedKelvin(float kelvin);

}  // namespace halvex
