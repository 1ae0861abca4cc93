// The pixel format every OpenGL window of the program asks for.
#pragma once

#include "rawconverterlib/opengl/gl.h"
// After GLEW.
#include <wx/glcanvas.h>

namespace halvex {

// RGBA, double-buffered, with a 24-bit depth buffer.
const wxGLAttributes& CanvasAttributes();

}  // namespace halvex
