// Layout by properties and the mouse dispatch through a control tree with
// capture, hover and focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "controls/gl_slider.h"
#include "support/control_test_support.h"

namespace halvex::test {
namespace {

// Records the mouse operations it receives, with their coordinates.
class Probe : public GLControl {
 public:
  // The handlers below log a fixed word per operation, so a test can compare the whole sequence,
  // order included, with a list of strings.
  void OnMouseEnter(const GLMouseState& s) override { Log("enter", s); }
  void OnMouseLeave(const GLMouseState& s) override { Log("leave", s); }
  void OnMouseDrag(const GLMouseState& s) override { Log("drag", s); }
  void OnMouseDown(const GLMouseState& s) override {
    Log("down", s);
    // The test chooses whether a press grabs the mouse; with the flag off, the probe behaves as a
    // plain control and the motion that follows is hit-tested as usual.
    if (capture) SetCapturedControl(this);
  }
  void OnMouseUp(const GLMouseState& s) override {
    Log("up", s);
    // The release gives the mouse back whether or not this probe took it. OnMouseLeave does no
    // such thing, which LeavingTheCanvasTellsTheCapturedControl relies on.
    SetCapturedControl(nullptr);
  }
  void OnMouseWheel(const GLMouseState& s) override { Log("wheel", s); }
  void Draw(GLControl*) override {}

  void Log(const char* what, const GLMouseState& s) {
    events.push_back(what);
    // The coordinates are kept as delivered, so they show what the dispatch made of the window
    // position. They are overwritten by the next event of whatever kind.
    lastX = s.x;
    lastY = s.y;
  }
  std::vector<std::string> events;
  // No event leaves -1 here unless it really carries -1, so the start value marks a probe that has
  // heard nothing.
  int lastX = -1;
  int lastY = -1;
  bool capture = false;
};

using Strings = std::vector<std::string>;

// The tests share one root panel of 300 by 100 at the origin, bound to the fixture's host window.
// The expected numbers for far and stretched children are worked out from that size, so changing
// it here changes them all.
class LayoutTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    root.SetWindow(&host);
    Place(&root, 0, 0, 300, 100);
  }
  // Children are locals of the test bodies and are added by address. As a fixture member the panel
  // outlives them, so a test that loops over children has to clear the list itself.
  GLPanel root;
};

TEST_F(LayoutTest, AlignmentsPlaceChildrenFromTheirProperties) {
  struct Case {
    // As the cases use them, 0 keeps the child at its own offset, 1 measures the offset from the
    // far edge and 2 stretches it over the parent.
    int32_t horizontal, vertical;
    float x, y, w, h;
    // The four numbers stand in the order left, right, top, bottom. In the first case X 10 and
    // width 50 give 10 and 60, and Y 20 and height 30 give 20 and 50. In the far case the right
    // edge is 300 - 10 = 290 and the bottom 100 - 5 = 95.
    GLRect expected;
  };
  const Case cases[] = {
      {0, 0, 10, 20, 50, 30, {10, 60, 20, 50}},
      // Far edges: distance from the right and the bottom.
      {1, 1, 10, 5, 50, 20, {240, 290, 75, 95}},
      // Stretch ignores X and the child's width.
      {2, 0, 10, 0, 50, 20, {0, 300, 0, 20}},
      {0, 2, 0, 7, 50, 20, {0, 50, 0, 100}},
  };
  for (const Case& c : cases) {
    Probe child;
    Place(&child, c.x, c.y, c.w, c.h);
    child.SetHorizontalAlignment(c.horizontal);
    child.SetVerticalAlignment(c.vertical);
    root.AddChild(&child);
    const GLRect r = root.GetChildRect(&child);
    EXPECT_FLOAT_EQ(r.left, c.expected.left);
    EXPECT_FLOAT_EQ(r.right, c.expected.right);
    EXPECT_FLOAT_EQ(r.top, c.expected.top);
    EXPECT_FLOAT_EQ(r.bottom, c.expected.bottom);
    // The child dies at the end of this pass, so its address must leave the list before the next
    // pass lays out the root again.
    root.m_children.clear();
  }
}

TEST_F(LayoutTest, NestedPanelsOffsetByTheirLaidOutOriginAndUseTheirOwnSize) {
  GLPanel inner;
  Place(&inner, 40, 30, 100, 50);
  inner.SetHorizontalAlignment(kAlignFar);  // right edge 300 - 40 = 260, left 160
  root.AddChild(&inner);
  Probe child;
  Place(&child, 5, 0, 20, 10);
  child.SetHorizontalAlignment(kAlignFar);
  child.SetVerticalAlignment(kAlignStretch);
  inner.AddChild(&child);

  const GLRect r = inner.GetChildRect(&child);
  // The offset of 5 counts from the inner panel's right edge, not the root's: right is 260 - 5 =
  // 255 and left 255 - 20 = 235.
  EXPECT_FLOAT_EQ(r.left, 160 + 100 - 5 - 20);
  EXPECT_FLOAT_EQ(r.right, 160 + 100 - 5);
  EXPECT_FLOAT_EQ(r.top, 30);
  // Stretching covers the inner panel's height of 50 from its top at 30, so the child's own height
  // of 10 has no effect.
  EXPECT_FLOAT_EQ(r.bottom, 80);
  EXPECT_FLOAT_EQ(child.GetHeight(), 50);  // stretched: the panel's height
  EXPECT_FLOAT_EQ(child.GetWidth(), 20);
  // The child's Y property is 0, yet the answer is 30: GetTop includes the origin of the panel, as
  // GetChildRect does.
  EXPECT_FLOAT_EQ(child.GetTop(), 30);

  // Layout reads the properties anew: a change shows at once.
  inner.SetHeight(70);
  // The top stays at 30 and the new height is 70, hence 100. A cached rectangle would still say
  // 80.
  EXPECT_FLOAT_EQ(inner.GetChildRect(&child).bottom, 100);
}

TEST_F(LayoutTest, UnsetPositionReadsAsZero) {
  Probe child;
  // Place is not used because it takes a position; X, Y and the name stay unset. The position then
  // falls back to zero, while the name reads as a null pointer and not as an empty string.
  child.SetWidth(10);
  child.SetHeight(10);
  root.AddChild(&child);
  const GLRect r = root.GetChildRect(&child);
  EXPECT_FLOAT_EQ(r.left, 0);
  EXPECT_FLOAT_EQ(r.top, 0);
  EXPECT_EQ(child.GetName(), nullptr);
}

TEST_F(LayoutTest, TreeWithoutHostWindowIsRefused) {
  GLPanel orphan;
  Probe child;
  orphan.AddChild(&child);
  // Neither the child nor its parent has been given a window, so there is none to find; the caller
  // gets an exception and not a null pointer.
  EXPECT_THROW(child.GetWindow(), std::logic_error);
}

TEST_F(LayoutTest, StackPanelCentresOnHalfItsWidthAndStacks) {
  GLStackPanel stack;
  Place(&stack, 0, 40, 300, 200);
  root.AddChild(&stack);
  Probe a, b;
  Place(&a, 0, 0, 100, 20);
  Place(&b, 0, 0, 60, 30);
  stack.AddChild(&a);
  stack.AddChild(&b);
  const GLRect ra = stack.GetChildRect(&a);
  const GLRect rb = stack.GetChildRect(&b);
  // The centre line is at 300 / 2 = 150. A width of 100 starts at 150 - 50 = 100, and the width of
  // 60 below starts at 150 - 30 = 120.
  EXPECT_FLOAT_EQ(ra.left, 100);
  EXPECT_FLOAT_EQ(ra.right, 200);
  EXPECT_FLOAT_EQ(ra.top, 40);
  EXPECT_FLOAT_EQ(rb.left, 120);
  // The second child starts where the first ends, 40 + 20 = 60, although its own Y is 0.
  EXPECT_FLOAT_EQ(rb.top, 60);
  EXPECT_FLOAT_EQ(rb.bottom, 90);
  // The content height is the sum of the children, 20 + 30, and does not depend on the panel's
  // height of 200.
  EXPECT_FLOAT_EQ(stack.GetContentHeight(), 50);
}

TEST_F(LayoutTest, ScrollPanelFitsItsBarToTheContent) {
  GLScrollPanel scroll;
  Place(&scroll, 0, 0, 200, 200);
  root.AddChild(&scroll);
  Probe rows[5];
  for (Probe& row : rows) {
    Place(&row, 0, 0, 150, 100);
    scroll.AddChild(&row);
  }
  EXPECT_TRUE(scroll.UpdateScroll());
  GLSlider* bar = scroll.m_scrollBar;
  // Five rows of 100 make 500 of content in a view of 200. That leaves 500 - 200 = 300 to scroll,
  // a handle of 200 / 500 = 0.4 of the track, and a page of one view height.
  EXPECT_FLOAT_EQ(bar->m_maximum, 300);
  EXPECT_FLOAT_EQ(bar->m_handleFraction, 0.4f);
  EXPECT_FLOAT_EQ(bar->m_pageStep, 200);
  EXPECT_FLOAT_EQ(scroll.GetChildRect(&rows[2]).top, 200);
  const GLRect barRect = scroll.GetChildRect(bar);
  // The bar reaches 2 past the panel's right edge of 200 and is 10 wide, so it spans 192 to 202.
  // The x of 197 used below is in its middle and still inside the panel.
  EXPECT_FLOAT_EQ(barRect.right, 202);
  EXPECT_FLOAT_EQ(barRect.left, 202 - 10);
  EXPECT_FLOAT_EQ(barRect.bottom, 200);

  // Drag the bar's handle from its top to the far end: content moves up 300.
  const int x = 197;
  Move(&root, x, 10);
  // With the value at 0 the handle covers the first 0.4 * 200 = 80 pixels, so y = 10 is on it and
  // the press starts a drag instead of a page step.
  Press(&root, x, 10);
  EXPECT_EQ(g_pCapturedControl, bar);
  // The pointer goes far below the bar; the capture keeps the motion coming, and the value stops
  // at the maximum of 300.
  Move(&root, x, 400, true);
  Release(&root, x, 400);
  EXPECT_FLOAT_EQ(bar->m_value, 300);
  scroll.UpdateScroll();
  EXPECT_FLOAT_EQ(scroll.GetChildRect(&rows[0]).top, -300);
  // The last row starts at 400 in the content and 400 - 300 = 100 in the view, so it ends exactly
  // at the panel's bottom of 200.
  EXPECT_FLOAT_EQ(scroll.GetChildRect(&rows[4]).top, 100);
  EXPECT_EQ(g_pCapturedControl, nullptr);
  EXPECT_FALSE(host.captured);
}

TEST_F(LayoutTest, ShortContentLeavesNothingToScroll) {
  GLScrollPanel scroll;
  Place(&scroll, 0, 0, 200, 200);
  root.AddChild(&scroll);
  Probe row;
  Place(&row, 0, 0, 150, 120);
  scroll.AddChild(&row);
  EXPECT_FALSE(scroll.UpdateScroll());
  // Content of 120 in a view of 200 must give a range of 0, not -80, and a handle fraction held at
  // 1, not 200 / 120.
  EXPECT_FLOAT_EQ(scroll.m_scrollBar->m_maximum, 0);
  EXPECT_FLOAT_EQ(scroll.m_scrollBar->m_handleFraction, 1);
}

// TEST_F takes the suite name from the fixture class, so this empty class gives the dispatch tests
// a name of their own on the same root panel.
class DispatchTest : public LayoutTest {};

TEST_F(DispatchTest, HitTestIsStrictlyInsideAndEventsAreLocal) {
  Probe child;
  Place(&child, 10, 20, 50, 30);
  root.AddChild(&child);
  Press(&root, 10, 30);  // exactly on the left edge
  EXPECT_TRUE(child.events.empty());
  Move(&root, 11, 30);
  Press(&root, 11, 30);
  EXPECT_EQ(child.events, (Strings{"enter", "down"}));
  // Window position (11, 30) less the child's origin (10, 20) gives (1, 10).
  EXPECT_EQ(child.lastX, 1);
  EXPECT_EQ(child.lastY, 10);
  Move(&root, 60, 30);  // the right edge is outside too
  EXPECT_EQ(child.events.back(), "leave");
}

TEST_F(DispatchTest, DoubleClickOnPlainControlArrivesAsPress) {
  Probe child;
  Place(&child, 10, 10, 50, 30);
  root.AddChild(&child);
  DoubleClick(&root, 20, 20);
  // Probe has no double-click handler of its own, so the press it logs shows that the default
  // treatment of a double click ends in OnMouseDown.
  EXPECT_EQ(child.events, (Strings{"enter", "down"}));
}

TEST_F(DispatchTest, ContainersWorkInWindowCoordinates) {
  GLPanel inner;
  Place(&inner, 100, 40, 100, 50);
  root.AddChild(&inner);
  Probe child;
  Place(&child, 10, 10, 20, 20);
  inner.AddChild(&child);
  Move(&root, 115, 55);
  Press(&root, 115, 55);
  EXPECT_EQ(child.events, (Strings{"enter", "down"}));
  // Both origins are taken off: 115 - 100 - 10 = 5, and 55 - 40 - 10 = 5 for Y.
  EXPECT_EQ(child.lastX, 5);
  EXPECT_EQ(child.lastY, 5);
}

TEST_F(DispatchTest, CapturedControlAloneGetsMotionAndItsReleaseAnywhere) {
  Probe grabber, other;
  grabber.capture = true;
  Place(&grabber, 10, 10, 40, 20);
  Place(&other, 100, 10, 40, 20);
  root.AddChild(&grabber);
  root.AddChild(&other);
  Move(&root, 20, 20);
  Press(&root, 20, 20);
  EXPECT_EQ(g_pCapturedControl, &grabber);
  Move(&root, 120, 20, true);  // over the other control
  EXPECT_TRUE(other.events.empty());
  // The drag comes before the leave. Leaving the rectangle is still reported to the holder, but it
  // does not end the capture.
  EXPECT_EQ(grabber.events, (Strings{"enter", "down", "drag", "leave"}));
  // Local coordinates may lie outside the control during a capture: 120 - 10 = 110 for a width of
  // 40.
  EXPECT_EQ(grabber.lastX, 110);
  Release(&root, 120, 20);
  EXPECT_EQ(grabber.events.back(), "up");
  EXPECT_TRUE(other.events.empty());
  EXPECT_EQ(g_pCapturedControl, nullptr);
  // No request to release may stay pending once the release has been dispatched.
  EXPECT_FALSE(g_bReleaseCaptureRequested);
  // Free again: the next motion reaches the other control.
  Move(&root, 121, 20);
  EXPECT_EQ(other.events, (Strings{"enter"}));
}

TEST_F(DispatchTest, DraggingASliderOverAButtonNeitherHighlightsItNorShowsItsTip) {
  GLParameterSlider slider;
  Place(&slider, 0, 10, 200, 10);
  GLTextButton button;
  Place(&button, 0, 40, 50, 20);
  button.SetToolTip("Reset original image");
  root.AddChild(&slider);
  root.AddChild(&button);
  Move(&root, 100, 15);
  Press(&root, 100, 15);
  // The point (20, 50) is inside the button, so without the capture this motion would highlight it
  // and show its tip.
  Move(&root, 20, 50, true);
  EXPECT_FALSE(button.m_highlighted);
  EXPECT_TRUE(host.toolTip.empty());
  Release(&root, 20, 50);
  EXPECT_FALSE(slider.m_dragging);
  Move(&root, 21, 50);
  EXPECT_TRUE(button.m_highlighted);
  EXPECT_EQ(host.toolTip, "Reset original image");
}

TEST_F(DispatchTest, WheelGoesOnlyToTheControlFocusedByThisPress) {
  GLSlider a, b;
  Place(&a, 0, 10, 200, 10);
  Place(&b, 0, 40, 200, 10);
  // The middle value puts both handles around x = 100, so the press below lands on a handle and
  // leaves the value alone; beside it, the press would page.
  a.m_value = b.m_value = 0.5f;
  root.AddChild(&a);
  root.AddChild(&b);
  Move(&root, 100, 15);
  Press(&root, 100, 15);  // on a's handle: a takes capture and focus
  Release(&root, 100, 15);
  Wheel(&root, 100, 45, 120);  // over b, but a has the focus
  EXPECT_FLOAT_EQ(a.m_value, 0.5f + 0.05f);
  EXPECT_FLOAT_EQ(b.m_value, 0.5f);
  // A press anywhere clears the focus; a press off every control keeps none.
  Press(&root, 250, 90);
  Release(&root, 250, 90);
  // The pointer is over a this time, and a had the focus before, yet the wheel does nothing:
  // position alone never selects the receiver here.
  Wheel(&root, 100, 15, 120);
  EXPECT_FLOAT_EQ(a.m_value, 0.55f);
}

TEST_F(DispatchTest, InvisibleChildrenTakeNoEvents) {
  Probe child;
  Place(&child, 10, 10, 50, 30);
  child.m_visible = false;
  root.AddChild(&child);
  Move(&root, 20, 20);
  Press(&root, 20, 20);
  EXPECT_TRUE(child.events.empty());
}

TEST_F(DispatchTest, LeavingTheCanvasTellsTheCapturedControl) {
  Probe grabber;
  grabber.capture = true;
  Place(&grabber, 10, 10, 40, 20);
  root.AddChild(&grabber);
  Move(&root, 20, 20);
  Press(&root, 20, 20);
  // Resetting the field shows that the next value comes from the leave. That event carries X 0,
  // whereas the last pointer position was 20 - 10 = 10 in local terms.
  grabber.lastX = -1;
  PointerLeftHost();
  EXPECT_EQ(grabber.events.back(), "leave");
  EXPECT_EQ(grabber.lastX, 0);
  // It did not ask for a release, so it keeps the mouse.
  EXPECT_EQ(g_pCapturedControl, &grabber);
}

// A box comes up while a control of one canvas holds the mouse (a slider
// being dragged, a button pressed): the window loses the mouse, and the
// release goes to the box. The control ends its gesture there (a slider
// keeps the value the drag reached, a button gives no click), and the next
// click on another canvas (the strip's Save button) is that button's.
TEST_F(DispatchTest, AControlHoldingTheMouseWhenTheWindowLosesItLetsTheOtherCanvasesTakeTheNextClick) {
  // The strip has its own host and root, while the captured control is one global shared by both
  // canvases. A hold left over from the side panel would therefore take the strip's clicks.
  FakeHost stripHost;
  GLPanel strip;
  strip.SetWindow(&stripHost);
  Place(&strip, 0, 0, 300, 30);
  GLTextButton save;
  Place(&save, 3, 3, 16, 16);
  int saves = 0;
  // The lambda captures nothing; the counter travels as the untyped pointer stored beside it and
  // is cast back to int.
  save.m_clickCallback = {&saves, [](void* count, GLControl*) { ++*static_cast<int*>(count); }};
  strip.AddChild(&save);

  GLParameterSlider slider;
  Place(&slider, 0, 10, 200, 10);
  GLTextButton reset;
  Place(&reset, 0, 40, 50, 20);
  int resets = 0;
  reset.m_clickCallback = {&resets, [](void* count, GLControl*) { ++*static_cast<int*>(count); }};
  root.AddChild(&slider);
  root.AddChild(&reset);
  const struct {
    const char* held;
    int x, y;
  } holds[] = {{"a slider dragged", 100, 15}, {"a button pressed", 20, 50}};
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.held);
    Move(&root, hold.x, hold.y);
    Press(&root, hold.x, hold.y);
    Move(&root, hold.x + 20, hold.y, true);
    // Without a real hold on both levels, the global pointer and the host's capture, the checks
    // after EndMouseHold would prove nothing.
    ASSERT_NE(g_pCapturedControl, nullptr);
    ASSERT_TRUE(host.captured);
    // Read after the drag and before the hold ends, so a slider that jumps back or moves on at
    // EndMouseHold is noticed.
    const float reached = slider.m_value;

    EndMouseHold();
    EXPECT_EQ(g_pCapturedControl, nullptr);
    EXPECT_FALSE(host.captured);
    EXPECT_FALSE(slider.m_dragging);
    EXPECT_FALSE(reset.m_pressed);
    EXPECT_FLOAT_EQ(slider.m_value, reached);
    // The box is closed; the pointer goes straight to the strip's button.
    const int before = saves;
    Move(&strip, 10, 10);
    Press(&strip, 10, 10);
    Release(&strip, 10, 10);
    // The counter runs on through both passes, so the click is counted against the value read just
    // before it.
    EXPECT_EQ(saves, before + 1);
    EXPECT_FALSE(stripHost.captured);
    // Back over the side panel with no button held: nothing moves, nothing
    // is clicked.
    Move(&root, hold.x + 10, hold.y);
    // In the second pass this release at (30, 50) is over the reset button. It must not complete
    // the press that EndMouseHold has ended, so the count stays 0.
    Release(&root, hold.x + 10, hold.y);
    EXPECT_FLOAT_EQ(slider.m_value, reached);
    EXPECT_EQ(resets, 0);
    // This takes the pointer off the Save button but keeps it on the strip before the next pass.
    Move(&strip, 200, 10);
  }
}

}  // namespace
}  // namespace halvex::test

namespace halvex::test {
namespace {

// The accessors of a toolkit mouse event, set by hand.
struct FakeMouseEvent {
  int x = 0, y = 0, wheel = 0;
  bool alt = false, control = false, left = false, middle = false, right = false;
  // One string decides which event this is. A kind that no accessor asks for, such as "wheel",
  // answers false to all of them, so the nonzero rotation is what marks a wheel event.
  const char* kind = "";
  int GetX() const { return x; }
  int GetY() const { return y; }
  int GetWheelRotation() const { return wheel; }
  bool AltDown() const { return alt; }
  bool ControlDown() const { return control; }
  bool LeftIsDown() const { return left; }
  bool MiddleIsDown() const { return middle; }
  bool RightIsDown() const { return right; }
  // The comparison goes through std::string, so it compares the text and not the two pointers.
  bool Is(const char* k) const { return std::string(kind) == k; }
  bool LeftDown() const { return Is("left down"); }
  bool LeftUp() const { return Is("left up"); }
  bool LeftDClick() const { return Is("left dclick"); }
  bool MiddleDown() const { return Is("middle down"); }
  bool MiddleUp() const { return Is("middle up"); }
  bool MiddleDClick() const { return Is("middle dclick"); }
  bool RightDown() const { return Is("right down"); }
  bool RightUp() const { return Is("right up"); }
  bool RightDClick() const { return Is("right dclick"); }
  bool Entering() const { return Is("enter"); }
  bool Leaving() const { return Is("leave"); }
  // Motion is split by the held buttons: for one event Moving and Dragging can't both be true.
  bool Moving() const { return Is("motion") && !(left || middle || right); }
  bool Dragging() const { return Is("motion") && (left || middle || right); }
};

TEST(MouseStateTest, ToolkitEventsBecomeRecordsWithTheirPredicates) {
  struct Case {
    const char* kind;
    bool left, middle;
    int wheel;
    int32_t type;
    // A double click counts as neither down nor up, and the wheel and leave rows expect all five
    // predicates to be false.
    bool down, up, dclick, dragging, moving;
  };
  const Case cases[] = {
      {"left down", true, false, 0, kMouseLeftDown, true, false, false, false, false},
      {"middle up", false, false, 0, kMouseMiddleUp, false, true, false, false, false},
      {"right dclick", false, false, 0, kMouseRightDClick, false, false, true, false, false},
      {"motion", false, true, 0, kMouseMotion, false, false, false, true, false},
      {"motion", false, false, 0, kMouseMotion, false, false, false, false, true},
      {"wheel", false, false, -120, kMouseWheel, false, false, false, false, false},
      {"leave", false, false, 0, kMouseLeaveWindow, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    FakeMouseEvent e;
    e.x = 12;
    e.y = 34;
    e.kind = c.kind;
    e.left = c.left;
    e.middle = c.middle;
    e.wheel = c.wheel;
    // Alt is set and Control is not, so a mix-up of the two modifiers shows in every case.
    e.alt = true;
    GLMouseState s;
    s.SetFromMouseEvent(e);
    EXPECT_EQ(s.eventType, c.type) << c.kind;
    EXPECT_EQ(s.x, 12);
    EXPECT_EQ(s.y, 34);
    EXPECT_EQ(s.wheelRotation, c.wheel);
    EXPECT_TRUE(s.altDown);
    EXPECT_FALSE(s.controlDown);
    EXPECT_EQ(s.leftDown, c.left);
    EXPECT_EQ(s.middleDown, c.middle);
    EXPECT_EQ(s.ButtonDown(), c.down) << c.kind;
    EXPECT_EQ(s.ButtonUp(), c.up) << c.kind;
    EXPECT_EQ(s.ButtonDClick(), c.dclick) << c.kind;
    EXPECT_EQ(s.Dragging(), c.dragging) << c.kind;
    EXPECT_EQ(s.Moving(), c.moving) << c.kind;
  }
}

}  // namespace
}  // namespace halvex::test
