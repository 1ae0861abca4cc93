/*
 * Places, scrolls, clips and folds groups of child controls, and switches between tab pages.
 * Scroll and stack panels derive a child's position from the heights of the children before it, so
 * a changed height moves everything below without a separate layout pass. Scroll panels must run
 * UpdateScroll before drawing, since it refreshes the offset those positions use. A tab control
 * swaps its page in the last child slot, and an expander's header click changes its height and its
 * children's visibility. Nested expanders also resize their parent, and one of them moves another
 * through a shared pointer.
 */
#include "controls/gl_containers.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "controls/gl_draw.h"
#include "core/app_state.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

// May stay null; GLNestedExpander::Toggle checks before moving it.
GLNestedExpander* g_pSplitToneExpander = nullptr;

// ---- scroll panels ----

GLScrollPanel::GLScrollPanel() : m_ownedScrollBar(std::make_unique<GLSlider>()) {
  m_scrollBar = m_ownedScrollBar.get();
  m_scrollBar->m_minimum = 0;
  m_scrollBar->m_maximum = 1;
  // Negative: a wheel turned away from the user moves the content down.
  m_scrollBar->m_step = -40;
  m_scrollBar->SetWidth(2 * g_uiScale + 8);
  m_scrollBar->SetHeight(120);
  m_scrollBar->m_vertical = true;
  // Must be the first child: the layout, height and drawing loops start at index 1 to leave the
  // bar out.
  AddChild(m_scrollBar);
}

GLScrollPanel::~GLScrollPanel() = default;

GLRect GLScrollPanel::GetChildRect(GLControl* child) {
  const GLRect panel = OwnRect();
  GLRect r;
  // The bar stays at the panel's right edge, reaching 2 beyond it, and does not move with the
  // content.
  if (child == m_scrollBar) {
    r.right = panel.right + 2;
    r.left = r.right - m_scrollBar->FloatProperty(&g_strWidth);
    r.top = panel.top;
    r.bottom = r.top + m_scrollBar->FloatProperty(&g_strHeight);
    return r;
  }
  float above = 0;
  for (size_t i = 1; i < m_children.size() && m_children[i] != child; ++i) {
    above += m_children[i]->GetHeight();
  }
  r.left = panel.left;
  r.right = r.left + child->FloatProperty(&g_strWidth);
  // With the panel's top at 100, rows of 30 and 40 above and an offset of 20, the next row starts
  // at 150.
  r.top = panel.top + above - m_scrollOffset;
  r.bottom = panel.top + above + child->FloatProperty(&g_strHeight) - m_scrollOffset;
  return r;
}

float GLScrollPanel::GetContentHeight() {
  float sum = 0;
  for (size_t i = 1; i < m_children.size(); ++i) sum += m_children[i]->GetHeight();
  return sum;
}

bool GLScrollPanel::UpdateScroll() {
  const float visible = GetHeight();
  const float content = GetContentHeight();
  m_scrollBar->SetHeight(visible);
  // Content of 900 in a visible 600 scrolls by at most 300, with a handle of 600 / 900, two
  // thirds. Content that fits gives a range of 0 and a full handle.
  const float maximum = std::max(content - visible, 0.0f);
  m_scrollBar->m_maximum = maximum;
  // The test avoids dividing by zero when the panel and its content both have no height.
  m_scrollBar->m_handleFraction = maximum + visible > 0 ? visible / (maximum + visible) : 1.0f;
  m_scrollBar->m_pageStep = visible;
  // Read after the new maximum is set, so the offset follows the current range when the content
  // has shrunk.
  m_scrollOffset = m_scrollBar->ClampedValue();
  return visible < content;
}

void GLScrollPanel::Draw(GLControl*) {
  // Comes first because GetChildRect subtracts the offset set here.
  UpdateScroll();
  m_scrollBar->Draw(this);
  for (size_t i = 1; i < m_children.size(); ++i) m_children[i]->Draw(this);
}

void GLSideScrollPanel::Draw(GLControl*) {
  const int h = GetWindow()->ClientHeight();
  const float s = g_uiScale;
  SetHeight(static_cast<float>(h) - 243 * s);
  glEnable(GL_SCISSOR_TEST);
  // Scissor boxes count from the window's bottom. At scale 1 and a height of 1000 the strip is 769
  // high from 183 up, so its top lies 48 below the window's top, matching the band in HandleMouse.
  // The maximum with 0 is needed because OpenGL rejects negative sizes.
  ScissorInUnits(0, std::floor(183 * s), std::floor(GetWidth() * s),
                 std::max(0.0f, std::floor(static_cast<float>(h) - 231 * s)));
  const bool overflows = UpdateScroll();
  for (size_t i = 1; i < m_children.size(); ++i) m_children[i]->Draw(this);
  // Drawn after the rows so that it lies over them, and only when there is something to scroll.
  if (overflows) m_scrollBar->Draw(this);
  glDisable(GL_SCISSOR_TEST);
}

void GLSideScrollPanel::HandleMouse(const GLMouseState& state) {
  const int h = GetWindow()->ClientHeight();
  const float s = g_uiScale;
  // The band the list is drawn in (below the tabs and buttons, above the
  // histogram); outside it the clipped-away rows take no events.
  const bool inBand = state.y > 48 * s && state.y < static_cast<float>(h) - 183 * s - 1;
  // Starts at 0, unlike the drawing loops, so that the scroll bar gets events too.
  for (size_t i = 0; i < m_children.size(); ++i) {
    GLControl* child = m_children[i];
    if (!child->m_visible) continue;
    if (child->IsContainer() && inBand) child->HandleMouse(state);
    DispatchToChild(child, state, false);
  }
  // A focused bar takes the wheel without a test of the pointer's position.
  if (g_pFocusedControl == m_scrollBar && state.wheelRotation != 0) m_scrollBar->OnMouseWheel(state);
}

// ---- stack panel ----

GLRect GLStackPanel::GetChildRect(GLControl* child) {
  const GLRect panel = OwnRect();
  const float half = (panel.right - panel.left) / 2;
  const float width = child->FloatProperty(&g_strWidth);
  float above = 0;
  // There is no scroll bar at index 0 here, so all preceding children count: heights of 20 and 30
  // put the third child 50 below the panel's top.
  for (size_t i = 0; i < m_children.size() && m_children[i] != child; ++i) {
    above += m_children[i]->GetHeight();
  }
  GLRect r;
  r.left = half - width / 2;
  r.right = half + width / 2;
  r.top = panel.top + above;
  r.bottom = r.top + child->FloatProperty(&g_strHeight);
  return r;
}

float GLStackPanel::GetContentHeight() {
  float sum = 0;
  for (GLControl* child : m_children) sum += child->GetHeight();
  return sum;
}

// ---- tabs ----

void GLTabBar::Draw(GLControl*) {
  const int n = static_cast<int>(m_children.size());
  for (int i = 0; i < n; ++i) {
    if (i != m_selectedIndex) m_children[i]->Draw(this);
  }
  // The selected tab last, over the overlapping edges of its neighbours.
  if (m_selectedIndex >= 0 && m_selectedIndex < n) m_children[m_selectedIndex]->Draw(this);
  const int h = GetWindow()->ClientHeight();
  glColor3f(0.4f, 0.4f, 0.4f);
  // Starts at the selected tab's right edge: tabs are 64 wide and advance by 56, so index 1 gives
  // 56 + 64 = 120.
  DrawWindowLine(static_cast<float>(m_selectedIndex * 56 + 64), 16, 266, 16, h);
  glColor3f(1, 1, 1);
}

GLTab::GLTab(const std::string& imageFileName, GLControl* page)
    : m_page(page), m_ownedButton(std::make_unique<GLTabButton>()) {
  m_button = m_ownedButton.get();
  m_button->m_tint[0] = m_button->m_tint[1] = m_button->m_tint[2] = 1;
  m_button->m_fill[0] = m_button->m_fill[1] = m_button->m_fill[2] = 0.15f;
  m_button->SetImage(InterfaceImagePath(imageFileName));
  m_button->m_label = wxString::FromUTF8(imageFileName);
  m_button->SetWidth(64);
  m_button->SetHeight(16);
}

GLTabControl::GLTabControl() {
  m_tabBar.SetHeight(16 * g_uiScale);
  m_tabBar.SetWidth(266 * g_uiScale);
  m_tabBar.SetX(0);
  m_tabBar.SetY(0);
  AddChild(&m_tabBar);
  m_placeholder.SetX(0);
  m_placeholder.SetY(16);
  // Must be added last, because ShowPage overwrites the last child slot.
  AddChild(&m_placeholder);
}

GLTabControl::~GLTabControl() = default;

// Adds the button only; the page appears through a click or SelectFirstTab.
void GLTabControl::AddTab(GLTab* tab) {
  m_tabs.push_back(tab);
  GLTabButton* button = tab->m_button;
  button->SetX(m_nextTabX);
  button->SetY(0);
  m_tabBar.AddChild(button);
  button->m_clickCallback = {this, OnTabClicked};
  // Neighbouring tabs overlap by 8 pixels.
  m_nextTabX += button->GetWidth() - 8;
}

void GLTabControl::ShowPage(GLControl* page) {
  // Replacing the slot keeps one page at a time in the child list. As this bypasses AddChild, the
  // parent has to be set by hand.
  m_children.back() = page;
  page->m_parent = this;
  page->SetX(0);
  page->SetY(m_tabBar.GetHeight());
}

void GLTabControl::OnTabClicked(void* context, GLControl* button) {
  auto* self = static_cast<GLTabControl*>(context);
  int32_t index = 0;
  const int32_t count = static_cast<int32_t>(self->m_tabs.size());
  while (index < count && self->m_tabs[index]->m_button != button) ++index;
  // A button that belongs to no tab leaves the current page in place.
  if (index < count) self->ShowPage(self->m_tabs[index]->m_page);
  self->m_tabBar.m_selectedIndex = index;
  self->m_changeCallback(index);
}

// Unlike a click, this does not run m_changeCallback. Without tabs the placeholder stays.
void GLTabControl::SelectFirstTab() {
  if (m_tabs.empty()) return;
  ShowPage(m_tabs[0]->m_page);
  m_tabBar.m_selectedIndex = 0;
}

void GLTabControl::DrawTabs() {
  m_tabBar.Draw(this);
  for (GLControl* child : m_children) child->Draw(this);
}

void GLTabControl::Draw(GLControl*) {
  DrawTabs();
  // A page may have changed the scissor test; switching it off keeps later drawing unclipped.
  glDisable(GL_SCISSOR_TEST);
}

void GLSideTabControl::Draw(GLControl*) { DrawTabs(); }

// ---- expanders ----

GLExpander::GLExpander() : m_ownedHeader(std::make_unique<GLToggleButton>()) {
  m_header = m_ownedHeader.get();
  m_header->m_tint[0] = m_header->m_tint[1] = m_header->m_tint[2] = 1;
  // Starts expanded, in line with children that are visible at first.
  m_header->m_checked = true;
  m_header->m_label = ">";
  m_header->SetWidth(256 * g_uiScale);
  m_header->SetHeight(32);
  m_header->SetX(4);
  m_header->SetY(0);
  m_header->m_clickCallback = {this, OnHeaderClicked};
  AddChild(m_header);
}

GLExpander::~GLExpander() = default;

void GLExpander::OnHeaderClicked(void* context, GLControl*) { static_cast<GLExpander*>(context)->Toggle(); }

void GLExpander::SetHeight(float height) {
  GLControl::SetHeight(height);
  // Remembered so that Toggle can restore it after a collapse.
  m_expandedHeight = height;
}

void GLExpander::SetImage(const std::string& path) { m_header->SetImage(path); }
void GLExpander::SetCheckedImage(const std::string& path) { m_header->SetCheckedImage(path); }

void GLExpander::Draw(GLControl* parent) {
  if (m_header->m_checked) {
    DrawChildren(parent);
  } else {
    m_header->Draw(this);
  }
}

// Expects the header's m_checked to be flipped already, as GLToggleButton::OnClick does before its
// callback.
void GLExpander::Toggle() {
  // Through the base setter: collapsing must not change the expanded height.
  GLControl::SetHeight(m_header->m_checked ? m_expandedHeight : 32 * g_uiScale);
  for (GLControl* child : m_children) {
    // Inverts the visibility instead of setting it, so the children must match the header's old
    // state before the call.
    if (child != m_header) child->m_visible = !child->m_visible;
  }
}

void GLNestedExpander::Toggle() {
  GLExpander::Toggle();
  const std::string* name = GetName();
  if (name == nullptr || m_parent == nullptr) return;
  const float s = g_uiScale;
  const bool expanded = m_header->m_checked;
  if (*name == "ColorSubExpander") {
    const float a = m_parent->GetHeight();
    // Whole pixels: at scale 1.25, 493.75 becomes 493. Expanding and collapsing use the same
    // amount, so at an unchanged scale they cancel out.
    const float c = std::trunc(395 * s);
    m_parent->SetHeight(expanded ? a + c : a - c);
    // At scale 1 the split-tone section sits at 598 below the expanded colour section and at 203
    // when that is collapsed.
    if (g_pSplitToneExpander != nullptr) g_pSplitToneExpander->SetY(expanded ? c + 203 * s : 203 * s);
  } else if (*name == "SplitToneExpander") {
    const float a = m_parent->GetHeight();
    m_parent->SetHeight(expanded ? a + 168 * s : a - 168 * s);
  }
}

}  // namespace halvex
