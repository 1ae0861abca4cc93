/*
 * Draws rectangles and lines in immediate mode, turning window y into GL y by subtracting it from
 * the canvas height h: with h 600, a top of 20 lands at 580. The plain fill and the line use
 * whatever colour is current, so callers set it first.
 */
#include "controls/gl_draw.h"

#include <GL/glew.h>

#include <cmath>

namespace halvex {

GLRect RoundedRect(const GLRect& rect) {
  // Each side is rounded by itself, so the width can change: 10.4 to 20.6 becomes 10 to 21.
  return {std::round(rect.left), std::round(rect.right), std::round(rect.top), std::round(rect.bottom)};
}

void FillWindowRect(float left, float top, float right, float bottom, int h) {
  glBegin(GL_QUADS);
  glVertex2f(left, h - top);
  glVertex2f(right, h - top);
  glVertex2f(right, h - bottom);
  glVertex2f(left, h - bottom);
  glEnd();
}

void FillWindowRectHorizontalGradient(float left, float top, float right, float bottom, int h, const float leftColor[3],
                                      const float rightColor[3]) {
  glBegin(GL_QUADS);
  // Colour is GL state and sticks to the following vertices; the left colour remains current
  // afterwards.
  glColor3fv(leftColor);
  glVertex2f(left, h - top);
  glColor3fv(rightColor);
  glVertex2f(right, h - top);
  glVertex2f(right, h - bottom);
  glColor3fv(leftColor);
  glVertex2f(left, h - bottom);
  glEnd();
}

void DrawTexturedWindowRect(uint32_t texture, float left, float top, float right, float bottom, int h) {
  // The texture stays bound after the call.
  glBindTexture(GL_TEXTURE_2D, texture);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 1);
  glVertex2f(left, h - top);
  glTexCoord2f(1, 1);
  glVertex2f(right, h - top);
  glTexCoord2f(1, 0);
  glVertex2f(right, h - bottom);
  glTexCoord2f(0, 0);
  glVertex2f(left, h - bottom);
  glEnd();
}

void DrawWindowLine(float x0, float y0, float x1, float y1, int h) {
  glBegin(GL_LINES);
  glVertex2f(x0, h - y0);
  glVertex2f(x1, h - y1);
  glEnd();
}

std::string BitmapFontText(const wxString& text) {
  std::string out;
  out.reserve(text.length());
  for (wxUniChar c : text) {
    const auto code = c.GetValue();
    // One byte per character: code 233 is kept, code 8364 becomes a question mark.
    out.push_back(code < 256 ? static_cast<char>(code) : '?');
  }
  return out;
}

}  // namespace halvex
