// The image view's window as the render thread draws into it: the window is
// the toolkit's, made on its connection, where the GUI thread draws its own
// canvases; the render thread's frames reach it through a context on a
// connection of the surface's own, which the driver keeps apart from the
// toolkit's contexts.
#include "rawconverterlib/opengl/window_surface.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/gl_test_context.h"

namespace halvex {
namespace {

class XWindowSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = XOpenDisplay(nullptr);
    if (!toolkit_) GTEST_SKIP() << "no X server (run the GL tests under xvfb-run)";
    int count = 0;
    GLXFBConfig* configs =
        glXChooseFBConfig(toolkit_, DefaultScreen(toolkit_), XWindowSurface::ConfigAttributes(), &count);
    if (!configs || count == 0) GTEST_SKIP() << "no double-buffered GLX configuration";
    config_ = configs[0];
    XFree(configs);
  }

  void TearDown() override {
    if (!toolkit_) return;
    glXMakeContextCurrent(toolkit_, None, None, nullptr);
    if (panelContext_) glXDestroyContext(toolkit_, panelContext_);
    for (Window window : windows_) XDestroyWindow(toolkit_, window);
    XCloseDisplay(toolkit_);
  }

  // A mapped window of the GL configuration's visual, on the toolkit's connection.
  Window MappedWindow(int width, int height) {
    XVisualInfo* visual = glXGetVisualFromFBConfig(toolkit_, config_);
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(toolkit_, RootWindow(toolkit_, visual->screen), visual->visual, AllocNone);
    attributes.event_mask = StructureNotifyMask;
    const Window window =
        XCreateWindow(toolkit_, RootWindow(toolkit_, visual->screen), 0, 0, unsigned(width), unsigned(height), 0,
                      visual->depth, InputOutput, visual->visual, CWColormap | CWEventMask, &attributes);
    XFree(visual);
    windows_.push_back(window);
    XMapWindow(toolkit_, window);
    XEvent event;
    do XWindowEvent(toolkit_, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    return window;
  }

  // The window's pixel as the server shows it.
  unsigned long PixelOf(Window window, int x, int y) {
    XImage* image = XGetImage(toolkit_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  Display* toolkit_ = nullptr;
  GLXFBConfig config_ = nullptr;
  GLXContext panelContext_ = nullptr;
  std::vector<Window> windows_;
};

// The GUI thread has a canvas of its own current on the toolkit's connection
// (the side panel's); the render thread draws a frame into the view's window
// through the surface: the frame shows in the window, and the context that
// drew it was current on the surface's connection, not on the toolkit's.
TEST_F(XWindowSurfaceTest, AFrameDrawnOnAnotherThreadShowsThroughAConnectionOfItsOwn) {
  const Window panel = MappedWindow(64, 64);
  panelContext_ = glXCreateNewContext(toolkit_, config_, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_NE(panelContext_, nullptr);
  ASSERT_TRUE(glXMakeContextCurrent(toolkit_, panel, panel, panelContext_));
  const Window view = MappedWindow(96, 80);

  bool current = false;
  Display* drawnOn = nullptr;
  void* connection = nullptr;
  std::thread render([&] {
    XWindowSurface surface(XWindowSurface::ServerName(toolkit_), view);
    current = surface.MakeCurrent();
    if (!current) return;
    drawnOn = glXGetCurrentDisplay();
    connection = surface.Connection();
    glViewport(0, 0, 96, 80);
    glClearColor(0.2f, 0.6f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    surface.SwapBuffers();
    // The surface's end closes its connection, which the server has then
    // answered up to the frame.
  });
  render.join();

  ASSERT_TRUE(current);
  EXPECT_EQ(drawnOn, connection);
  EXPECT_NE(drawnOn, toolkit_) << "the view's context shares the toolkit's connection";
  EXPECT_EQ(PixelOf(view, 48, 40), 0x3399CCul);
}

// A server that does not answer, or a window that is not there yet (0), is
// no context: the display reports it rather than drawing nowhere.
TEST_F(XWindowSurfaceTest, NoServerOrNoWindowMakesNoContext) {
  EXPECT_FALSE(XWindowSurface(":65535", 1).MakeCurrent());
  EXPECT_FALSE(XWindowSurface(XWindowSurface::ServerName(toolkit_), 0).MakeCurrent());
}

}  // namespace
}  // namespace halvex
