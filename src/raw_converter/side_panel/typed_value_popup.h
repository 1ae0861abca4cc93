// The typed-value popups behind the side panel's slider rows: a small text
// field near the panel's value column that takes a number for the row.
#pragma once

#include <optional>
#include <string>

#include "controls/gl_control.h"

namespace halvex {

class GLSlider;

// The number a typed text stands for: a sign, digits and at most one decimal
// mark, a comma or a point as the photographer types it, with spaces around
// it. None for anything else: an empty or partial entry (a lone sign or
// mark), letters, "NaN", an exponent.
std::optional<double> ReadTypedNumber(const std::string& text);

// Runs the popup modally at the clicked row's height: the accepted value
// clamped to [minimum, maximum]; none when the popup was cancelled or its
// text is no number, and the row then keeps its value.
std::optional<float> PromptSliderValue(float top, float value, float minimum, float maximum);

// Ends an open field as Escape does (the row keeps its value); false when
// none is open. The main window's close runs it first.
bool CloseOpenTypedValueField();

// The accepted text as a value clamped into range; none when it is no number.
std::optional<float> TypedTextValue(const std::string& text, float minimum, float maximum);
// The text the field opens with (general format, 6 significant digits).
std::string TypedFieldText(float value);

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
