// The mouse record the image view's engine and the OpenGL-drawn controls
// share: the host canvas translates its toolkit's mouse events into it.
#pragma once

#include <cstdint>

namespace halvex {

// Mouse event kinds; the host translates its toolkit's events into these.
enum GLMouseEventType : int32_t {
  kMouseNone = 0,
  kMouseMotion,
  kMouseLeftDown,
  kMouseLeftUp,
  kMouseLeftDClick,
  kMouseMiddleDown,
  kMouseMiddleUp,
  kMouseMiddleDClick,
  kMouseRightDown,
  kMouseRightUp,
  kMouseRightDClick,
  kMouseWheel,
  kMouseEnterWindow,
  kMouseLeaveWindow,
};

// One mouse event as the controls see it. x and y are window pixels when a
// container receives the record and local to the control when a leaf does.
struct GLMouseState {
  int32_t x = 0;
  int32_t y = 0;
  int32_t wheelRotation = 0;  // 120 a notch, positive away from the user
  bool altDown = false;
  bool controlDown = false;
  bool middleDown = false;
  bool rightDown = false;
  bool leftDown = false;
  int32_t eventType = kMouseNone;

  // Fills the record from a toolkit mouse event (wxMouseEvent, or anything
  // with its accessors): position, wheel, modifiers, buttons and the kind.
  template <typename MouseEvent>
  void SetFromMouseEvent(const MouseEvent& event);

  bool ButtonDown() const;
  bool ButtonUp() const;
  bool ButtonDClick() const;
  // Motion with any button held, and motion with none.
  bool Dragging() const;
  bool Moving() const;
};

template <typename MouseEvent>
void GLMouseState::SetFromMouseEvent(const MouseEvent& event) {
  x = event.GetX();
  y = event.GetY();
  wheelRotation = event.GetWheelRotation();
  altDown = event.AltDown();
  controlDown = event.ControlDown();
  middleDown = event.MiddleIsDown();
  rightDown = event.RightIsDown();
  leftDown = event.LeftIsDown();
  if (event.LeftDown()) {
    eventType = kMouseLeftDown;
  } else if (event.LeftUp()) {
    eventType = kMouseLeftUp;
  } else if (event.LeftDClick()) {
    eventType = kMouseLeftDClick;
  } else if (event.MiddleDown()) {
    eventType = kMouseMiddleDown;
  } else if (event.MiddleUp()) {
    eventType = kMouseMiddleUp;
  } else if (event.MiddleDClick()) {
    eventType = kMouseMiddleDClick;
  } else if (event.RightDown()) {
    eventType = kMouseRightDown;
  } else if (event.RightUp()) {
    eventType = kMouseRightUp;
  } else if (event.RightDClick()) {
    eventType = kMouseRightDClick;
  } else if (event.Entering()) {
    eventType = kMouseEnterWindow;
  } else if (event.Leaving()) {
    eventType = kMouseLeaveWindow;
  } else if (event.Moving() || event.Dragging()) {
    eventType = kMouseMotion;
  } else if (wheelRotation != 0) {
    eventType = kMouseWheel;
  } else {
    eventType = kMouseNone;
  }
}

}  // namespace halvex
