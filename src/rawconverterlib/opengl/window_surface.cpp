/*
 * Gives a thread its own way to draw into an existing X window. The constructor only records the
 * server's name and the window; MakeCurrent opens the connection and creates the context on first
 * use, then reuses both. The two handles live in Glx, which SwapBuffers and the destructor
 * consult, so both are harmless before MakeCurrent has succeeded. A caller makes the surface
 * current, draws, then swaps.
 */
#include "rawconverterlib/opengl/window_surface.h"

#include "rawconverterlib/opengl/gl.h"
// After GLEW; GL/glx.h, not GL/glxew.h, so the GLX calls are the library's
// own, not GLEW's pointers (null until its set-up).
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <utility>

namespace halvex {

struct XWindowSurface::Glx {
  Display* display = nullptr;
  GLXContext context = nullptr;
};

namespace {

// The window's frame-buffer configuration: the one of its visual among those
// the image view asks for, or among all of them.
GLXFBConfig ConfigOfVisual(Display* display, int screen, VisualID visual) {
  GLXFBConfig found = nullptr;
  // The null entry is the second pass, over all the screen's configurations, reached only if the
  // preferred attributes do not include the visual.
  for (const int* attributes : {XWindowSurface::ConfigAttributes(), static_cast<const int*>(nullptr)}) {
    int count = 0;
    GLXFBConfig* configs =
        attributes ? glXChooseFBConfig(display, screen, attributes, &count) : glXGetFBConfigs(display, screen, &count);
    for (int i = 0; i < count && !found; ++i) {
      int id = 0;
      if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == Success && VisualID(id) == visual) {
        found = configs[i];
      }
    }
    // Frees only the array; the configuration handle picked from it stays valid.
    if (configs) XFree(configs);
    if (found) break;
  }
  return found;
}

}  // namespace

XWindowSurface::XWindowSurface(std::string server, unsigned long window)
    : m_server(std::move(server)), m_window(window), m_glx(std::make_unique<Glx>()) {}

XWindowSurface::~XWindowSurface() {
  if (!m_glx->display) return;
  if (m_glx->context) {
    // GLX puts off destroying a context that is still current, so it is released first.
    glXMakeContextCurrent(m_glx->display, None, None, nullptr);
    glXDestroyContext(m_glx->display, m_glx->context);
  }
  XCloseDisplay(m_glx->display);
}

// Each step keeps what it achieved: if the window's attributes cannot be read, the connection
// stays open and the next call resumes from there.
bool XWindowSurface::MakeCurrent() {
  if (!m_glx->display) {
    m_glx->display = XOpenDisplay(m_server.c_str());
    if (!m_glx->display) return false;
  }
  Display* display = m_glx->display;
  if (!m_glx->context) {
    XWindowAttributes attributes;
    if (m_window == 0 || XGetWindowAttributes(display, Window(m_window), &attributes) == 0) return false;
    // The context must suit the window's own visual, or GLX refuses to bind the two.
    const GLXFBConfig config =
        ConfigOfVisual(display, XScreenNumberOfScreen(attributes.screen), XVisualIDFromVisual(attributes.visual));
    if (!config) return false;
    m_glx->context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (!m_glx->context) return false;
  }
  return glXMakeContextCurrent(display, Window(m_window), Window(m_window), m_glx->context) == True;
}

void XWindowSurface::SwapBuffers() {
  if (!m_glx->context) return;
  glXSwapBuffers(m_glx->display, Window(m_window));
  // Nothing else flushes this connection: the frame goes out now.
  XFlush(m_glx->display);
}

void* XWindowSurface::Connection() const { return m_glx->display; }

const int* XWindowSurface::ConfigAttributes() {
  static const int kAttributes[] = {GLX_X_RENDERABLE,
                                    True,
                                    GLX_DRAWABLE_TYPE,
                                    GLX_WINDOW_BIT,
                                    GLX_RENDER_TYPE,
                                    GLX_RGBA_BIT,
                                    GLX_DOUBLEBUFFER,
                                    True,
                                    GLX_DEPTH_SIZE,
                                    24,
                                    None};
  return kAttributes;
}

std::string XWindowSurface::ServerName(void* connection) {
  return connection ? std::string(DisplayString(static_cast<Display*>(connection))) : std::string();
}

}  // namespace halvex
