// The tone-curve control's hand-over to the engine's controller: the
// controller installs each new curve or band vector under its lock and marks
// the colour adjustments changed.
#pragma once

#include "controls/tone_curve_control.h"

namespace halvex {

class RenderController;

class ControllerCurveHandOver : public CurveHandOver {
 public:
  explicit ControllerCurveHandOver(RenderController* controller) : m_controller(controller) {}

  // The controller keeps the new vector; `curve` and `values` come back
  // holding the replaced one.
  void ExchangeToneCurve(ToneCurve& curve) override;
  void ExchangeColorBands(int band, ColorBands& values) override;

 private:
  RenderController* m_controller;
};

}  // namespace halvex
