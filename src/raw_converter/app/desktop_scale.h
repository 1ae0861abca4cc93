// The desktop's scale (GDK_SCALE, or what the desktop sets through its X
// settings on a dense screen): the window toolkit then counts in units of
// that many of the screen's pixels across. The main window is sized and
// placed in units; the OpenGL windows draw at the screen's own pixels.
#pragma once

#include <wx/gdicmn.h>

class wxWindow;

namespace halvex {

// The screen's pixels across one unit of the window (1 where the desktop
// does not scale).
int ScreenPixelsPerUnit(const wxWindow* window);
// The same for the desktop, before any window is there.
int DesktopScale();

// The rectangle moved and cut so that it lies whole within the area: a size
// the area cannot hold takes the area's, a place partly or wholly outside
// moves in. An empty area leaves it as it is.
wxRect PlaceWithin(const wxRect& wanted, const wxRect& area);
// The part of a work area (in units) a frame's rectangle may take on a
// desktop of that scale. The window manager frames a window in the screen's
// pixels, the toolkit counts that frame in whole units (a border of one
// pixel as none at a scale of 2): left as wide as the area, the frame would
// stand out of it by up to a unit less a pixel on each side.
wxRect UsableArea(const wxRect& area, int scale);
// The part of the work area (in units) a frame may take on the screen the
// point stands on (the primary one when it stands on none); empty without a
// screen. Where the desktop publishes no work area, the whole screen.
wxRect WorkAreaAt(const wxPoint& point);
// The frame's rectangle, in units, kept within the work area of the screen
// it would stand on: a size and place stored by a run at another scale, or
// on another screen, still fit.
wxRect PlaceWithinWorkArea(const wxRect& wanted);

}  // namespace halvex
