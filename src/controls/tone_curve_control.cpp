/*
 * Turns the shadow, midtone and highlight sliders into a five-point curve, draws it and passes it
 * to the engine. BuildCurve computes a new curve from the slider fields on each call, so Draw,
 * through CurveLine, and PushCurveToEngine agree while those fields are unchanged. Drawing pushes
 * nothing: a slider change reaches the engine only through PushCurveToEngine. The colour band
 * arrays take the same route, through the shared g_pCurveHandOver.
 */
#include "controls/tone_curve_control.h"

#include <GL/glew.h>

#include <cmath>

#include "controls/gl_draw.h"
#include "core/app_state.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

// While this is null, curves and bands are dropped, not queued, so they must be pushed again once
// it is set.
CurveHandOver* g_pCurveHandOver = nullptr;

ToneCurve ToneCurveControl::BuildCurve() const {
  ToneCurve curve = MakeDefaultToneCurve();
  std::vector<CurvePoint>& p = *curve;
  // The midtone point moves first because both neighbours are placed as fractions of its distance
  // to the end points. With ends at 0 and 1 and this point at 0.6, zero shadows and highlights
  // give 0.3 and 0.8.
  p[2].y = p[2].y + kMidtoneGain * m_midtones;
  p[1].y = p[2].y - (p[2].y - p[0].y) * (0.5f - kShadowHighlightGain * m_shadows);
  p[3].y = p[2].y - (p[2].y - p[4].y) * (0.5f + kShadowHighlightGain * m_highlights);
  return curve;
}

void ToneCurveControl::SetSeparators(float shadow, float midtone, float highlight) {
  m_separators[0] = shadow;
  m_separators[1] = midtone;
  m_separators[2] = highlight;
}

void ToneCurveControl::PushCurveToEngine() {
  ToneCurve curve = BuildCurve();
  if (g_pCurveHandOver != nullptr) g_pCurveHandOver->ExchangeToneCurve(curve);
  // `curve` now holds the replaced one; it goes here, outside the lock.
}

std::vector<ToneCurveControl::Point> ToneCurveControl::CurveLine(float boxLeft, float boxTop, float w, float b) const {
  const ToneCurve curve = BuildCurve();
  const std::vector<CurvePoint>& p = *curve;
  std::vector<Point> line;
  line.reserve(4 * 32 + 1);
  for (int i = 0; i < 4; ++i) {
    const CurveTangent t0 = ToneCurveTangent(curve, i);
    const CurveTangent t1 = ToneCurveTangent(curve, i + 1);
    const float t0x = t0.dx * w;
    // Window y grows downwards, so the slope changes sign; tangents are directions and take no box
    // offset.
    const float t0y = t0.dy * -b;
    const float t1x = t1.dx * w;
    const float t1y = t1.dy * -b;
    const float p0x = boxLeft + w * p[i].x;
    const float p0y = boxTop + (1 - p[i].y) * b;
    const float p1x = boxLeft + w * p[i + 1].x;
    const float p1y = boxTop + (1 - p[i + 1].y) * b;
    // Later segments skip k = 0, which would repeat the joint: 33 + 3 * 32 = 129 points.
    for (int k = i == 0 ? 0 : 1; k <= 32; ++k) {
      const float t = static_cast<float>(k) / 32;
      const float t2 = t * t;
      const float t3 = t2 * t;
      const float h00 = 2 * t3 - 3 * t2 + 1;
      const float h01 = -2 * t3 + 3 * t2;
      const float h10 = t3 - 2 * t2 + t;
      const float h11 = t3 - t2;
      line.push_back({h00 * p0x + h01 * p1x + h10 * t0x + h11 * t1x, h00 * p0y + h01 * p1y + h10 * t0y + h11 * t1y});
    }
  }
  return line;
}

void ToneCurveControl::Draw(GLControl*) {
  const float s = g_uiScale;
  // Truncated to whole pixels: a scale of 1.25 gives 37, not 37.5.
  m_topMargin = static_cast<int32_t>(std::trunc(30 * s));
  const int h = GetWindow()->ClientHeight();
  const float boxLeft = 98 * s;
  const float w = 121 * s;
  const float b = 0.618034f * w;
  const float boxTop = m_parent->GetChildRect(this).top + static_cast<float>(m_topMargin);
  const float boxBottom = boxTop + b;

  glColor4f(0.15f, 0.15f, 0.15f, 1);
  for (float f : {0.25f, 0.5f, 0.75f}) DrawWindowLine(boxLeft + w * f, boxTop, boxLeft + w * f, boxBottom, h);
  glColor4f(0.3f, 0.3f, 0.3f, 1);
  DrawWindowLine(boxLeft, boxTop, boxLeft + w, boxTop, h);
  DrawWindowLine(boxLeft + w, boxTop, boxLeft + w, boxBottom, h);
  DrawWindowLine(boxLeft + w, boxBottom, boxLeft, boxBottom, h);
  DrawWindowLine(boxLeft, boxBottom, boxLeft, boxTop, h);

  const std::vector<Point> line = CurveLine(boxLeft, boxTop, w, b);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.6f, 0.6f, 0.6f, 1);
  glBegin(GL_LINES);
  for (size_t k = 1; k < line.size(); ++k) {
    // GL_LINES takes vertices in pairs, so inner points are sent twice; h - y turns window y into
    // GL's upward y.
    glVertex2f(line[k - 1].x, static_cast<float>(h) - line[k - 1].y);
    glVertex2f(line[k].x, static_cast<float>(h) - line[k].y);
  }
  glEnd();
  glDisable(GL_LINE_SMOOTH);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
}

namespace {

// The exchange leaves the replaced array in `values`, which releases this reference after the call
// has returned.
void HandOverBands(int band, ColorBands values) {
  if (g_pCurveHandOver != nullptr) g_pCurveHandOver->ExchangeColorBands(band, values);
}

}  // namespace

void SetColorBandArray1(void*, ColorBands values) { HandOverBands(0, std::move(values)); }
void SetColorBandArray2(void*, ColorBands values) { HandOverBands(1, std::move(values)); }
void SetColorBandArray3(void*, ColorBands values) { HandOverBands(2, std::move(values)); }

}  // namespace halvex
