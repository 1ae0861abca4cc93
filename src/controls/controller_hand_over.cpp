#include "controls/controller_hand_over.h"

#include "rawconverterlib/engine/render_controller.h"

namespace halvex {

// The caller keeps a reference to the vector being replaced, so that the
// controller's lock never frees it; the caller drops it afterwards.

void ControllerCurveHandOver::ExchangeToneCurve(ToneCurve& curve) {
  ToneCurve previous = m_controller->GetToneCurve();
  m_controller->SetToneCurve(std::move(curve));
  curve = std::move(previous);
}

void ControllerCurveHandOver::ExchangeColorBands(int band, ColorBands& values) {
  ColorBands previous;
  switch (band) {
    case 0:
      previous = m_controller->GetColorBandArray1();
      m_controller->SetColorBandArray1(std::move(values));
      break;
    case 1:
      previous = m_controller->GetColorBandArray2();
      m_controller->SetColorBandArray2(std::move(values));
      break;
    case 2:
      previous = m_controller->GetColorBandArray3();
      m_controller->SetColorBandArray3(std::move(values));
      break;
    default:
      return;
  }
  values = std::move(previous);
}

}  // namespace halvex
