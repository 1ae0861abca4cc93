/*
 * Classifies a mouse record: the press, release and double-click tests read eventType alone, while
 * the motion tests also need the held-button flags.
 */
#include "rawconverterlib/engine/mouse_state.h"

namespace halvex {

bool GLMouseState::ButtonDown() const {
  return eventType == kMouseLeftDown || eventType == kMouseMiddleDown || eventType == kMouseRightDown;
}

bool GLMouseState::ButtonUp() const {
  return eventType == kMouseLeftUp || eventType == kMouseMiddleUp || eventType == kMouseRightUp;
}

// A double-click is its own kind, so ButtonDown is false for it.
bool GLMouseState::ButtonDClick() const {
  return eventType == kMouseLeftDClick || eventType == kMouseMiddleDClick || eventType == kMouseRightDClick;
}

bool GLMouseState::Dragging() const { return eventType == kMouseMotion && (leftDown || middleDown || rightDown); }

// Wheel, enter and leave events are neither Moving nor Dragging.
bool GLMouseState::Moving() const { return eventType == kMouseMotion && !(leftDown || middleDown || rightDown); }

}  // namespace halvex
