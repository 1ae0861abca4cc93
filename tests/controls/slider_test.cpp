// Slider values by page clicks, dragging, the wheel, double-click reset, and
// the value text of parameter sliders.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/gl_slider.h"
#include "support/control_test_support.h"

namespace halvex::test {
namespace {

class SliderTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    root.SetWindow(&host);
    Place(&root, 0, 0, 400, 100);
  }
  // A slider of range -1 to 1 on a 200-pixel track at (0, 10).
  template <typename Slider>
  void Add(Slider& s) {
    Place(&s, 0, 10, 200, 10);
    s.m_minimum = -1;
    s.m_maximum = 1;
    s.m_changeCallback = {&changes, [](void* c, GLControl*) { ++*static_cast<int*>(c); }};
    root.AddChild(&s);
  }
  GLPanel root;
  int changes = 0;
};

TEST_F(SliderTest, ValueAndPositionMapThroughTheTrack) {
  GLSlider s;
  Add(s);
  EXPECT_FLOAT_EQ(s.GetHandleLength(), 6);  // the minimum handle
  EXPECT_FLOAT_EQ(s.ValueToPosition(), 100);
  s.m_value = 1;
  EXPECT_FLOAT_EQ(s.ValueToPosition(), 197);
  s.m_value = 7;  // out of range: the handle stays at the end
  EXPECT_FLOAT_EQ(s.ValueToPosition(), 197);
  EXPECT_FLOAT_EQ(s.PositionToValue(3), -1);
  EXPECT_FLOAT_EQ(s.PositionToValue(100), 0);
  s.m_handleFraction = 0.5f;
  EXPECT_FLOAT_EQ(s.GetHandleLength(), 100);
}

TEST_F(SliderTest, EmptyRangeAndShortTrackStayFinite) {
  GLSlider s;
  Add(s);
  s.m_minimum = s.m_maximum = 0;  // the strip's bar before any folder
  EXPECT_FLOAT_EQ(s.ValueToPosition(), 3);
  s.SetWidth(4);
  EXPECT_TRUE(std::isfinite(s.PositionToValue(2)));
}

TEST_F(SliderTest, PlainSliderPagesBesideTheHandleAndDragsOnIt) {
  GLSlider s;
  Add(s);
  Move(&root, 150, 15);
  Press(&root, 150, 15);
  EXPECT_FLOAT_EQ(s.m_value, 0.5f);
  EXPECT_FALSE(s.m_dragging);
  Release(&root, 150, 15);
  Press(&root, 10, 15);  // left of the handle (now at 148.5)
  EXPECT_FLOAT_EQ(s.m_value, 0);
  Release(&root, 10, 15);
  EXPECT_EQ(changes, 2);

  Press(&root, 101, 15);  // on the handle, 1 pixel right of its centre
  EXPECT_TRUE(s.m_dragging);
  EXPECT_TRUE(host.captured);
  EXPECT_EQ(changes, 3);  // the start of a drag reports too
  Move(&root, 51, 15, true);
  EXPECT_NEAR(s.m_value, s.PositionToValue(50), 1e-6);
  Move(&root, 500, 15, true);  // beyond the end: the handle stops there
  EXPECT_FLOAT_EQ(s.m_value, 1);
  Release(&root, 500, 80);  // released outside: the captured slider hears it
  EXPECT_FALSE(s.m_dragging);
  EXPECT_FALSE(host.captured);
  EXPECT_EQ(g_pCapturedControl, nullptr);
}

TEST_F(SliderTest, DragEndsWhenNoButtonIsHeldAnyMore) {
  GLSlider s;
  Add(s);
  Move(&root, 100, 15);
  Press(&root, 100, 15);
  ASSERT_TRUE(s.m_dragging);
  const float before = s.m_value;
  Move(&root, 150, 15, false);  // the release happened outside the canvas
  EXPECT_FALSE(s.m_dragging);
  EXPECT_FALSE(host.captured);
  EXPECT_FLOAT_EQ(s.m_value, before);
}

TEST_F(SliderTest, ParameterSliderJumpsToThePressAndKeepsDragging) {
  GLParameterSlider s;
  Add(s);
  Move(&root, 150, 15);
  Press(&root, 150, 15);
  EXPECT_NEAR(s.m_value, (150.0f - 3) * 2 / 194 - 1, 1e-6);
  EXPECT_TRUE(s.m_dragging);
  Move(&root, 160, 15, true);
  EXPECT_NEAR(s.m_value, (160.0f - 3) * 2 / 194 - 1, 1e-6);
  Release(&root, 160, 15);
  EXPECT_FALSE(s.m_dragging);
}

// A busy program can find a quick drag's last move merged away: the release
// still puts the handle where the hand let go, and a release where the last
// move was reports nothing new.
TEST_F(SliderTest, ADragEndsWhereTheButtonWasReleased) {
  GLParameterSlider s;
  Add(s);
  Move(&root, 100, 15);
  Press(&root, 100, 15);  // on the handle, at the centre
  Move(&root, 120, 15, true);
  const int moved = changes;
  Release(&root, 160, 15);
  EXPECT_NEAR(s.m_value, s.PositionToValue(160), 1e-6);
  EXPECT_EQ(changes, moved + 1);
  EXPECT_FALSE(s.m_dragging);

  Press(&root, 160, 15);
  Move(&root, 140, 15, true);
  const int again = changes;
  Release(&root, 140, 15);
  EXPECT_NEAR(s.m_value, s.PositionToValue(140), 1e-6);
  EXPECT_EQ(changes, again);
}

TEST_F(SliderTest, WheelStepsFromTheClampedValueWithoutClampingAgain) {
  GLParameterSlider s;
  Add(s);
  s.m_value = 1;
  g_pFocusedControl = &s;
  GLMouseState wheel;
  wheel.eventType = kMouseWheel;
  wheel.wheelRotation = 120;
  root.HandleMouse(wheel);
  EXPECT_FLOAT_EQ(s.m_value, 1.005f);
  EXPECT_FLOAT_EQ(s.ValueToPosition(), 197);
  wheel.wheelRotation = -240;
  root.HandleMouse(wheel);
  EXPECT_FLOAT_EQ(s.m_value, 0.99f);
}

TEST_F(SliderTest, DoubleClickResetsOnlyOnTheHandle) {
  struct Case {
    bool withResetCallback;
    bool resetEnabled;
    int x;
    float expected;
    int resets;
  };
  const Case cases[] = {
      {false, true, 30, 0.0f, 0},    // beside the handle: nothing
      {false, true, 100, 0.25f, 0},  // on it: the default
      {true, true, 100, 0.0f, 1},    // on it with a reset callback: only the callback
      {false, false, 100, 0.0f, 0},  // reset switched off
  };
  for (const Case& c : cases) {
    GLParameterSlider s;
    Add(s);
    s.SetDefaultValue(0.25f);
    s.m_resetEnabled = c.resetEnabled;
    int resets = 0;
    if (c.withResetCallback) s.m_resetCallback = {&resets, [](void* r, GLControl*) { ++*static_cast<int*>(r); }};
    Move(&root, c.x, 15);
    DoubleClick(&root, c.x, 15);
    EXPECT_FLOAT_EQ(s.m_value, c.expected) << c.x;
    EXPECT_EQ(resets, c.resets);
    EXPECT_FALSE(s.m_dragging);
    EXPECT_FALSE(host.captured);
    root.m_children.clear();
  }
}

TEST_F(SliderTest, ToolkitDoubleClickOnTheHandleResetsAfterItsPresses) {
  GLParameterSlider s;
  Add(s);
  s.SetDefaultValue(0.25f);
  Move(&root, 101, 15);
  DoubleClickSequence(&root, 101, 15);
  EXPECT_FLOAT_EQ(s.m_value, 0.25f);
  EXPECT_FALSE(s.m_dragging);
  EXPECT_FALSE(host.captured);
  EXPECT_EQ(g_pCapturedControl, nullptr);
}

TEST_F(SliderTest, ValueTextFollowsTheDisplayCallback) {
  struct Case {
    float shown;
    const char* text;
    bool negative;
  };
  const Case cases[] = {
      {5000.4f, "5000", false}, {5060.0f, "5100", false},    {-0.0000005f, "0.00", false},
      {-0.25f, "-0.25", true},  {2600.0f, "2600.00", false}, {1.234f, "1.23", false},
  };
  GLParameterSlider s;
  for (const Case& c : cases) {
    float shown = c.shown;
    s.m_displayCallback = {&shown, [](void* v) { return *static_cast<float*>(v); }};
    bool negative = true;
    EXPECT_EQ(s.ValueText(&negative), c.text);
    EXPECT_EQ(negative, c.negative) << c.text;
  }
  s.m_displayCallback = {};
  s.m_value = -0.5f;
  bool negative = true;
  EXPECT_EQ(s.ValueText(&negative), "-0.50");
  EXPECT_FALSE(negative);  // its own value counts as non-negative
}

TEST_F(SliderTest, PressDuringADragRestartsItAndKeepsTheCapture) {
  GLParameterSlider s;
  Add(s);
  Move(&root, 100, 15);
  Press(&root, 100, 15);
  GLMouseState right = Event(kMouseRightDown, 120, 15, true);
  Send(&root, right);  // a second button while dragging
  EXPECT_TRUE(s.m_dragging);
  EXPECT_EQ(g_pCapturedControl, &s);
  Move(&root, 130, 15, true);
  EXPECT_NEAR(s.m_value, s.PositionToValue(130), 1e-6);
  Release(&root, 130, 15);
  EXPECT_FALSE(s.m_dragging);
  EXPECT_FALSE(host.captured);
}

}  // namespace
}  // namespace halvex::test
