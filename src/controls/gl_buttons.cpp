/*
 * Turns mouse events into button state and clicks, and draws the buttons from that state. A press
 * captures the mouse, and the release gives it back before OnClick runs, which the derived buttons
 * pass on to their click callback. Drawing reads the pressed and highlighted flags that the
 * handlers set, and takes each rectangle from the parent. The rating control builds on this: its
 * stars' callbacks keep a previewed count apart from the committed one.
 */
#include "controls/gl_buttons.h"

#include <GL/glew.h>

#include "controls/gl_draw.h"
#include "core/app_state.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

// ---- GLButton ----

void GLButton::SetImage(const std::string& path) { m_texture = LoadTexture(path); }

void GLButton::OnMouseEnter(const GLMouseState&) {
  m_highlighted = true;
  GetWindow()->SetToolTip(m_toolTip);
  m_enterCallback(this);
}

void GLButton::OnMouseLeave(const GLMouseState&) {
  m_highlighted = false;
  GetWindow()->UnsetToolTip();
  m_leaveCallback(this);
}

void GLButton::OnMouseDown(const GLMouseState&) {
  // The second press of a double click comes while the first still holds it.
  if (!m_pressed) GetWindow()->CaptureMouse();
  SetCapturedControl(this);
  m_pressed = true;
}

// OnClick comes last, so a handler that opens a window or changes the controls runs with the
// capture already given back. The m_pressed test keeps releases paired with captures.
void GLButton::OnMouseUp(const GLMouseState&) {
  SetCapturedControl(nullptr);
  if (m_pressed) GetWindow()->ReleaseMouse();
  m_pressed = false;
  if (m_hover) OnClick();
}

// Ends the press without a click.
void GLButton::OnMouseHoldLost() {
  if (m_pressed) GetWindow()->ReleaseMouse();
  m_pressed = false;
}

// Flipped before the callback, so that handlers read the new state; GLExpander::Toggle relies on
// this.
void GLToggleButton::OnClick() {
  m_checked = !m_checked;
  m_clickCallback(this);
}

void GLToggleButton::SetCheckedImage(const std::string& path) { m_checkedTexture = LoadTexture(path); }

bool GLToolButton::CheckedForToolMode(int toolMode) const {
  static const char* const kToolLabels[] = {"Pick WB", "hand", "Crop image", "Rotate image"};
  // Keeps the index within the four labels; other modes leave every tool button unchecked.
  if (toolMode < 0 || toolMode > 3) return false;
  return m_label == kToolLabels[toolMode];
}

GLHotspotButton::GLHotspotButton() {
  SetWidth(30);
  SetHeight(10);
  m_fill[0] = m_fill[1] = m_fill[2] = 0;
}

// ---- drawing ----

namespace {

void BeginTexturedBlend() {
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void EndTexturedBlend() {
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  // The current colour multiplies textures, so a tint left set would carry over into whatever is
  // drawn next.
  glColor3f(1, 1, 1);
}

}  // namespace

void GLTextButton::Draw(GLControl*) {
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  glColor3fv(m_fill);
  FillWindowRect(r.left, r.top, r.right, r.bottom, h);
  glColor3f(1, 1, 1);
  // Text is placed from the window's bottom edge, rectangles from its top: with h = 600 and bottom
  // = 40, the text goes at 560.
  GLDrawText(BitmapFontText(m_label), r.left, static_cast<float>(h) - r.bottom, 0);
}

void GLImageButton::DrawHighlightFrame(const GLRect& r, int h) {
  glColor3f(0.1f, 0.1f, 0.1f);
  // One pixel larger on each side, so the image drawn over it leaves a thin border. Callers draw
  // it before texturing is enabled, as it is a flat fill.
  FillWindowRect(r.left - 1, r.top - 1, r.right + 1, r.bottom + 1, h);
}

void GLImageButton::Draw(GLControl*) {
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  if (m_highlighted && !m_pressed) DrawHighlightFrame(r, h);
  BeginTexturedBlend();
  float shift = 0;
  // Dragging off the button clears m_highlighted, so it looks released until the pointer returns.
  if (m_pressed && m_highlighted) {
    glColor4f(0.9f, 0.9f, 0.9f, 1);
    shift = 1;
  } else {
    glColor4f(m_tint[0], m_tint[1], m_tint[2], 1);
  }
  DrawTexturedWindowRect(m_texture, r.left, r.top + shift, r.right, r.bottom + shift, h);
  EndTexturedBlend();
}

void GLTabButton::Draw(GLControl*) {
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  BeginTexturedBlend();
  float shift = 0;
  if (m_pressed && m_highlighted) {
    glColor4f(0.9f, 0.9f, 0.9f, 1);
    shift = 1;
  } else {
    glColor4f(1, 1, 1, 1);
  }
  DrawTexturedWindowRect(m_texture, r.left, r.top + shift, r.right, r.bottom + shift, h);
  EndTexturedBlend();
}

void GLToggleButton::Draw(GLControl*) {
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  if (m_highlighted) DrawHighlightFrame(r, h);
  BeginTexturedBlend();
  glColor4f(1, 1, 1, 1);
  // Texture 0 stands for no image.
  const bool useChecked = m_checked && m_checkedTexture != 0;
  DrawTexturedWindowRect(useChecked ? m_checkedTexture : m_texture, r.left, r.top, r.right, r.bottom, h);
  if (m_checked && m_checkedTexture == 0) {
    // Checked without an image of its own: a faint glow around the image.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // Each of the four shifted passes adds a tenth of the image: an opaque 0.5 surrounded by equal
    // pixels becomes 0.5 + 4 * 0.05 = 0.7.
    glColor4f(0.1f, 0.1f, 0.1f, 1);
    static const float kShifts[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& s : kShifts) {
      DrawTexturedWindowRect(m_texture, r.left + s[0], r.top + s[1], r.right + s[0], r.bottom + s[1], h);
    }
  }
  EndTexturedBlend();
}

void GLToolButton::Draw(GLControl* parent) {
  // Derived again on each draw, so the flip made by a click lasts only until then and the tool
  // mode decides.
  m_checked = CheckedForToolMode(g_iToolMode.load(std::memory_order_acquire));
  GLToggleButton::Draw(parent);
}

void GLLabel::Draw(GLControl*) {
  const int h = GetWindow()->ClientHeight();
  const GLRect r = RoundedRect(m_parent->GetChildRect(this));
  glColor3f(1, 1, 1);
  glDisable(GL_CULL_FACE);
  GLDrawText(BitmapFontText(m_text), r.left, static_cast<float>(h) - r.top, 0);
}

// ---- rating ----

GLRatingControl::GLRatingControl() {
  for (int i = 0; i < 5; ++i) {
    GLStarButton& star = m_stars[i];
    star.m_index = i;
    // Left edges at -2, 13, 28, 43 and 58.
    star.SetX(-2.0f + 15.0f * static_cast<float>(i));
    star.SetY(0);
    star.m_label = "*";
    star.SetImage(InterfaceImagePath("star.bmp"));
    star.m_enterCallback = {this, OnStarEnter};
    star.m_leaveCallback = {this, OnStarLeave};
    star.m_clickCallback = {this, OnStarClick};
    AddChild(&star);
  }
  UpdateStars();
}

GLRatingControl::~GLRatingControl() = default;

void GLRatingControl::UpdateStars() {
  for (int i = 0; i < 5; ++i) {
    // With m_shown = 3, stars 0 to 2 are full and 3 and 4 are at a quarter.
    const float tint = i < m_shown ? 1.0f : 0.25f;
    m_stars[i].m_tint[0] = m_stars[i].m_tint[1] = m_stars[i].m_tint[2] = tint;
  }
}

void GLRatingControl::OnStarEnter(void* context, GLControl* star) {
  auto* self = static_cast<GLRatingControl*>(context);
  self->m_shown = static_cast<GLStarButton*>(star)->m_index + 1;
  self->UpdateStars();
}

void GLRatingControl::OnStarLeave(void* context, GLControl*) {
  auto* self = static_cast<GLRatingControl*>(context);
  // When the pointer has already entered another star, that star's preview must stay; the
  // committed rating returns only once no star is hovered.
  for (const GLStarButton& s : self->m_stars) {
    if (s.m_hover) return;
  }
  self->m_shown = self->m_rating;
  self->UpdateStars();
}

void GLRatingControl::OnStarClick(void* context, GLControl*) {
  auto* self = static_cast<GLRatingControl*>(context);
  // Commits the count that hovering set: the star with index 3 gives 4. Stored before the
  // callback, which can then read m_rating.
  self->m_rating = self->m_shown;
  self->m_changeCallback(self);
}

}  // namespace halvex
