// An X window as the render thread draws into it: through a GLX context of an
// X connection of the surface's own, never the toolkit's. Mesa's software
// driver keeps one list of the contexts of each connection's screen, and a
// texture upload or a swap in one context reads the drawing state of every
// other context on that list while their own threads change it: the
// toolkit's canvases, drawn on the GUI thread, would be on it too.
#pragma once

#include <memory>
#include <string>

#include "rawconverterlib/opengl/display_image.h"

namespace halvex {

class XWindowSurface : public DisplaySurface {
 public:
  // The server by its name (as the toolkit's connection gives it; see
  // ServerName) and the window by its X id. Nothing is opened until
  // MakeCurrent.
  XWindowSurface(std::string server, unsigned long window);
  // Releases and deletes the context and closes the connection: on the
  // thread that made it current.
  ~XWindowSurface() override;
  XWindowSurface(const XWindowSurface&) = delete;
  XWindowSurface& operator=(const XWindowSurface&) = delete;

  // Opens the connection and makes a context current on the calling thread,
  // of the frame-buffer configuration of the window's own visual; false when
  // any of it cannot be done.
  bool MakeCurrent() override;
  void SwapBuffers() override;

  // The connection's Display, null before MakeCurrent.
  void* Connection() const;

  // The name of the server an open connection (a Display) speaks to.
  static std::string ServerName(void* connection);
  // The GLX frame-buffer attributes of the image view's window (ended by
  // None): its configuration is looked for among these first.
  static const int* ConfigAttributes();

 private:
  struct Glx;
  std::string m_server;
  unsigned long m_window;
  std::unique_ptr<Glx> m_glx;
};

}  // namespace halvex
