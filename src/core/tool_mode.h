// The image view's tool modes. The window chooses one (g_iToolMode holds it)
// and the engine reads it to tell what a drag in the picture does.
#pragma once

namespace halvex {

enum ToolMode { kToolWhiteBalance = 0, kToolHand = 1, kToolCrop = 2, kToolRotate = 3 };

}  // namespace halvex
