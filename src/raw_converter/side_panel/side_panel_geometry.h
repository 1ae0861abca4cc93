// What the Qt popups and dialogs need of the wx windows, without either
// toolkit's headers (Qt code cannot include wx's X11-based ones).
#pragma once

#include <functional>
#include <string>

namespace halvex {

// In the screen's own pixels, which Qt's pixels are a whole share of.
struct FrameGeometry {
  // The screen's pixels across one of the panel's units (the desktop's scale).
  int scale = 1;
  // The main window's client area on the screen.
  int clientX = 0, clientY = 0, clientWidth = 0, clientHeight = 0;
  // The side panel's top edge on the screen, its left edge and its width.
  int panelTop = 0;
  int panelLeft = 0, panelWidth = 0;
  // Where the panel's rows print their values on the screen (a negative
  // value's sign included).
  int valueLeft = 0;
};
FrameGeometry MainFrameGeometry();

int CurrentToolMode();
std::string DataFilePath(const std::string& fileName);

// Runs a Qt modal loop with every wx window disabled, then gives the focus
// back to the main window.
void RunWithWxWindowsDisabled(const std::function<void()>& loop);
// The same for a field that belongs to the main window: its panes are
// disabled, the window itself still takes the window manager's close
// request, which ends the field first (CloseOpenTypedValueField).
void RunWithWxPanesDisabled(const std::function<void()>& loop);

}  // namespace halvex
