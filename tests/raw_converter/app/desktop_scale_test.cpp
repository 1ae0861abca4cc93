// The main window kept within the screen's work area, whatever size and
// place a run at another scale or on another screen stored.
#include <gtest/gtest.h>

#include <string>

#include "raw_converter/app/desktop_scale.h"

namespace halvex {
namespace {

TEST(PlaceWithin, KeepsTheWindowWholeWithinTheArea) {
  // A work area below a 28-unit top bar of a 1280 x 800 desktop (2560 x 1600
  // pixels at a scale of 2).
  const wxRect area(0, 28, 1280, 772);
  const struct {
    const char* what;
    wxRect wanted, placed;
  } cases[] = {
      {"a window that fits stays", {100, 100, 800, 500}, {100, 100, 800, 500}},
      {"one of the whole area stays", {0, 28, 1280, 772}, {0, 28, 1280, 772}},
      {"the size a run at scale 1 stored (screen pixels) is cut to the area", {0, 0, 2560, 1600}, {0, 28, 1280, 772}},
      {"a window reaching past the right and bottom edges moves in", {900, 600, 800, 500}, {480, 300, 800, 500}},
      {"a place left of and above the area moves in", {-50, 0, 800, 500}, {0, 28, 800, 500}},
      {"a place on a screen no longer there comes back", {5000, 3000, 600, 400}, {680, 400, 600, 400}},
      {"too wide and too far left at once", {-300, 200, 1500, 300}, {0, 200, 1280, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const wxRect placed = PlaceWithin(c.wanted, area);
    EXPECT_EQ(placed, c.placed) << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height;
    EXPECT_TRUE(area.Contains(placed));
  }
}

TEST(PlaceWithin, AnAreaNotKnownLeavesTheWindowAsStored) {
  const wxRect wanted(40, 30, 1000, 596);
  EXPECT_EQ(PlaceWithin(wanted, wxRect()), wanted);
}

// The window manager's borders of a pixel or more, which the toolkit counts
// in whole units: the frame keeps room for what the units leave out.
TEST(UsableArea, LeavesRoomForBordersThatAreNoWholeUnits) {
  const wxRect area(0, 28, 1280, 772);
  const struct {
    int scale;
    wxRect usable;
  } cases[] = {
      {1, {0, 28, 1280, 772}},
      // A unit kept back at a scale of 2, two at 3.
      {2, {0, 28, 1279, 771}},
      {3, {0, 28, 1278, 770}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale));
    EXPECT_EQ(UsableArea(area, c.scale), c.usable);
    // Borders of any width in pixels, each counted as its whole units: the
    // window inside them and the borders still fit the area's pixels.
    for (int left = 0; left < 3 * c.scale; ++left)
      for (int right = 0; right < 3 * c.scale; ++right) {
        const int inside = (c.usable.width - left / c.scale - right / c.scale) * c.scale;
        EXPECT_LE(inside + left + right, area.width * c.scale) << "borders of " << left << " and " << right;
      }
  }
  EXPECT_EQ(UsableArea(wxRect(), 2), wxRect());
}

}  // namespace
}  // namespace halvex
