/*
 * Builds the adjustment, temperature, colour-band and tone sliders and ties them to the render
 * controller through callbacks. A change callback clamps the slider's value and passes it on, for
 * the tone sliders by way of the tone-curve control; a display callback supplies the number to
 * show. The callback context differs by kind: a table row, a small integer stored in the pointer,
 * the slider itself, or null. The sliders are kept in shared globals, which the band callback
 * reads back to collect a whole row.
 */
#include "raw_converter/side_panel/adjustment_sliders.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "controls/gl_slider.h"
#include "controls/tone_curve_control.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/colour/adjustments.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/opengl/gl_utilities.h"
#include "rawconverterlib/settings/setting_ranges.h"

namespace halvex {

ToneCurveControl* g_pToneCurveControl = nullptr;

namespace {

// Limits the value handed on without changing the slider: in a range of 0 to 1, a stored 1.2 is
// passed as 1.0.
float Clamped(const GLSlider* slider) {
  return std::min(std::max(slider->m_value, slider->m_minimum), slider->m_maximum);
}

// A row's slider: its context is the row.
void SetThroughController(void* context, GLControl* control) {
  const auto* row = static_cast<const AdjustmentRow*>(context);
  g_pRenderController->SetAdjustment(row->id, Clamped(static_cast<GLSlider*>(control)));
}

float ShowFromController(void* context) {
  const auto* row = static_cast<const AdjustmentRow*>(context);
  return g_pRenderController->GetAdjustment(row->id);
}

// Shows the controller's temperature, not the slider's own 0 to 1 position.
float ShowTemperature(void*) { return g_pRenderController->GetTemperature(); }

void SetTemperature(void*, GLControl* control) {
  g_pRenderController->SetTemperature(TemperatureFromSliderPosition(Clamped(static_cast<GLSlider*>(control))));
}

void ResetTemperature(void*, GLControl*) { g_pRenderController->ResetTemperatureToAsShot(); }
void ResetTint(void*, GLControl*) { g_pRenderController->ResetTintToAsShot(); }

float OwnValue(void* context) { return Clamped(static_cast<GLSlider*>(context)); }

// The three tone sliders move the curve's points and hand the curve over.
enum ToneSlider { kShadows, kMidtones, kHighlights };
// The context is the enum value itself, not an address, and must not be dereferenced. One field of
// the curve control changes, then the whole curve is pushed; without a curve control the move has
// no effect.
void SetTone(void* context, GLControl* control) {
  if (g_pToneCurveControl == nullptr) return;
  const float value = Clamped(static_cast<GLSlider*>(control));
  switch (static_cast<ToneSlider>(reinterpret_cast<intptr_t>(context))) {
    case kShadows:
      g_pToneCurveControl->m_shadows = value;
      break;
    case kMidtones:
      g_pToneCurveControl->m_midtones = value;
      break;
    case kHighlights:
      g_pToneCurveControl->m_highlights = value;
      break;
  }
  g_pToneCurveControl->PushCurveToEngine();
}

// A band slider hands its whole row, in band order.
void SetBandRow(void* context, GLControl*) {
  const int row = static_cast<int>(reinterpret_cast<intptr_t>(context));
  GLParameterSlider** sliders = row == 0   ? g_pHueBandSliders
                                : row == 1 ? g_pSaturationBandSliders
                                           : g_pLuminanceBandSliders;
  // A new vector for each change, so one handed over earlier is not altered by later moves. Every
  // slider of the row must already exist, as each is read here.
  auto values = std::make_shared<std::vector<float>>();
  for (int i = 0; i < kBandSliderCount; ++i) values->push_back(Clamped(sliders[i]));
  if (row == 0) g_pRenderController->SetColorBandArray1(values);
  if (row == 1) g_pRenderController->SetColorBandArray2(values);
  if (row == 2) g_pRenderController->SetColorBandArray3(values);
}

// The ranges are the engine's, which holds sidecar values within them too.
template <typename Slider>
Slider* MakeSlider(const char* label, const SettingRange& range) {
  Slider* slider = new Slider();
  slider->SetLabel(label);
  slider->m_minimum = range.minimum;
  slider->m_maximum = range.maximum;
  slider->m_value = range.initial;
  slider->SetDefaultValue(range.initial);
  return slider;
}

// Both hue kinds get the hue control, but only kHueSlider has the shifted gradient and a reset.
// The row's address becomes the callback context, so the row must outlive the slider.
GLParameterSlider* MakeRowSlider(const AdjustmentRow& row) {
  GLParameterSlider* slider = nullptr;
  if (row.slider == AdjustmentSlider::kHueSlider || row.slider == AdjustmentSlider::kFixedHueSlider) {
    auto* hue = MakeSlider<GLHueSlider>(row.label, row.range);
    hue->m_shiftedGradient = row.slider == AdjustmentSlider::kHueSlider;
    hue->m_resetEnabled = row.slider == AdjustmentSlider::kHueSlider;
    slider = hue;
  } else {
    slider = MakeSlider<GLParameterSlider>(row.label, row.range);
  }
  // A page step of zero in the table keeps the control's own.
  if (row.pageStep > 0.0f) slider->m_pageStep = row.pageStep;
  void* context = const_cast<AdjustmentRow*>(&row);
  slider->m_changeCallback = {context, &SetThroughController};
  slider->m_displayCallback = {context, &ShowFromController};
  if (row.slider == AdjustmentSlider::kAsShotSlider) slider->m_resetCallback = {nullptr, &ResetTint};
  return slider;
}

void SetEdgeColors(GLSlider* slider, const float left[3], const float right[3]) {
  std::copy(left, left + 3, slider->m_startColor);
  std::copy(right, right + 3, slider->m_endColor);
}

// The tone-curve control and the band tabs hand their values to the controller.
class ControllerHandOver : public CurveHandOver {
 public:
  // Works as a swap: the old curve is fetched before the new one is set, and the caller's variable
  // ends up holding it.
  void ExchangeToneCurve(ToneCurve& curve) override {
    ToneCurve previous = g_pRenderController->GetToneCurve();
    g_pRenderController->SetToneCurve(curve);
    curve = std::move(previous);
  }
  // Here the band number picks one of the three arrays, 0 to 2; any other number leaves both the
  // controller and the caller's values untouched.
  void ExchangeColorBands(int band, ColorBands& values) override {
    ColorBands previous;
    switch (band) {
      case 0:
        previous = g_pRenderController->GetColorBandArray1();
        g_pRenderController->SetColorBandArray1(values);
        break;
      case 1:
        previous = g_pRenderController->GetColorBandArray2();
        g_pRenderController->SetColorBandArray2(values);
        break;
      case 2:
        previous = g_pRenderController->GetColorBandArray3();
        g_pRenderController->SetColorBandArray3(values);
        break;
      default:
        return;
    }
    values = std::move(previous);
  }
};

}  // namespace

void ConnectCurveHandOver() {
  // Static, so the pointer stored in the global stays valid after this function returns.
  static ControllerHandOver hand_over;
  g_pCurveHandOver = &hand_over;
}

// Squaring the position gives finer control at the low end: position 0.5 lies a quarter of the way
// from the minimum to the maximum.
float TemperatureFromSliderPosition(float position) {
  return position * position * (kSliderTemperatureMaximum - kSliderTemperatureMinimum) + kSliderTemperatureMinimum;
}

// Inverse of the mapping above. The lower bound of zero keeps the square root from yielding NaN
// below the minimum; a temperature above the maximum gives a position over 1.
float SliderPositionFromTemperature(float kelvin) {
  return std::sqrt(
      std::max(0.0f, (kelvin - kSliderTemperatureMinimum) / (kSliderTemperatureMaximum - kSliderTemperatureMinimum)));
}

// Multiplying before the integer division keeps the rounding small: band 1 gives 400 + 350 / 15 =
// 423, band 15 exactly 750.
wxString ColorBandLabel(int band) { return wxString::Format("%d THz", 400 + 350 * band / 15); }

void CreateAdjustmentSliders() {
  // Iterated by reference because the sliders keep the address of the row; a copy would dangle
  // after its pass.
  for (const AdjustmentRow& row : kAdjustments) {
    SliderOf(row.id) = row.slider == AdjustmentSlider::kNoSlider ? nullptr : MakeRowSlider(row);
  }

  // The temperature slider starts at 6500 K; its reset goes to the as-shot value.
  g_pTemperatureSlider = MakeSlider<GLParameterSlider>("Temperature", {0, 1, 0.30716416f});
  // Replaces the default that MakeSlider took from the initial position.
  g_pTemperatureSlider->SetDefaultValue(0);
  g_pTemperatureSlider->m_step = 0.004f;
  g_pTemperatureSlider->m_changeCallback = {nullptr, &SetTemperature};
  g_pTemperatureSlider->m_displayCallback = {nullptr, &ShowTemperature};
  g_pTemperatureSlider->m_resetCallback = {nullptr, &ResetTemperature};

  const float grey[3] = {0.5f, 0.5f, 0.5f};
  for (int band = 0; band < kBandSliderCount; ++band) {
    // Hue runs on a circle of 6, so sums past it are wrapped by fmod: band 3 has its centre at
    // 6.025, which becomes 0.025, with neighbours at 5.025 and 1.025. The lowest value, 3.9 for
    // band 0, is still positive.
    const float centre = 4.9f + 0.375f * band;
    float below[3], above[3], at[3];
    HslToRgb({std::fmod(centre - 1, 6.0f), 1, 0.5f}, below[0], below[1], below[2]);
    HslToRgb({std::fmod(centre + 1, 6.0f), 1, 0.5f}, above[0], above[1], above[2]);
    HslToRgb({std::fmod(centre, 6.0f), 1, 0.5f}, at[0], at[1], at[2]);
    const wxString label = ColorBandLabel(band);
    GLParameterSlider* rows[3];
    for (int row = 0; row < 3; ++row) {
      rows[row] = MakeSlider<GLParameterSlider>(label.utf8_str().data(), kColorBandRange);
      // The row number travels in the pointer and tells SetBandRow which row to collect, while the
      // display callback needs the slider itself.
      rows[row]->m_changeCallback = {reinterpret_cast<void*>(static_cast<intptr_t>(row)), &SetBandRow};
      rows[row]->m_displayCallback = {rows[row], &OwnValue};
    }
    // Hue sliders run between the neighbouring hues, saturation sliders from grey to the band's
    // own colour; luminance sliders get just their end colour and keep the control's start colour.
    SetEdgeColors(rows[0], below, above);
    SetEdgeColors(rows[1], grey, at);
    std::copy(at, at + 3, rows[2]->m_endColor);
    g_pHueBandSliders[band] = rows[0];
    g_pSaturationBandSliders[band] = rows[1];
    g_pLuminanceBandSliders[band] = rows[2];
  }

  const struct {
    GLParameterSlider** slider;
    const char* label;
    ToneSlider which;
  } tones[] = {{&g_pHighlightsSlider, "Highlights", kHighlights},
               {&g_pMidtonesSlider, "Midtones", kMidtones},
               {&g_pShadowsSlider, "Shadows", kShadows}};
  for (const auto& tone : tones) {
    GLParameterSlider* slider = MakeSlider<GLParameterSlider>(tone.label, kToneRange);
    slider->m_changeCallback = {reinterpret_cast<void*>(static_cast<intptr_t>(tone.which)), &SetTone};
    // Set after construction because the slider is its own context; the number shown is its
    // clamped value, not one read from the controller.
    slider->m_displayCallback = {slider, &OwnValue};
    *tone.slider = slider;
  }
}

}  // namespace halvex
