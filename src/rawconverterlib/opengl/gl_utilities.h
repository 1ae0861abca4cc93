// Small OpenGL helpers shared by the controls and the image display: bitmap
// files as mipmapped textures and a line of bitmap text. The GL calls need a
// current context on the calling thread.
#pragma once

#include <string>

#include "rawconverterlib/opengl/gl.h"

namespace halvex {

// A texture made from a bitmap file, with the size it was made at.
struct BitmapTexture {
  GLuint texture = 0;
  int width = 0;
  int height = 0;
};

// Loads a Windows bitmap (24-bit opaque, 32-bit with alpha), scales it by
// `scale` with the Catmull-Rom filter unless the scale is 1, and makes a
// 2-D GL_RGBA8 texture with a full mipmap chain. Rows stay bottom-up, so
// texture coordinate (0, 1) is the image's top-left. A file that cannot be
// read gives an empty texture and a 0 x 0 size.
BitmapTexture LoadBitmapTexture(const std::string& path, float scale);

// The bitmap at its own size; returns the texture name.
GLuint LoadTextureFile(const std::string& path);

// Draws text at (x, y) in GL window coordinates (y up) with a GLUT bitmap
// font: Helvetica 18 when g_uiScale times the projection's pixels per unit
// is at least 1.49, else Helvetica 12. A line feed starts a new line 14
// units lower at the same x. `mode` 0 is left-aligned, the only alignment
// there is.
void GLDrawText(const std::string& text, float x, float y, int mode);

// Projection of window units, the origin at the bottom left, and an identity
// model-view: every window of the program draws its 2-D content in it. On a
// desktop that scales its windows a unit of the toolkit's window is
// `pixels_per_unit` pixels of the screen across: the viewport is set to the
// window's pixels, so that what is drawn in units takes the desktop's size
// and is drawn at the screen's own resolution.
void SetPixelProjection(int width, int height, int pixels_per_unit = 1);

// The pixels per unit of the projection set last on this thread.
int ProjectionPixelsPerUnit();

// The scissor box of a rectangle given in the projection's units (x and y
// from the bottom left).
void ScissorInUnits(float x, float y, float width, float height);

}  // namespace halvex
