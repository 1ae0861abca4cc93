// The image view's tool modes and their cursors.
#pragma once

namespace halvex {

enum ToolMode { kToolWhiteBalance = 0, kToolHand = 1, kToolCrop = 2, kToolRotate = 3 };

// Selecting the active tool again returns to the hand.
void SetToolMode(int mode);
void CropToolCommand();
// Sets the current mode's cursor on the image view.
void SetToolCursor();
// Any thread: the hourglass over the strip and the side panel while busy.
void ShowBusyCursor(bool busy);

}  // namespace halvex
