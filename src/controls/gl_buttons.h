// Buttons (flat, textured, toggle, tool-mode, tab, star and the invisible hot
// spots beside sliders), the five-star rating and text labels.
#pragma once

#include "controls/gl_control.h"

namespace halvex {

// Pressing, clicking and hover with tooltips; a click needs the press and
// the release on the same button.
class GLButton : public GLControl {
 public:
  void SetToolTip(const wxString& text) { m_toolTip = text; }
  // Loads the button's image from a file and takes its size.
  void SetImage(const std::string& path);

  void OnMouseEnter(const GLMouseState& state) override;
  void OnMouseLeave(const GLMouseState& state) override;
  void OnMouseDown(const GLMouseState& state) override;
  void OnMouseUp(const GLMouseState& state) override;
  void OnMouseHoldLost() override;
  bool IsButton() const override { return true; }
  virtual void OnClick() {}

  float m_fill[3] = {0.15f, 0.15f, 0.15f};
  GLCallback m_enterCallback;
  GLCallback m_leaveCallback;
  wxString m_toolTip;
  bool m_pressed = false;
  bool m_highlighted = false;
  uint32_t m_texture = 0;
};

class GLTextButton : public GLButton {
 public:
  void Draw(GLControl* parent) override;
  void OnClick() override { m_clickCallback(this); }

  wxString m_label;
  GLCallback m_clickCallback;
};

class GLImageButton : public GLTextButton {
 public:
  void Draw(GLControl* parent) override;

  float m_tint[3] = {1, 1, 1};
  uint32_t m_checkedTexture = 0;

 protected:
  void DrawHighlightFrame(const GLRect& r, int h);
};

class GLToggleButton : public GLImageButton {
 public:
  void SetCheckedImage(const std::string& path);
  void Draw(GLControl* parent) override;
  void OnClick() override;

  bool m_checked = false;
};

// Shows itself checked while the tool mode is the one its label names.
class GLToolButton : public GLToggleButton {
 public:
  void Draw(GLControl* parent) override;
  // Checked state for a tool mode: "Pick WB" 0, "hand" 1, "Crop image" 2,
  // "Rotate image" 3.
  bool CheckedForToolMode(int toolMode) const;
};

// A new button with its label, tooltip, image (a file among the interface
// images) and click handler; the caller places it.
template <typename Button>
Button* MakeButton(const wxString& label, const wxString& tip, const std::string& image, GLCallback click) {
  auto* button = new Button();
  button->m_label = label;
  button->SetToolTip(tip);
  button->SetImage(InterfaceImagePath(image));
  button->m_clickCallback = click;
  return button;
}

class GLTabButton : public GLImageButton {
 public:
  void Draw(GLControl* parent) override;
};

class GLStarButton : public GLImageButton {
 public:
  int32_t m_index = 0;
};

// The invisible target beside a slider row that opens its typed-value popup.
class GLHotspotButton : public GLTextButton {
 public:
  GLHotspotButton();
  void Draw(GLControl*) override {}
};

class GLRatingControl : public GLPanel {
 public:
  GLRatingControl();
  ~GLRatingControl() override;

  // Tints the stars: full for the shown count, dim beyond.
  void UpdateStars();

  GLCallback m_changeCallback;
  int32_t m_rating = 0;  // committed stars, 0 to 5
  int32_t m_shown = 0;   // stars drawn full
  GLStarButton m_stars[5];

 private:
  static void OnStarEnter(void* context, GLControl* star);
  static void OnStarLeave(void* context, GLControl* star);
  static void OnStarClick(void* context, GLControl* star);
};

class GLLabel : public GLControl {
 public:
  explicit GLLabel(const wxString& text) : m_text(text) {}
  void Draw(GLControl* parent) override;

  wxString m_text;
};

}  // namespace halvex
