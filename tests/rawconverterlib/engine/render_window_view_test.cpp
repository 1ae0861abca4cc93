// The engine's view, crop and mouse operations on a display (no GL needed:
// they only change the display's view and crop).
#include <gtest/gtest.h>

#include <cmath>

#include "controls/gl_control.h"
#include "core/app_state.h"
#include "core/tool_mode.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/display_image.h"

namespace halvex {
namespace {

// Feeds synthetic mouse states and direct setter calls to a RenderWindow, then reads the outcome
// back from its display image, its own fields and the shared g_ globals. The fixture attaches a
// 1200 x 800 image in a 600 x 400 viewport, so the view centre is (300, 200). Tool mode, fit mode
// and edge flags must be set before the press, because the handlers act on them. The last test
// works without the fixture and so without its display image or its resets.
GLMouseState At(int x, int y, bool control = false) {
  GLMouseState m;
  m.x = x;
  m.y = y;
  m.controlDown = control;
  return m;
}

class EngineView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive each test, so every fixture test starts from these values whatever ran
    // before it.
    g_zoom = 1.0f;
    g_iToolMode = kToolHand;
    g_bFitMode = true;
    g_bDragActive = false;
    g_bDragCropLeft = g_bDragCropRight = g_bDragCropTop = g_bDragCropBottom = g_bDragCropMove = false;
    engine_.m_displayImage = new DisplayImage();
    display().SetImageSize(1200, 800);
    display().SetViewportSize(600, 400);
    engine_.m_bCropRatioFixed = false;
  }
  void TearDown() override {
    delete engine_.m_displayImage;
    // engine_ is destroyed only after TearDown, so it must not keep the address of the deleted
    // image.
    engine_.m_displayImage = nullptr;
    g_iToolMode = kToolHand;
    g_bFitMode = true;
    g_bDragCropLeft = g_bDragCropRight = g_bDragCropTop = g_bDragCropBottom = g_bDragCropMove = false;
  }
  DisplayImage& display() { return *engine_.m_displayImage; }
  // Places a selection directly in screen coordinates, without going through the mouse handlers or
  // the tool mode.
  void Crop(float l, float t, float r, float b) {
    display().SetCropFromScreenF(l, t, r, b);
    display().m_cropMode = true;
  }
  void CropRect(float* l, float* t, float* r, float* b) { display().GetCropScreenRect(l, t, r, b); }
  // A whole gesture with a single move event. Tests that look at the state in mid-drag call the
  // handlers themselves instead.
  void Drag(int x0, int y0, int x1, int y1, bool control = false) {
    engine_.OnMouseDown(At(x0, y0, control));
    engine_.OnMouseDrag(At(x1, y1, control));
    engine_.OnMouseUp(At(x1, y1, control));
  }

  RenderWindow engine_;
};

TEST_F(EngineView, WheelZoomsByTenPercentANotchWithinItsLimits) {
  GLMouseState wheel;
  wheel.wheelRotation = -120;
  engine_.OnMouseWheel(wheel);
  EXPECT_FLOAT_EQ(engine_.GetZoom(), 1.1f);
  EXPECT_FLOAT_EQ(display().GetZoom(), 1.1f);
  // Far more notches than needed: 1.1 to the 8th power is already above 2, so the zoom has to stop
  // at its upper limit.
  for (int i = 0; i < 40; ++i) engine_.OnMouseWheel(wheel);
  EXPECT_FLOAT_EQ(engine_.GetZoom(), 2.0f);
  wheel.wheelRotation = 120;
  for (int i = 0; i < 80; ++i) engine_.OnMouseWheel(wheel);
  EXPECT_FLOAT_EQ(engine_.GetZoom(), 0.0625f);
}

TEST_F(EngineView, NewCropSelectionWaitsUntilBothCoordinatesMoved) {
  g_iToolMode = kToolCrop;
  engine_.OnMouseDown(At(100, 100));
  // Only x differs from the press point, so a rectangle here would have no height.
  engine_.OnMouseDrag(At(250, 100));
  EXPECT_FALSE(display().m_cropMode);
  engine_.OnMouseDrag(At(250, 180));
  EXPECT_TRUE(display().m_cropMode);
  EXPECT_TRUE(g_bCropShown);
  EXPECT_TRUE(engine_.m_bSidecarDirty);
  float l, t, r, b;
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR(l, 100, 1e-3);
  EXPECT_NEAR(t, 100, 1e-3);
  EXPECT_NEAR(r, 250, 1e-3);
  EXPECT_NEAR(b, 180, 1e-3);
  engine_.OnMouseUp(At(250, 180));
  EXPECT_FALSE(g_bDragActive);
}

TEST_F(EngineView, FixedRatioNewSelectionFollowsTheRatio) {
  g_iToolMode = kToolCrop;
  engine_.m_bCropRatioFixed = true;
  engine_.m_cropRatio = 1.5;
  // 300 x 50 is wider than 1.5, so the width of 300 stays and the height becomes 200.
  Drag(100, 100, 400, 150);  // wide drag: the height follows
  float l, t, r, b;
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR((r - l) / (b - t), 1.5, 0.02);
  EXPECT_NEAR(r - l, 300, 1.0);
  // 50 x 100 is narrower than 1.5, so the height of 100 stays and the width becomes 150.
  Drag(300, 300, 250, 200);  // up and left: tall drag, the width follows
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR((r - l) / (b - t), 1.5, 0.02);
  EXPECT_NEAR(b - t, 100, 1.0);
}

TEST_F(EngineView, RightEdgeWithFixedRatioChangesTheHeightAboutTheCentre) {
  Crop(100, 100, 250, 200);  // 150 x 100, ratio 1.5
  engine_.m_bCropRatioFixed = true;
  engine_.m_cropRatio = 1.5;
  g_bDragCropRight = true;
  // The width grows to 210, so the height becomes 210 / 1.5 = 140, spread evenly about y = 150:
  // from 80 to 220.
  Drag(250, 150, 310, 150);
  float l, t, r, b;
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR(l, 100, 1e-2);
  EXPECT_NEAR(r, 310, 1e-2);
  EXPECT_NEAR(b - t, 140, 1e-2);
  EXPECT_NEAR((t + b) / 2, 150, 1e-2);
  EXPECT_FALSE(g_bDragCropRight);  // cleared at release
}

TEST_F(EngineView, CornerAndMoveDragsEditTheRectangle) {
  Crop(100, 100, 300, 200);
  g_bDragCropLeft = true;
  g_bDragCropTop = true;
  Drag(100, 100, 80, 120);
  float l, t, r, b;
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR(l, 80, 1e-2);
  EXPECT_NEAR(t, 120, 1e-2);
  EXPECT_NEAR(r, 300, 1e-2);
  EXPECT_NEAR(b, 200, 1e-2);
  g_bDragCropMove = true;
  // Moves by (20, -10) and keeps the size: left 80 becomes 100, top 120 becomes 110.
  Drag(150, 150, 170, 140);
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR(l, 100, 1e-2);
  EXPECT_NEAR(t, 110, 1e-2);
  EXPECT_NEAR(r, 320, 1e-2);
  EXPECT_NEAR(b, 190, 1e-2);
}

TEST_F(EngineView, ControlDragRotatesEvenWithTheCropTool) {
  g_iToolMode = kToolCrop;
  // With y pointing down, going from the right of the centre to above it is a quarter turn of
  // negative sign.
  Drag(500, 200, 300, 0, true);  // from right of the centre to above it
  EXPECT_NEAR(engine_.GetRotation(), -M_PI / 2, 1e-6);
  EXPECT_FALSE(display().m_cropMode);
  g_iToolMode = kToolRotate;
  // The reverse path adds a quarter turn to the rotation already held, which brings it back to
  // zero.
  Drag(300, 0, 500, 200);
  EXPECT_NEAR(engine_.GetRotation(), 0.0, 1e-6);
}

TEST_F(EngineView, HandToolPansOnlyOutsideFitMode) {
  g_iToolMode = kToolHand;
  g_bFitMode = true;
  Drag(100, 100, 150, 130);
  EXPECT_EQ(display().m_panX, 0.0f);
  g_bFitMode = false;
  engine_.SetZoom(2.0f);
  engine_.OnMouseDown(At(100, 100));
  engine_.OnMouseDrag(At(150, 130));
  EXPECT_TRUE(display().m_navigator);
  // The pan is the mouse travel divided by the zoom, with its sign reversed: 50 / 2 gives -25 and
  // 30 / 2 gives -15.
  EXPECT_FLOAT_EQ(display().m_panX, -25.0f);
  EXPECT_FLOAT_EQ(display().m_panY, -15.0f);
  EXPECT_EQ(g_viewOffsetX, -25);
  engine_.OnMouseUp(At(150, 130));
  EXPECT_FALSE(display().m_navigator);
}

TEST_F(EngineView, CropRatioOnASquareKeepsTheSideTheRatioSays) {
  Crop(200, 100, 400, 300);
  // The 200 x 200 square keeps its width for ratio 2 and becomes 200 x 100; for 0.5 it keeps its
  // height and becomes 100 x 200.
  engine_.SetCropRatio(2.0);
  float l, t, r, b;
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR(r - l, 200, 1e-2);
  EXPECT_NEAR(b - t, 100, 1e-2);
  EXPECT_TRUE(engine_.m_bCropRatioFixed);
  // The square is set again because the first ratio has already reshaped the selection.
  Crop(200, 100, 400, 300);
  engine_.SetCropRatio(0.5);
  CropRect(&l, &t, &r, &b);
  EXPECT_NEAR(r - l, 100, 1e-2);
  EXPECT_NEAR(b - t, 200, 1e-2);
  EXPECT_NEAR((l + r) / 2, 300, 1e-2);
  engine_.SetCropRatioFree();
  EXPECT_FALSE(engine_.m_bCropRatioFixed);
}

TEST_F(EngineView, QuarterTurnSwapsTheRotatedSize) {
  EXPECT_FLOAT_EQ(engine_.GetRotatedWidth(), 1200.0f);
  EXPECT_FLOAT_EQ(engine_.GetRotatedHeight(), 800.0f);
  engine_.SetRotation(M_PI / 2);
  EXPECT_NEAR(engine_.GetRotatedWidth(), 800.0f, 1e-2);
  EXPECT_NEAR(engine_.GetRotatedHeight(), 1200.0f, 1e-2);
  engine_.SetRotation(M_PI / 4);
  // The size is that of the box around the turned image: at 45 degrees, (1200 + 800) / sqrt(2),
  // about 1414.
  EXPECT_NEAR(engine_.GetRotatedWidth(), 2000.0f / std::sqrt(2.0f), 1e-1);
}

TEST_F(EngineView, ViewAndCropSettersReachTheDisplay) {
  // Cleared first, so that the check below shows the setter itself asks for the redraw.
  g_bRedrawDisplay = false;
  engine_.SetViewOffset(12, -7);
  EXPECT_TRUE(g_bRedrawDisplay);
  EXPECT_EQ(display().m_panX, 12.0f);
  EXPECT_EQ(g_viewOffsetY, -7);
  Crop(100, 100, 300, 150);
  engine_.FlipCropOrientation();
  EXPECT_FLOAT_EQ(display().m_cropWidth, 50.0f);
  EXPECT_FLOAT_EQ(display().m_cropHeight, 200.0f);
  engine_.m_bSidecarDirty = false;
  engine_.ClearCrop(false);
  EXPECT_FALSE(display().m_cropMode);
  EXPECT_FALSE(g_bCropShown);
  EXPECT_TRUE(engine_.m_bSidecarDirty);
  engine_.SetShowClipped(true);
  EXPECT_TRUE(display().m_showClipped);
  EXPECT_TRUE(engine_.m_bShowClipped);
}

// With no display image attached the zoom is still kept, the rotated width reads 0, and a crop
// ratio is still recorded as fixed.
TEST(EngineViewWithoutDisplay, OperationsAreSafe) {
  RenderWindow engine;
  engine.SetZoom(0.5f);
  EXPECT_EQ(engine.GetZoom(), 0.5f);
  EXPECT_EQ(engine.GetRotation(), 0.0);
  EXPECT_EQ(engine.GetRotatedWidth(), 0.0f);
  engine.OnMouseDrag(At(1, 2));
  engine.FlipCropOrientation();
  engine.SetCropRatio(1.5);
  EXPECT_TRUE(engine.m_bCropRatioFixed);
  // No fixture restores the shared zoom here, so the test puts it back itself.
  g_zoom = 1.0f;
}

}  // namespace
}  // namespace halvex
