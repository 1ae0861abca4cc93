#include "controls/controller_hand_over.h"

#include "rawconverterlib/render_controller.h"

namespace halvex {

void ControllerCurveHandOver::ExchangeToneCurve(ToneCurve& curve) {
  m_controller->SetToneCurve(std::move(curve));
}

void ControllerCurveHandOver::ExchangeColorBands(int band, ColorBands& values) {
  switch (band) {
    case 0:
      m_controller->SetColorBandArray1(std::move(values));
      break;
    case 1:
      m_controller->SetColorBandArray2(std::move(values));
      break;
    case 2:
      m_controller->SetColorBandArray3(std::move(values));
      break;
    default:
      break;
  }
}

}  // namespace halvex
