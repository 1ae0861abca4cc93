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
// font: Helvetica 18 when g_uiScale is at least 1.49, else Helvetica 12. A
// line feed starts a new line 14 pixels lower at the same x. `mode` 0 is
// left-aligned, the only alignment there is.
void GLDrawText(const std::string& text, float x, float y, int mode);

// Projection of window pixels, the origin at the bottom left, and an identity
// model-view: every window of the program draws its 2-D content in it.
void SetPixelProjection(int width, int height);

}  // namespace halvex
