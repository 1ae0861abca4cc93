// Drops a file on a window the way a file manager does: the source side of
// the X drag-and-drop protocol (XDND), with a text/uri-list selection.
#pragma once

#include <string>

namespace halvex::gui_test {

// Drags the file onto the point (root coordinates) of the target top-level
// window on the given display and drops it there. False, with the reason,
// when the target did not take the drop within a few seconds.
bool DropFile(const std::string& display, unsigned long target, int root_x, int root_y, const std::string& path,
              std::string* error);

}  // namespace halvex::gui_test
