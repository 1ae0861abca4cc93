// Buttons, the star rating, tabs, expanders and the side panel's scrolling
// list, driven by the mouse as a person uses them.
#include <gtest/gtest.h>

#include <vector>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "support/control_test_support.h"

namespace halvex::test {
namespace {

// Drives the controls with synthetic mouse events sent to a top panel, which passes them down to
// the control under the pointer. Results are read from three places: the control's own fields,
// what the host recorded (tooltip, capture) and the counts kept here. This struct is the context
// pointer of the callbacks, so its static functions cast that pointer back before counting. Button
// and expander tests share the panel set up below, while the tab test sends its events straight to
// the tab control.
struct Counter {
  int clicks = 0;
  int enters = 0;
  int leaves = 0;
  std::vector<int32_t> indices;
  static void Click(void* c, GLControl*) { ++static_cast<Counter*>(c)->clicks; }
  static void Enter(void* c, GLControl*) { ++static_cast<Counter*>(c)->enters; }
  static void Leave(void* c, GLControl*) { ++static_cast<Counter*>(c)->leaves; }
  static void Index(void* c, int32_t i) { static_cast<Counter*>(c)->indices.push_back(i); }
};

class ButtonTest : public ControlTest {
 protected:
  // The base set-up runs first. Only the root is given the host; a tooltip set on a child still
  // arrives there, so children added later need no window of their own.
  void SetUp() override {
    ControlTest::SetUp();
    root.SetWindow(&host);
    Place(&root, 0, 0, 400, 600);
  }
  GLPanel root;
  Counter counter;
};

TEST_F(ButtonTest, ClickNeedsPressAndReleaseOnTheButton) {
  GLImageButton button;
  Place(&button, 10, 10, 16, 16);
  button.SetToolTip("Copy settings to clipboard");
  button.m_clickCallback = {&counter, Counter::Click};
  button.m_enterCallback = {&counter, Counter::Enter};
  button.m_leaveCallback = {&counter, Counter::Leave};
  root.AddChild(&button);

  Click(&root, 15, 15);
  EXPECT_EQ(counter.clicks, 1);
  EXPECT_EQ(host.toolTip, "Copy settings to clipboard");

  // Press, move off, release: no click, pressed cleared, leave reported.
  Press(&root, 15, 15);
  EXPECT_TRUE(button.m_pressed);
  // The button covers 10 to 26 both ways, so (100, 100) is well outside it. The leave and the lost
  // highlight are due at once, before the release.
  Move(&root, 100, 100, true);
  EXPECT_EQ(counter.leaves, 1);
  EXPECT_FALSE(button.m_highlighted);
  EXPECT_TRUE(host.toolTip.empty());
  // The button has to see this release although the pointer is elsewhere, or it would stay
  // pressed. The count stays at the 1 from the first click, and both the host and the global
  // pointer must let go of the capture.
  Release(&root, 100, 100);
  EXPECT_EQ(counter.clicks, 1);
  EXPECT_FALSE(button.m_pressed);
  EXPECT_FALSE(host.captured);
  EXPECT_EQ(g_pCapturedControl, nullptr);
}

TEST_F(ButtonTest, DoubleClickOnToggleFlipsItTwice) {
  GLToggleButton toggle;
  Place(&toggle, 10, 10, 16, 16);
  toggle.m_clickCallback = {&counter, Counter::Click};
  root.AddChild(&toggle);
  Move(&root, 15, 15);
  // Both presses must count as clicks of their own: two callbacks, and a toggle that is unchecked
  // again. A swallowed second press would leave one callback and a checked toggle.
  DoubleClickSequence(&root, 15, 15);
  EXPECT_FALSE(toggle.m_checked);
  EXPECT_EQ(counter.clicks, 2);
  EXPECT_FALSE(host.captured);
}

TEST_F(ButtonTest, ButtonWithoutClickCallbackIsSafeToClick) {
  GLTextButton button;
  Place(&button, 10, 10, 16, 16);
  button.m_clickCallback = {&counter, nullptr};  // context only: counts as set
  root.AddChild(&button);
  // The function pointer is null while its context is set, so the click has to finish without a
  // call through it. The cleared pressed flag shows that the release was handled.
  Click(&root, 15, 15);
  EXPECT_FALSE(button.m_pressed);
}

TEST_F(ButtonTest, ToolButtonFollowsTheToolModeByItsLabel) {
  GLToolButton hand;
  hand.m_label = "hand";
  // The index is the tool mode, so the label "hand" may match mode 1 and no other.
  const bool expected[] = {false, true, false, false, false};
  for (int mode = 0; mode < 5; ++mode) EXPECT_EQ(hand.CheckedForToolMode(mode), expected[mode]) << mode;
  GLToolButton crop;
  crop.m_label = "Crop image";
  EXPECT_TRUE(crop.CheckedForToolMode(2));
  // A mode outside the known range matches no label instead of being used as an index.
  EXPECT_FALSE(crop.CheckedForToolMode(-1));
}

TEST_F(ButtonTest, HotspotIsAnInvisibleThirtyByTenTarget) {
  GLHotspotButton spot;
  // No size is set here; 30 by 10 is what the constructor gives.
  EXPECT_FLOAT_EQ(spot.GetWidth(), 30);
  EXPECT_FLOAT_EQ(spot.GetHeight(), 10);
  spot.SetX(230);
  spot.SetY(39);
  spot.m_clickCallback = {&counter, Counter::Click};
  root.AddChild(&spot);
  // Placed at (230, 39), the target spans x 230 to 260 and y 39 to 49, so this point is inside it.
  Click(&root, 240, 44);
  EXPECT_EQ(counter.clicks, 1);
}

TEST_F(ButtonTest, RatingShowsTheHoveredStarsAndCommitsOnClick) {
  GLRatingControl rating;
  rating.m_changeCallback = {&counter, Counter::Click};
  rating.SetX(100);
  rating.SetY(50);
  root.AddChild(&rating);
  // A tint of 0.25 marks a dim star and 1 a lit one; all five begin dim because the rating is 0.
  for (GLStarButton& star : rating.m_stars) {
    EXPECT_FLOAT_EQ(star.GetWidth(), 15);  // from star.bmp
    EXPECT_FLOAT_EQ(star.m_tint[0], 0.25f);
  }
  // Third star: x = 100 + 28 .. 100 + 43.
  Move(&root, 135, 57);
  // The shown value follows the pointer while the committed rating waits for a click. With 3
  // shown, index 2 is the last lit star and index 3 the first dim one.
  EXPECT_EQ(rating.m_shown, 3);
  EXPECT_FLOAT_EQ(rating.m_stars[2].m_tint[0], 1);
  EXPECT_FLOAT_EQ(rating.m_stars[3].m_tint[0], 0.25f);
  // Moving along the stars does not fall back in between.
  Move(&root, 150, 57);
  EXPECT_EQ(rating.m_shown, 4);
  Move(&root, 300, 300);  // off the control: back to the committed rating
  EXPECT_EQ(rating.m_shown, 0);
  EXPECT_FLOAT_EQ(rating.m_stars[0].m_tint[0], 0.25f);

  Click(&root, 135, 57);
  EXPECT_EQ(rating.m_rating, 3);
  EXPECT_EQ(counter.clicks, 1);
  // Leaving now falls back to the committed 3, where the same move before the click fell back to
  // 0.
  Move(&root, 300, 300);
  EXPECT_EQ(rating.m_shown, 3);
}

TEST_F(ButtonTest, MissingImageIsAnErrorNamingTheFile) {
  GLImageButton button;
  // FAIL() returns from the test if nothing is thrown. Only the file name is looked for, since the
  // folder in front of it depends on where the tests run.
  try {
    button.SetImage(InterfaceImagePath("no-such-image.bmp"));
    FAIL() << "a missing image was accepted";
  } catch (const InterfaceImageError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-image.bmp"), std::string::npos);
  }
}

class TabTest : public ButtonTest {};

TEST_F(TabTest, ClickingTheSecondTabShowsItsPageAndReportsIt) {
  GLTabControl tabs;
  tabs.SetWindow(&host);
  tabs.m_changeCallback = {&counter, Counter::Index};
  Place(&tabs, 0, 0, 266, 800);
  // The first tab button goes here and each added tab moves the position on by 56, giving 80, 136
  // and 192, with 248 left as the next.
  tabs.m_nextTabX = 80;
  GLPanel pages[3];
  GLTab t0("DirectoryTab.bmp", &pages[0]);
  GLTab t1("AdjusmentsTab.bmp", &pages[1]);
  GLTab t2("MetadataTab.bmp", &pages[2]);
  tabs.AddTab(&t0);
  tabs.AddTab(&t1);
  tabs.AddTab(&t2);
  // Three tabs still make two children: slot 1 holds the page of the selected tab and is replaced
  // on each change, so the other pages are not in the list.
  ASSERT_EQ(tabs.m_children.size(), 2u);
  EXPECT_FLOAT_EQ(t1.m_button->FloatProperty(&g_strX), 80 + 56);
  EXPECT_FLOAT_EQ(tabs.m_nextTabX, 80 + 3 * 56);

  Click(&tabs, 80 + 56 + 30, 8);
  EXPECT_EQ(tabs.m_children[1], &pages[1]);
  EXPECT_EQ(pages[1].m_parent, &tabs);
  EXPECT_FLOAT_EQ(pages[1].FloatProperty(&g_strY), 16);
  EXPECT_EQ(tabs.m_tabBar.m_selectedIndex, 1);
  EXPECT_EQ(counter.indices, (std::vector<int32_t>{1}));

  // Where two tabs overlap, the earlier one in the list takes the click.
  Click(&tabs, 80 + 112 + 4, 8);
  EXPECT_EQ(counter.indices.back(), 1);
  Click(&tabs, 80 + 112 + 20, 8);
  EXPECT_EQ(counter.indices.back(), 2);
  EXPECT_EQ(tabs.m_children[1], &pages[2]);

  tabs.SelectFirstTab();
  EXPECT_EQ(tabs.m_children[1], &pages[0]);
  EXPECT_EQ(tabs.m_tabBar.m_selectedIndex, 0);
  // The three entries are 1, 1 and 2: clicking the tab that is already selected reports again,
  // while selecting the first tab from code adds nothing.
  EXPECT_EQ(counter.indices.size(), 3u);  // no report
}

class ExpanderTest : public ButtonTest {};

TEST_F(ExpanderTest, CollapsingKeepsTheHeaderAndRestoresTheLastHeight) {
  GLExpander section;
  Place(&section, 0, 0, 266, 0);
  // This is the height that reopening must bring back; collapsed, the section shrinks to the 32 of
  // its header.
  section.SetHeight(148);
  section.SetImage(InterfaceImagePath("ExposureExpander.bmp"));
  section.SetCheckedImage(InterfaceImagePath("ExposureExpander2.bmp"));
  root.AddChild(&section);
  GLSlider row;
  Place(&row, 98, 40, 121, 10);
  section.AddChild(&row);
  EXPECT_TRUE(section.IsExpanded());
  EXPECT_FLOAT_EQ(section.m_header->GetHeight(), 32);

  Click(&root, 100, 16);  // the header
  EXPECT_FALSE(section.IsExpanded());
  EXPECT_FLOAT_EQ(section.GetHeight(), 32);
  EXPECT_FALSE(row.m_visible);
  Press(&root, 159, 45);  // where the row was: nothing happens
  Release(&root, 159, 45);
  EXPECT_FLOAT_EQ(row.m_value, 0);

  Click(&root, 100, 16);
  EXPECT_TRUE(section.IsExpanded());
  EXPECT_FLOAT_EQ(section.GetHeight(), 148);
  EXPECT_TRUE(row.m_visible);
}

TEST_F(ExpanderTest, NestedSectionsResizeTheirParentAndMoveTheSplitTone) {
  GLExpander colors;
  Place(&colors, 0, 0, 266, 0);
  // The opened colour sub-section adds 395 to the parent and the split-tone section adds 168, so
  // with both closed 802 - 395 - 168 = 239 remains. These steps are not the sections' own heights,
  // which are 105 and 178.
  const float open = 395 + 407;
  colors.SetHeight(open);
  root.AddChild(&colors);
  GLNestedExpander split, sub;
  split.SetName("SplitToneExpander");
  sub.SetName("Colour");
  sub.SetName("ColorSubExpander");  // replaces the earlier name
  ASSERT_NE(sub.GetStringProperty(&g_strName), nullptr);
  EXPECT_EQ(*sub.GetStringProperty(&g_strName), "ColorSubExpander");
  Place(&split, 0, 203, 266, 178);
  Place(&sub, 0, 171, 566, 105);
  colors.AddChild(&split);
  colors.AddChild(&sub);
  // Set before the first toggle, because the sub-section finds the section it has to move through
  // this global.
  g_pSplitToneExpander = &split;

  // Both start closed, as the side panel sets them up.
  split.m_header->m_checked = false;
  // Toggle() applies the header's checked flag and does not flip it, so the flag must be cleared
  // first.
  split.Toggle();
  sub.m_header->m_checked = false;
  sub.Toggle();
  EXPECT_FLOAT_EQ(colors.GetHeight(), 239);
  EXPECT_FLOAT_EQ(split.GetHeight(), 32);
  EXPECT_FLOAT_EQ(split.FloatProperty(&g_strY), 203);

  Click(&root, 100, 171 + 16);  // open the colour sub-section
  EXPECT_FLOAT_EQ(colors.GetHeight(), 239 + 395);
  // Opening the section above pushes this one down by the same 395 that the parent grew. Closing
  // returns it to 203, and the earlier close at 203 left it there, so repeated toggling must not
  // add up.
  EXPECT_FLOAT_EQ(split.FloatProperty(&g_strY), 395 + 203);
  EXPECT_FLOAT_EQ(sub.GetHeight(), 105);
  Click(&root, 100, 395 + 203 + 16);  // and the split-tone section below it
  EXPECT_FLOAT_EQ(colors.GetHeight(), open);
  Click(&root, 100, 171 + 16);
  EXPECT_FLOAT_EQ(colors.GetHeight(), open - 395);
  EXPECT_FLOAT_EQ(split.FloatProperty(&g_strY), 203);
  // The section is a local of this test, so the global would dangle once the test returns.
  g_pSplitToneExpander = nullptr;
}

TEST_F(ExpanderTest, SideListScrollsByWheelOnlyWhileItsBarHasTheFocus) {
  host.height_ = 543;  // list height 543 - 243 = 300
  GLSideScrollPanel list;
  Place(&list, 0, 36, 267, 300);
  root.AddChild(&list);
  GLExpander sections[3];
  for (GLExpander& s : sections) {
    s.SetWidth(266);
    s.SetHeight(200);
    list.AddChild(&s);
  }
  list.SetHeight(300);
  ASSERT_TRUE(list.UpdateScroll());
  // Three sections of 200 make 600 of content in a list 300 high, which leaves 300 to scroll.
  EXPECT_FLOAT_EQ(list.m_scrollBar->m_maximum, 300);

  Wheel(&root, 100, 200, -120);  // nobody has the focus
  EXPECT_FLOAT_EQ(list.m_scrollBar->m_value, 0);
  // Press the bar's handle (x 259..269, y 36..): it takes the focus.
  Move(&root, 264, 60);
  Press(&root, 264, 60);
  Release(&root, 264, 60);
  EXPECT_EQ(g_pFocusedControl, list.m_scrollBar);
  Wheel(&root, 100, 200, -120);  // towards the user: 20 pixels further down
  EXPECT_FLOAT_EQ(list.m_scrollBar->m_value, 20);
  // The children are laid out for the new value before their place is read: the first section
  // moves from window y 36 to 16.
  list.UpdateScroll();
  EXPECT_FLOAT_EQ(list.GetChildRect(&sections[0]).top, 36 - 20);
  Wheel(&root, 100, 200, 120);
  EXPECT_FLOAT_EQ(list.m_scrollBar->m_value, 0);

  // Any other press takes the focus away.
  Press(&root, 100, 500);
  Release(&root, 100, 500);
  // With the focus kept, this step would have moved the value to 20 again.
  Wheel(&root, 100, 200, -120);
  EXPECT_FLOAT_EQ(list.m_scrollBar->m_value, 0);
}

TEST_F(ExpanderTest, SideListRowsOutsideTheBandTakeNoEvents) {
  host.height_ = 543;
  GLSideScrollPanel list;
  Place(&list, 0, 36, 267, 300);
  root.AddChild(&list);
  GLPanel section;
  Place(&section, 0, 0, 266, 400);
  list.AddChild(&section);
  GLTextButton button;
  // The window position adds up the parents: 36 for the list, 0 for the section and 2 for the
  // button. Both clicks below lie on the button, so only the band's edge at 48 tells them apart.
  Place(&button, 10, 2, 50, 20);  // window y 38..58: partly above the band
  button.m_clickCallback = {&counter, Counter::Click};
  section.AddChild(&button);
  Click(&root, 20, 45);  // above y 48: clipped away
  EXPECT_EQ(counter.clicks, 0);
  Click(&root, 20, 52);
  EXPECT_EQ(counter.clicks, 1);
}

}  // namespace
}  // namespace halvex::test
