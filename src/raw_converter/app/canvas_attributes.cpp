/*
 * Builds one OpenGL pixel format on the first call and hands out that same object afterwards.
 */
#include "raw_converter/app/canvas_attributes.h"

namespace halvex {

const wxGLAttributes& CanvasAttributes() {
  static const wxGLAttributes attributes = [] {
    wxGLAttributes a;
    a.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    return a;
  }();
  return attributes;
}

}  // namespace halvex
