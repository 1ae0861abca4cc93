// The tone section's curve graph: three slider values make a five-point
// curve, drawn as four Hermite segments and handed to the engine's
// controller; and the hand-over of the three sixteen-band colour arrays.
#pragma once

#include <memory>
#include <vector>

#include "controls/gl_control.h"
#include "rawconverterlib/colour/colormath.h"

namespace halvex {

using ColorBands = std::shared_ptr<std::vector<float>>;

// The controller's side of the hand-over. Each call, under the controller's
// lock, exchanges the given vector with the one in force and raises the
// colour-adjustment change flag (0x8000). On return the argument holds the
// replaced vector, so the caller drops it after the lock is left.
class CurveHandOver {
 public:
  virtual ~CurveHandOver() = default;
  virtual void ExchangeToneCurve(ToneCurve& curve) = 0;
  // band 0 hue, 1 saturation, 2 luminance.
  virtual void ExchangeColorBands(int band, ColorBands& values) = 0;
};

// Where curves and bands go; start-up points it at the controller.
extern CurveHandOver* g_pCurveHandOver;

class ToneCurveControl : public GLPanel {
 public:
  ToneCurveControl() = default;

  // The curve for the current slider values.
  ToneCurve BuildCurve() const;
  // Builds the curve and hands it to the controller.
  void PushCurveToEngine();
  void Draw(GLControl* parent) override;

  struct Point {
    float x;
    float y;
  };
  // The drawn line in window pixels, 32 straight pieces a segment (129
  // points), for a box at (boxLeft, boxTop) of width w and height b.
  std::vector<Point> CurveLine(float boxLeft, float boxTop, float w, float b) const;

  // The x of the curve's three inner points as the settings hold them; the
  // graph itself keeps them at 0.25, 0.5 and 0.75.
  void SetSeparators(float shadow, float midtone, float highlight);

  float m_shadows = 0;
  float m_midtones = 0;
  float m_highlights = 0;
  float m_separators[3] = {0.25f, 0.5f, 0.75f};
  int32_t m_topMargin = 30;
};

// The side panel's band tabs hand their arrays over through these; the
// context is not used.
void SetColorBandArray1(void* context, ColorBands values);
void SetColorBandArray2(void* context, ColorBands values);
void SetColorBandArray3(void* context, ColorBands values);

}  // namespace halvex
