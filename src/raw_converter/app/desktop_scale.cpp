/*
 * Rounds the toolkit's scale factors to whole numbers and fits window rectangles to a screen.
 * PlaceWithinWorkArea picks the screen by the rectangle's top left corner, trims its client area
 * by the frame margin, then cuts and moves the rectangle into it. Displays are queried anew on
 * each call.
 */
#include "raw_converter/app/desktop_scale.h"

#include <wx/display.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>

namespace halvex {

namespace {
// A factor of 1.25 gives 1, and 1.5 gives 2.
int WholeScale(double factor) { return std::max(1, static_cast<int>(std::lround(factor))); }
}  // namespace

int ScreenPixelsPerUnit(const wxWindow* window) {
  return window != nullptr ? WholeScale(window->GetContentScaleFactor()) : DesktopScale();
}

int DesktopScale() { return wxDisplay::GetCount() > 0 ? WholeScale(wxDisplay().GetScaleFactor()) : 1; }

wxRect PlaceWithin(const wxRect& wanted, const wxRect& area) {
  if (area.IsEmpty()) return wanted;
  wxRect placed = wanted;
  placed.width = std::min(wanted.width, area.width);
  placed.height = std::min(wanted.height, area.height);
  // The size is cut first, or clamp's upper bound could fall below its lower one. GetRight() is
  // the last column inside, hence the + 1: width 30 wanted at 90 in an area 0 to 99 lands at 70.
  placed.x = std::clamp(wanted.x, area.x, area.GetRight() + 1 - placed.width);
  placed.y = std::clamp(wanted.y, area.y, area.GetBottom() + 1 - placed.height);
  return placed;
}

wxRect UsableArea(const wxRect& area, int scale) {
  if (area.IsEmpty() || scale <= 1) return area;
  // Two borders of up to scale - 1 pixels each, in whole units.
  const int margin = (2 * (scale - 1) + scale - 1) / scale;
  // At least 1 remains, since PlaceWithin takes an empty area as no limit.
  return wxRect(area.x, area.y, std::max(1, area.width - margin), std::max(1, area.height - margin));
}

wxRect WorkAreaAt(const wxPoint& point) {
  if (wxDisplay::GetCount() == 0) return {};
  const int screen = wxDisplay::GetFromPoint(point);
  const wxDisplay display = screen == wxNOT_FOUND ? wxDisplay() : wxDisplay(static_cast<unsigned>(screen));
  return UsableArea(display.GetClientArea(), WholeScale(display.GetScaleFactor()));
}

wxRect PlaceWithinWorkArea(const wxRect& wanted) { return PlaceWithin(wanted, WorkAreaAt(wanted.GetTopLeft())); }

}  // namespace halvex
