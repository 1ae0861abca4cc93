// Grabbing the crop rectangle in the image view: which edges a press takes
// and which cursor shows.
#include <gtest/gtest.h>

#include "raw_converter/app/open_image.h"
#include "raw_converter/app/tool_modes.h"

namespace halvex {
namespace {

// The rectangle from (100, 50) to (300, 200).
CropCursor Hit(float x, float y, int mode, bool press, CropDragFlags* drag) {
  return CropHitTest(x, y, 100, 50, 300, 200, mode, press, drag);
}

TEST(CropHitTest, PressesGrabTheEdgesWithinTheirBand) {
  const struct {
    float x, y;
    int mode;
    CropCursor cursor;
    CropDragFlags grabbed;
  } cases[] = {
      // Well inside with the crop tool: the whole rectangle moves.
      {200, 120, kToolCrop, CropCursor::kMove, {false, false, false, false, true}},
      // Inside with the hand: nothing.
      {200, 120, kToolHand, CropCursor::kTool, {}},
      // Within 2.9 px of the top-left corner: left and top.
      {102, 52, kToolCrop, CropCursor::kResizeNwSe, {true, false, true, false, false}},
      {298, 198, kToolHand, CropCursor::kResizeNwSe, {false, true, false, true, false}},
      {298, 52, kToolHand, CropCursor::kResizeNeSw, {false, true, true, false, false}},
      {101, 120, kToolHand, CropCursor::kResizeWe, {true, false, false, false, false}},
      {200, 199, kToolRotate, CropCursor::kResizeNs, {false, false, false, true, false}},
      // Just outside the band, and far away.
      {96.9f, 120, kToolCrop, CropCursor::kTool, {}},
      {500, 500, kToolCrop, CropCursor::kTool, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << " in mode " << c.mode);
    CropDragFlags drag;
    EXPECT_EQ(Hit(c.x, c.y, c.mode, true, &drag), c.cursor);
    EXPECT_EQ(drag.left, c.grabbed.left);
    EXPECT_EQ(drag.right, c.grabbed.right);
    EXPECT_EQ(drag.top, c.grabbed.top);
    EXPECT_EQ(drag.bottom, c.grabbed.bottom);
    EXPECT_EQ(drag.move, c.grabbed.move);
    // Hovering shows the same cursor and grabs nothing.
    CropDragFlags hover;
    EXPECT_EQ(Hit(c.x, c.y, c.mode, false, &hover), c.cursor);
    EXPECT_FALSE(hover.left || hover.right || hover.top || hover.bottom || hover.move);
  }
}

TEST(CropHitTest, AGrabbedEdgeKeepsItsCursorOutsideItsBand) {
  CropDragFlags drag;
  drag.right = true;
  EXPECT_EQ(Hit(600, 120, kToolCrop, false, &drag), CropCursor::kResizeWe);
  drag = {};
  drag.top = true;
  drag.left = true;
  EXPECT_EQ(Hit(0, 0, kToolHand, false, &drag), CropCursor::kResizeNwSe);
}

}  // namespace
}  // namespace halvex
