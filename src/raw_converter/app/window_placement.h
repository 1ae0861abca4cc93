// The main window as the window manager places it. Until the window is on
// the screen the start goes on: nothing of the photographer's is open, the
// strip lists no folder, and a close ends the program writing nothing. The
// window's size, place and maximised state are the program's to store only
// once a manager has placed it as asked. Where the desktop publishes no work
// area, the window with the frame its manager put around it is kept within
// the screen.
#pragma once

class wxFrame;

namespace halvex {

// Follows the frame's way onto the screen and the manager's answers to it;
// once, before the frame is first shown.
void FollowMainWindowPlacement(wxFrame* frame);

// The window is on the screen: mapped by its window manager, or by the X
// server where no manager runs.
bool MainWindowShown();

// A window manager took the window up, has put it on the screen, and has
// answered every maximise asked of it since: the frame's size, place and
// state are what the photographer sees. Without a manager, or while one
// has not yet answered (stopped, busy, replaced), they are not.
bool MainWindowPlacedByItsManager();

// Asks the window manager to maximise the window; until the window is
// reported maximised, its size and place are not the manager's answer.
void MaximizeMainWindow();

// Whether the desktop publishes a work area for X programs (_NET_WORKAREA).
// Weston's XWayland publishes none: its panel and the window's frame, which
// the program cannot see before its window is placed, take their room of
// the screen unsaid.
bool DesktopPublishesWorkArea();

}  // namespace halvex
