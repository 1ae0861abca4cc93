// Containers beyond the generic panel: an empty placeholder, the scrolling
// list with its scroll bar (and the side panel's variant), the stack that
// centres its children, tab controls with a bar of image tabs, and
// collapsible expanders.
#pragma once

#include <memory>

#include "controls/gl_buttons.h"
#include "controls/gl_control.h"
#include "controls/gl_slider.h"

namespace halvex {

// Lays its children out nowhere: the page slot of a tab control.
class GLPlaceholderPanel : public GLPanel {
 public:
  GLRect GetChildRect(GLControl*) override { return GLRect(); }
};

// A vertical list moved up by its scroll bar (child 0).
class GLScrollPanel : public GLPanel {
 public:
  GLScrollPanel();
  ~GLScrollPanel() override;

  void Draw(GLControl* parent) override;
  GLRect GetChildRect(GLControl* child) override;
  // Sum of the heights of every child but the bar.
  virtual float GetContentHeight();
  // Fits the bar to the visible and the content height and takes the scroll
  // offset from it; every draw does this first. Returns whether the content
  // is taller than the panel.
  bool UpdateScroll();

  GLSlider* m_scrollBar;
  float m_scrollOffset = 0;

 private:
  std::unique_ptr<GLSlider> m_ownedScrollBar;
};

// The side panel's adjustment list: its height follows the canvas, it clips
// to its band, and the wheel scrolls it only while its bar has the focus.
class GLSideScrollPanel : public GLScrollPanel {
 public:
  void Draw(GLControl* parent) override;
  void HandleMouse(const GLMouseState& state) override;
};

// Children one below the other, each centred on half the panel's width.
class GLStackPanel : public GLPanel {
 public:
  GLRect GetChildRect(GLControl* child) override;
  virtual float GetContentHeight();
};

class GLTabBar : public GLPanel {
 public:
  void Draw(GLControl* parent) override;

  int32_t m_selectedIndex = 0;
};

struct GLTab {
  // Makes the tab's button from an image of the data folder.
  GLTab(const std::string& imageFileName, GLControl* page);

  GLControl* m_page;
  GLTabButton* m_button;

 private:
  std::unique_ptr<GLTabButton> m_ownedButton;
};

// A bar of tabs (child 0) above the page of the chosen tab (child 1).
class GLTabControl : public GLPanel {
 public:
  GLTabControl();
  ~GLTabControl() override;

  void AddTab(GLTab* tab);
  void SelectFirstTab();
  void Draw(GLControl* parent) override;

  GLIndexCallback m_changeCallback;
  GLTabBar m_tabBar;
  std::vector<GLTab*> m_tabs;
  float m_nextTabX = 0;

 protected:
  void DrawTabs();

 private:
  static void OnTabClicked(void* context, GLControl* button);
  void ShowPage(GLControl* page);

  GLPlaceholderPanel m_placeholder;
};

// The same inside the side panel, whose clipping stays in force.
class GLSideTabControl : public GLTabControl {
 public:
  void Draw(GLControl* parent) override;
};

// A section that collapses to its header (child 0).
class GLExpander : public GLPanel {
 public:
  GLExpander();
  ~GLExpander() override;

  void SetHeight(float height) override;
  void SetImage(const std::string& path);
  void SetCheckedImage(const std::string& path);
  void Draw(GLControl* parent) override;
  // Follows the header's checked state: height, and the other children's
  // visibility.
  virtual void Toggle();
  bool IsExpanded() const { return m_header->m_checked; }

  float m_expandedHeight = 0;
  GLToggleButton* m_header;

 private:
  static void OnHeaderClicked(void* context, GLControl* header);
  std::unique_ptr<GLToggleButton> m_ownedHeader;
};

// A section inside a section: by its "Name" it also resizes its parent and
// moves the split-tone section below it.
class GLNestedExpander : public GLExpander {
 public:
  void Toggle() override;
};

// The side panel's split-tone section, which the colour sub-section moves
// when it opens and closes.
extern GLNestedExpander* g_pSplitToneExpander;

}  // namespace halvex
