// The slider rows' side of the typed-value popups: which controller setting
// each row sets and what the slider shows afterwards.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <wx/app.h>

#include "controls/gl_slider.h"
#include "controls/tone_curve_control.h"
#include "raw_converter/side_panel/adjustment_sliders.h"
#include "raw_converter/side_panel/typed_value_popup.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"

namespace halvex {

namespace {

// The field opens inside the slider's range even when m_value lies outside it. The minimum is
// applied last, so it wins if the two ends cross.
float Clamped(const GLSlider* slider) {
  return std::max(std::min(slider->m_value, slider->m_maximum), slider->m_minimum);
}

// The popup opens once the toolkit has let go of the mouse: its own grab
// then works and a click outside closes it.
void Queue(std::function<void()> work) {
  // CallAfter returns before the work runs, so the work must hold copies and not refer to the
  // caller's locals. Without an application object it runs at once, inside this call.
  if (wxTheApp != nullptr) {
    wxTheApp->CallAfter(std::move(work));
  } else {
    work();
  }
}

void PromptRow(GLSlider* slider, float top) {
  if (slider == g_pTemperatureSlider) {
    const float shown = ShownKelvin(slider->m_value);
    // The field works in kelvin, so the slider's ends go through the same curve as its value:
    // positions 0 and 1 would give 3010 and 40000.
    const float low = 36990 * slider->m_minimum * slider->m_minimum + 3010;
    const float high = 36990 * slider->m_maximum * slider->m_maximum + 3010;
    // Escape or a text that is no number leaves the temperature as it was,
    // not at the rounded value the field showed.
    if (const auto kelvin = PromptSliderValue(top, shown, low, high)) ApplyTypedKelvin(*kelvin);
    return;
  }
  if (const auto t = PromptSliderValue(top, Clamped(slider), slider->m_minimum, slider->m_maximum)) {
    ApplyTypedValue(slider, *t);
  }
}

void OnTypedValueRow(void* context, GLControl* hotspot) {
  auto* slider = static_cast<GLSlider*>(context);
  // The height is read during the click; the queued work keeps just this number and the slider
  // pointer, so the slider must still exist when it runs.
  const float top = hotspot->GetTop();
  Queue([slider, top] { PromptRow(slider, top); });
}

void PromptBandRow(int page, int band, float top) {
  GLParameterSlider** sliders = page == 0   ? g_pHueBandSliders
                                : page == 1 ? g_pSaturationBandSliders
                                            : g_pLuminanceBandSliders;
  GLSlider* slider = sliders[band];
  if (const auto t = PromptSliderValue(top, Clamped(slider), slider->m_minimum, slider->m_maximum)) {
    ApplyTypedBandValue(page, band, *t);
  }
}

// Context: page * 16 + band + 1.
void OnTypedBandRow(void* context, GLControl* hotspot) {
  // Context 36 gives key 35, which splits into page 2 (35 / 16) and band 3 (35 % 16).
  const int key = static_cast<int>(reinterpret_cast<intptr_t>(context)) - 1;
  const float top = hotspot->GetTop();
  Queue([key, top] { PromptBandRow(key / kBandSliderCount, key % kBandSliderCount, top); });
}

}  // namespace

float ShownKelvin(float sliderValue) {
  const float v = std::clamp(sliderValue, g_pTemperatureSlider ? g_pTemperatureSlider->m_minimum : 0.f,
                             g_pTemperatureSlider ? g_pTemperatureSlider->m_maximum : 1.f);
  // Rounds to whole hundreds: position 0.5 gives 92.475 + 30.1 = 122.575, shown as 12300, where
  // the exact curve gives 12257.5.
  return std::roundf(369.9f * v * v + 30.1f) * 100;
}

GLCallback TypedValueCallback(GLSlider* slider) { return {slider, &OnTypedValueRow}; }

GLCallback BandTypedValueCallback(int page, int band) {
  // Offset by one so that band 0 of page 0 still counts as a set callback.
  return {reinterpret_cast<void*>(static_cast<intptr_t>(page * kBandSliderCount + band + 1)), &OnTypedBandRow};
}

// Here t is in the slider's own units, so for the temperature row it is a position, turned into
// kelvin first. The controller must exist whichever slider is passed.
void ApplyTypedValue(GLSlider* slider, float t) {
  RenderController& c = *g_pRenderController;
  if (slider == g_pTemperatureSlider) {
    ApplyTypedKelvin(TemperatureFromSliderPosition(t));
    return;
  }
  if (slider == g_pShadowsSlider || slider == g_pMidtonesSlider || slider == g_pHighlightsSlider) {
    // The tone sliders act through the curve control, which takes the one changed value and then
    // pushes its curve. Nothing is read back, so the slider keeps t exactly.
    slider->m_value = t;
    if (g_pToneCurveControl != nullptr) {
      if (slider == g_pShadowsSlider) g_pToneCurveControl->m_shadows = t;
      if (slider == g_pMidtonesSlider) g_pToneCurveControl->m_midtones = t;
      if (slider == g_pHighlightsSlider) g_pToneCurveControl->m_highlights = t;
      g_pToneCurveControl->PushCurveToEngine();
    }
    return;
  }
  for (const AdjustmentRow& row : kAdjustments) {
    if (SliderOf(row.id) != slider) continue;
    c.SetAdjustment(row.id, t);
    // Read back so that the slider shows what the controller holds, should that differ from t.
    slider->m_value = c.GetAdjustment(row.id);
    return;
  }
}

void ApplyTypedKelvin(float kelvin) {
  g_pRenderController->SetTemperature(kelvin);
  // Inverts the kelvin curve, 2.7034333e-5 being 1 / 36990: 12300 gives the root of about 0.2511,
  // near 0.501. The max keeps a temperature below 3010 from putting a negative number under the
  // root.
  g_pTemperatureSlider->m_value =
      std::sqrt(std::max(0.0f, (g_pRenderController->GetTemperature() - 3010) * 2.7034333e-5f));
}

void ApplyTypedBandValue(int page, int band, float t) {
  if (page < 0 || page > 2 || band < 0 || band >= kBandSliderCount) return;
  GLParameterSlider** sliders = page == 0   ? g_pHueBandSliders
                                : page == 1 ? g_pSaturationBandSliders
                                            : g_pLuminanceBandSliders;
  auto values = std::make_shared<std::vector<float>>(kBandSliderCount);
  // The setters take a whole page of bands, so the other 15 go along at their sliders' clamped
  // values; left out, they would be sent as zero.
  for (int j = 0; j < kBandSliderCount; ++j) (*values)[j] = j == band ? t : Clamped(sliders[j]);
  if (page == 0) SetColorBandArray1(nullptr, values);
  if (page == 1) SetColorBandArray2(nullptr, values);
  if (page == 2) SetColorBandArray3(nullptr, values);
  sliders[band]->m_value = t;
}

}  // namespace halvex
