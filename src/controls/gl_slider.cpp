/*
 * Turns mouse positions into slider values and values into handle positions, and draws the track,
 * handle and texts. A press either starts a drag or, on the plain slider's bare track, moves the
 * value by a page; drags pass through DraggedValue and PositionToValue, and each change is
 * reported through the change callback. A drag holds both the controls' capture and the toolkit's,
 * and EndDrag gives both back. Drawing reads the same ValueToPosition as the hit test, so the
 * handle is grabbed where it is seen.
 */
#include "controls/gl_slider.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "controls/gl_draw.h"
#include "core/app_state.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

// ---- value model ----

void GLSlider::SetDefaultValue(float value) { m_defaultValue = value; }

float GLSlider::GetTrackLength() { return m_vertical ? GetHeight() : GetWidth(); }

// The handle is a share of the track, 50 pixels for a fraction of 0.25 on 200, but never shorter
// than the minimum, which may exceed a very short track.
float GLSlider::GetHandleLength() { return std::max(m_minimumHandleLength, GetTrackLength() * m_handleFraction); }

// The stored value can lie outside the range, for instance after a wheel step, so positions and
// steps start from this one.
float GLSlider::ClampedValue() const { return std::min(std::max(m_value, m_minimum), m_maximum); }

float GLSlider::ValueToPosition() {
  const float track = GetTrackLength();
  const float handle = GetHandleLength();
  // An empty range (the strip's scroll bar before any folder) rests at the start.
  if (!(m_maximum > m_minimum)) return handle / 2;
  // Gives the handle's centre, which travels from half a handle to the track's length less half a
  // handle. Track 200, handle 20, range 0 to 100 and value 50 give 180 * 0.5 + 10 = 100.
  return (track - handle) * (ClampedValue() - m_minimum) / (m_maximum - m_minimum) + handle / 2;
}

float GLSlider::PositionToValue(float position) {
  const float track = GetTrackLength();
  const float handle = GetHandleLength();
  // A track no longer than its handle has no position to tell values apart.
  if (!(track > handle)) return m_minimum;
  // The inverse of ValueToPosition: position 100 on that track gives 90 * 100 / 180 = 50. The
  // result is not clamped, so callers limit either the position or the value.
  return (position - handle / 2) * (m_maximum - m_minimum) / (track - handle) + m_minimum;
}

float GLSlider::TrackPosition(const GLMouseState& state) const {
  return static_cast<float>(m_vertical ? state.y : state.x);
}

// ---- mouse ----

void GLSlider::EndDrag() {
  // This only requests the release of the controls' capture, while the toolkit's ends at once.
  // Callers check m_dragging first, so ReleaseMouse answers an earlier CaptureMouse.
  SetCapturedControl(nullptr);
  m_dragging = false;
  GetWindow()->ReleaseMouse();
}

void GLSlider::OnMouseDown(const GLMouseState& state) {
  const float p = TrackPosition(state);
  const float c = ValueToPosition();
  const float h = GetHandleLength() / 2;
  // With the centre at 100 and half a handle of 10, a press from 110 on pages up, one at 90 or
  // less pages down, and anything between grabs the handle. The callback follows in all three
  // cases, even if the value stayed.
  if (p >= c + h) {
    m_value = std::min(ClampedValue() + m_pageStep, m_maximum);
    m_grabOffset = 0;
  } else if (p > c - h) {
    SetCapturedControl(this);
    // A second press during a drag, say with another button, must not capture the toolkit's mouse
    // twice, since EndDrag releases it once.
    if (!m_dragging) GetWindow()->CaptureMouse();
    m_dragging = true;
    // Remembers where on the handle the press fell, so that it does not jump: 104 on a centre of
    // 100 keeps 4 through the drag.
    m_grabOffset = p - c;
  } else {
    m_value = std::max(ClampedValue() - m_pageStep, m_minimum);
    m_grabOffset = 0;
  }
  m_changeCallback(this);
}

void GLSlider::OnMouseDrag(const GLMouseState& state) {
  if (!m_dragging) return;
  // The buttons as they were when the hand moved, not as they are now: a
  // busy program handles a quick drag's moves after the release, and they
  // still take the handle to where the hand let go.
  if (!state.leftDown && !state.middleDown) {
    EndDrag();
    return;
  }
  m_value = DraggedValue(state);
  m_changeCallback(this);
}

// The release is where the hand let go: the toolkit may merge a quick drag's
// last move away when the program handles it late.
void GLSlider::OnMouseUp(const GLMouseState& state) {
  if (!m_dragging) return;
  const float value = DraggedValue(state);
  // Reports only a real difference, so a release on the spot of the last move causes no second
  // callback.
  if (value != m_value) {
    m_value = value;
    m_changeCallback(this);
  }
  EndDrag();
}

// The value the drag reached stays: each move has given it already.
void GLSlider::OnMouseHoldLost() {
  if (m_dragging) EndDrag();
}

float GLSlider::DraggedValue(const GLMouseState& state) {
  const float h = GetHandleLength() / 2;
  const float track = GetTrackLength();
  // Keeps the centre within its travel, 10 to 190 for a track of 200 and a handle of 20, so
  // pulling past an end stops at the minimum or maximum.
  return PositionToValue(std::min(std::max(TrackPosition(state) - m_grabOffset, h), track - h));
}

void GLSlider::OnMouseWheel(const GLMouseState& state) {
  // A rotation of 240 is one full step; 120 with a step of 0.01 adds 0.005. Starting from the
  // clamped value keeps overshoot from piling up over several turns.
  m_value = ClampedValue() + static_cast<float>(state.wheelRotation) * m_step / 240.0f;
  m_changeCallback(this);
}

GLParameterSlider::GLParameterSlider() { m_step = 0.01f; }

void GLParameterSlider::OnMouseDown(const GLMouseState& state) {
  // Ending a drag still in progress balances the toolkit's capture. It must come before
  // SetCapturedControl, which cancels the release that EndDrag has just requested.
  if (m_dragging) EndDrag();
  SetCapturedControl(this);
  GetWindow()->CaptureMouse();
  m_dragging = true;
  const float p = static_cast<float>(state.x);
  const float c = ValueToPosition();
  const float h = GetHandleLength() / 2;
  // A press beside the handle moves it there and the drag goes on from that point. The clamp
  // matters within half a handle of either end, where the position maps outside the range.
  if (p >= c + h || p <= c - h) {
    m_value = std::min(std::max(PositionToValue(p), m_minimum), m_maximum);
    m_grabOffset = 0;
  } else {
    m_grabOffset = p - c;
  }
  m_changeCallback(this);
}

void GLParameterSlider::OnMouseDoubleClick(const GLMouseState& state) {
  // A double click starts no drag of its own, and one left from the first press ends here.
  if (m_dragging) EndDrag();
  const float x = static_cast<float>(state.x);
  const float c = ValueToPosition();
  const float h = GetHandleLength() / 2;
  if (!(c - h < x && x < c + h)) return;
  // The reset callback takes precedence and replaces the default value; the change callback is
  // then not called from here.
  if (m_resetCallback.IsSet()) {
    m_resetCallback(this);
  } else if (m_resetEnabled) {
    m_value = m_defaultValue;
    m_changeCallback(this);
  }
}

std::string GLParameterSlider::ValueText(bool* negative) {
  char text[64];
  *negative = false;
  if (m_displayCallback.IsSet()) {
    const float v = m_displayCallback();
    // Avoids a minus sign on rounding noise: -0.0000005 would otherwise print as -0.00.
    if (std::fabs(v) < 1e-6f) {
      std::snprintf(text, sizeof text, "%1.2f", 0.0);
    } else if (v > 2600) {
      // Large values are shown to the nearest hundred: 5234 becomes 5200.
      std::snprintf(text, sizeof text, "%1.0f", std::round(v / 100.0) * 100.0);
    } else {
      std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(v));
      *negative = v < 0;
    }
  } else {
    std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(m_value));
  }
  return text;
}

// ---- drawing ----

void GLSlider::DrawTrackAndHandle(bool gradient) {
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  glColor3f(0.4f, 0.4f, 0.4f);
  // Flipping y makes these quads run clockwise, which GL takes for back faces by default, so
  // culling would drop them.
  glDisable(GL_CULL_FACE);
  GLRect inset = r;
  if (m_vertical) {
    inset.left += 3;
    inset.right -= 3;
  } else {
    inset.top += 3;
    inset.bottom -= 3;
  }
  FillWindowRect(inset.left, inset.top, inset.right, inset.bottom, h);
  if (gradient) {
    if (m_vertical) {
      // One pixel of the grey fill stays visible around the gradient as a border.
      const float leftColor[3] = {0.4f, 0, 0};
      FillWindowRectHorizontalGradient(inset.left + 1, inset.top + 1, inset.right - 1, inset.bottom - 1, h, leftColor,
                                       m_startColor);
    } else {
      FillWindowRectHorizontalGradient(inset.left + 1, inset.top + 1, inset.right - 1, inset.bottom - 1, h,
                                       m_startColor, m_endColor);
    }
  } else {
    DrawHueGradient(inset, h);
  }
  glColor3f(0.9f, 0.9f, 0.9f);
  const float half = GetHandleLength() / 2;
  if (m_vertical) {
    const float centre = ValueToPosition() + r.top;
    FillWindowRect(inset.left, centre - half, inset.right, centre + half, h);
  } else {
    const float centre = ValueToPosition() + r.left;
    FillWindowRect(std::round(centre - half), inset.top, std::round(centre + half), inset.bottom, h);
  }
  // The current colour outlives this call, so white is put back for whatever is drawn next.
  glColor3f(1, 1, 1);
}

// Empty here; GLHueSlider supplies the gradient used when the flag is false.
void GLSlider::DrawHueGradient(const GLRect&, int) {}

void GLSlider::Draw(GLControl*) { DrawTrackAndHandle(true); }

void GLParameterSlider::Draw(GLControl* parent) {
  GLSlider::Draw(parent);
  glColor3f(1, 1, 1);
  glDisable(GL_CULL_FACE);
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  const float y = static_cast<float>(h) - (r.top + 8);
  // The label's x counts from the canvas's left edge, the value's below from the slider's own.
  GLDrawText(BitmapFontText(m_label), 14 * g_uiScale, y, 0);
  bool negative = false;
  const std::string value = ValueText(&negative);
  // A negative number starts 7 pixels further left, making room for the minus sign so that the
  // digits line up.
  GLDrawText(value, r.left + 130 * g_uiScale - (negative ? 7 : 0), y, 0);
}

void GLHueSlider::DrawHueGradient(const GLRect& inset, int h) {
  // Whole pixels per segment: a width of 250 gives 12 segments of 20, and the last 10 pixels keep
  // the grey track.
  const int segment = static_cast<int>(inset.right - inset.left) / 12;
  const float shift = m_shiftedGradient ? m_value : 0.0f;
  const float top = inset.top + 1;
  const float bottom = inset.bottom - 1;
  for (int i = 0; i < 12; ++i) {
    float from[3];
    float to[3];
    const float lightness = i == 0 ? 0.3f : 0.45f;
    // Hue runs from 0 to 6, half a unit per segment. Adding 6 keeps the argument of fmod from
    // going negative for shifts up to 6: segment 0 with shift 1.5 starts at 4.5.
    HslToRgb({std::fmod(i * 0.5f + 6 - shift, 6.0f), 1, lightness}, from[0], from[1], from[2]);
    HslToRgb({std::fmod((i + 1) * 0.5f + 6 - shift, 6.0f), 1, 0.45f}, to[0], to[1], to[2]);
    const float left = inset.left + static_cast<float>(i * segment) + (i == 0 ? 1 : 0);
    const float right = inset.left + static_cast<float>((i + 1) * segment);
    FillWindowRectHorizontalGradient(left, top, right, bottom, h, from, to);
  }
}

void GLHueSlider::Draw(GLControl* parent) {
  // The hue gradient shows only during a drag; at rest the slider looks like any parameter slider.
  if (!m_dragging) {
    GLParameterSlider::Draw(parent);
    return;
  }
  DrawTrackAndHandle(false);
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  const float y = static_cast<float>(h) - (r.top + 8);
  GLDrawText(BitmapFontText(m_label), 14, y, 0);
  if (m_displayCallback.IsSet()) {
    const float v = m_displayCallback();
    char text[64];
    std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(v));
    GLDrawText(text, r.left + 134 - (v < 0 ? 7 : 0), y, 0);
  }
}

}  // namespace halvex
