// Drawing helpers of the controls: rectangles in window pixels (y down) drawn
// into the host canvas's GL window coordinates (y up), and text for the GLUT
// bitmap fonts. Need the host canvas's GL context current.
#pragma once

#include <string>

#include <wx/string.h>

#include "controls/gl_control.h"

namespace halvex {

// A rectangle of a control with every side rounded to the nearest pixel.
GLRect RoundedRect(const GLRect& rect);

// Flat quad over a window-pixel rectangle; h is the canvas's client height.
void FillWindowRect(float left, float top, float right, float bottom, int h);
// Quad with one colour on its left edge and another on its right edge.
void FillWindowRectHorizontalGradient(float left, float top, float right, float bottom, int h, const float leftColor[3],
                                      const float rightColor[3]);
// Textured quad, texture (0, 1) at the top-left and (1, 0) at the bottom-right.
void DrawTexturedWindowRect(uint32_t texture, float left, float top, float right, float bottom, int h);
// A line between two window points.
void DrawWindowLine(float x0, float y0, float x1, float y1, int h);

// The bitmap fonts hold Latin-1: characters beyond it become '?'.
std::string BitmapFontText(const wxString& text);

}  // namespace halvex
