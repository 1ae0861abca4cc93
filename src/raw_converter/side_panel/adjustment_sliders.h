// The adjustment sliders of the side panel and their bindings to the
// engine's controller.
#pragma once

#include <wx/string.h>

namespace halvex {

class ToneCurveControl;

// The side panel's tone-curve control, whose values the tone sliders set;
// null until the side panel exists.
extern ToneCurveControl* g_pToneCurveControl;

// Creates every slider with its range, default and callbacks, in the order
// of the side panel's table. Needs g_pRenderController.
void CreateAdjustmentSliders();

// Points the tone-curve and band hand-over at the controller.
void ConnectCurveHandOver();

// The temperature slider's position and its kelvin value.
float TemperatureFromSliderPosition(float position);
float SliderPositionFromTemperature(float kelvin);

// Label of a colour-band slider: the band's wave frequency in THz.
wxString ColorBandLabel(int band);

}  // namespace halvex
