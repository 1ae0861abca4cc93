// Sliders: the plain slider (also the scroll bar of scroll panels), the
// parameter slider of the adjustment panel with its label, value text and
// double-click reset, the hue slider with its hue gradient, and the strip's
// zoom slider.
#pragma once

#include "controls/gl_control.h"

namespace halvex {

class GLSlider : public GLControl {
 public:
  GLSlider() = default;

  void OnMouseDown(const GLMouseState& state) override;
  void OnMouseDrag(const GLMouseState& state) override;
  void OnMouseUp(const GLMouseState& state) override;
  void OnMouseWheel(const GLMouseState& state) override;
  void OnMouseHoldLost() override;
  void Draw(GLControl* parent) override;
  bool IsSlider() const override { return true; }

  void SetDefaultValue(float value);
  float GetTrackLength();
  float GetHandleLength();
  // Handle centre from the track's start, for the clamped value.
  virtual float ValueToPosition();
  virtual float PositionToValue(float position);
  float ClampedValue() const;

  // Value change per 240 units of wheel rotation.
  float m_step = 0.1f;
  // Value change of a click on the track beside the handle.
  float m_pageStep = 0.5f;
  float m_minimum = 0;
  float m_maximum = 1;
  // Can leave the range: the wheel does not clamp its result.
  float m_value = 0;
  GLCallback m_changeCallback;
  bool m_dragging = false;
  float m_grabOffset = 0;
  GLValueCallback m_displayCallback;
  float m_handleFraction = 0;
  float m_minimumHandleLength = 6;
  bool m_vertical = false;
  float m_startColor[3] = {0, 0, 0};
  float m_endColor[3] = {0.9f, 0, 0};
  wxString m_label;
  // Reset value of parameter sliders.
  float m_defaultValue = 0;

 protected:
  // Pointer position along the track in local coordinates.
  float TrackPosition(const GLMouseState& state) const;
  // The value a drag puts at the pointer, the handle held where it was grabbed.
  float DraggedValue(const GLMouseState& state);
  void EndDrag();
  // Track, gradient (the hue gradient when `gradient` is false) and handle.
  void DrawTrackAndHandle(bool gradient);
  virtual void DrawHueGradient(const GLRect& inset, int h);
};

class GLParameterSlider : public GLSlider {
 public:
  GLParameterSlider();

  void SetLabel(const wxString& label) { m_label = label; }
  void OnMouseDown(const GLMouseState& state) override;
  void OnMouseDoubleClick(const GLMouseState& state) override;
  void Draw(GLControl* parent) override;

  // The value text as drawn, and whether it is drawn 7 pixels further left.
  std::string ValueText(bool* negative);

  GLCallback m_resetCallback;
  bool m_resetEnabled = true;
};

class GLHueSlider : public GLParameterSlider {
 public:
  void Draw(GLControl* parent) override;

 protected:
  void DrawHueGradient(const GLRect& inset, int h) override;

 public:
  // The gradient turns with the value (the split-tone hue sliders).
  bool m_shiftedGradient = false;
};

class GLPlainSlider : public GLSlider {};

}  // namespace halvex
