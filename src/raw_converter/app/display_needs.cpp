/*
 * Judges a connected display by two tests in turn: the colour depths of the chosen screen, read
 * from the setup data the connection already holds, then the GLX extension, which takes a round
 * trip to the server. The first lack found is returned, so a display short of both is reported for
 * its colours alone. The connection stays the caller's and is left open.
 */
#include "raw_converter/app/display_needs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace halvex {

namespace {

// The most bits a pixel of the screen has in colours of their own (true or
// direct colour), and in any of its visuals.
struct ColorDepths {
  int trueColor = 0;
  int any = 0;
};

ColorDepths DepthsOf(const xcb_screen_t* screen) {
  ColorDepths depths;
  for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem != 0;
       xcb_depth_next(&depth)) {
    for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem != 0;
         xcb_visualtype_next(&visual)) {
      // Counted per visual, not per depth: a depth listed without visuals serves pixmaps only and
      // must not count.
      depths.any = std::max<int>(depths.any, depth.data->depth);
      if (visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || visual.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR)
        depths.trueColor = std::max<int>(depths.trueColor, depth.data->depth);
    }
  }
  return depths;
}

}  // namespace

std::string WhatTheDisplayLacks(xcb_connection_t* connection, int screen, const std::string& name) {
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // A screen number past the last one leaves rem at 0, and nothing is reported lacking.
  for (int i = 0; i < screen && roots.rem != 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return {};
  // Fewer than 15 bits of true colour: the picture's view finds no visual.
  if (const ColorDepths depths = DepthsOf(roots.data); depths.trueColor < 15) {
    // A deepest visual of 8 bits gives 1 << 8, "256 colours". The clamp makes a screen without
    // visuals say 2, and one with deep visuals but no true colour at most 16384.
    const int bits = std::clamp(depths.any, 1, 14);
    return "the display " + name + " shows only " + std::to_string(1 << bits) +
           " colours; Halvex needs thousands or millions of them (a colour depth of 16 or 24 bits).";
  }
  static constexpr char kGlx[] = "GLX";
  const xcb_query_extension_cookie_t asked = xcb_query_extension(connection, std::strlen(kGlx), kGlx);
  // The reply is malloc's, so free releases it; with no error pointer passed, a failed request
  // shows only as null.
  const std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> glx(
      xcb_query_extension_reply(connection, asked, nullptr), &std::free);
  if (glx == nullptr) return {};
  if (glx->present == 0) {
    return "the display " + name +
           " offers no OpenGL (its X server has no GLX extension), and Halvex draws its pictures with OpenGL.";
  }
  return {};
}

}  // namespace halvex
