// The image view's tool modes and their cursors.
#pragma once

#include "core/tool_mode.h"

namespace halvex {

// Selecting the active tool again returns to the hand.
void SetToolMode(int mode);
void CropToolCommand();
// Sets the current mode's cursor on the image view.
void SetToolCursor();
// Any thread: the hourglass over the strip and the side panel while busy.
void ShowBusyCursor(bool busy);

}  // namespace halvex
