// An OpenGL context for tests without a window: a GLX 3.3 compatibility
// context made current with no drawable, drawing into a framebuffer object
// that the tests read back. Tests skip when no X server answers.
#pragma once

#include <GL/glew.h>
// GLEW before GLX; GL/glx.h, not GL/glxew.h, so the GLX calls are the real ones.
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvex::test {

class GlTestContext {
 public:
  GlTestContext() {
    display_ = Connection();
    if (!display_) {
      reason_ = "no X server (run the GL tests under xvfb-run)";
      return;
    }
    static const int fbAttributes[] = {
        GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), fbAttributes, &count);
    if (!configs || count == 0) {
      reason_ = "no GLX frame-buffer configuration";
      return;
    }
    using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    static const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                            3,
                                            GLX_CONTEXT_MINOR_VERSION_ARB,
                                            3,
                                            GLX_CONTEXT_PROFILE_MASK_ARB,
                                            GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                            None};
    if (create) context_ = create(display_, configs[0], nullptr, True, contextAttributes);
    XFree(configs);
    if (!context_ || !glXMakeContextCurrent(display_, None, None, context_)) {
      reason_ = "cannot make a GLX context current without a drawable";
      return;
    }
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK && !glGenFramebuffers) {
      reason_ = "GLEW could not load the GL entry points";
      return;
    }
    static bool glutReady = false;
    if (!glutReady) {
      static int argc = 1;
      static char name[] = "halvex-test";
      static char* argv[] = {name, nullptr};
      glutInit(&argc, argv);
      glutReady = true;
    }
    ready_ = true;
  }

  ~GlTestContext() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (color_) glDeleteRenderbuffers(1, &color_);
    if (context_) {
      glXMakeContextCurrent(display_, None, None, nullptr);
      glXDestroyContext(display_, context_);
    }
  }

  bool ready() const { return ready_; }
  const std::string& reason() const { return reason_; }

  // A width x height RGBA8 framebuffer object, bound for drawing and reading.
  void MakeTarget(int width, int height) {
    if (!framebuffer_) {
      glGenFramebuffers(1, &framebuffer_);
      glGenRenderbuffers(1, &color_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    BindTarget();
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, width, height);
    width_ = width;
    height_ = height;
  }
  void BindTarget() { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_); }
  GLuint target() const { return framebuffer_; }

  // The target's pixels, RGBA bytes, bottom row first (GL's order).
  std::vector<uint8_t> ReadPixels() {
    std::vector<uint8_t> pixels(size_t(width_) * size_t(height_) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
  // One pixel at GL coordinates (x, y), y up.
  const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) const {
    return pixels.data() + (size_t(y) * size_t(width_) + size_t(x)) * 4;
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // One connection for every context of the process, never closed. Mesa
  // loads its GL driver for a connection and unloads it with the last one
  // closed, which would otherwise be freeglut's, at exit: an unloaded driver
  // takes the only references to its own allocations with it before the
  // leak checker runs, which then reports them as leaks of an unknown module.
  static Display* Connection() {
    static Display* const connection = XOpenDisplay(nullptr);
    return connection;
  }

  Display* display_ = nullptr;
  GLXContext context_ = nullptr;
  GLuint framebuffer_ = 0, color_ = 0;
  int width_ = 0, height_ = 0;
  bool ready_ = false;
  std::string reason_;
};

}  // namespace halvex::test

// Skips the test with the reason when no GL context could be made.
#define HALVEX_REQUIRE_GL(context)                              \
  do {                                                          \
    if (!(context).ready()) GTEST_SKIP() << (context).reason(); \
  } while (0)
