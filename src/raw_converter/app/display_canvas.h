// The image view: the OpenGL window the render thread draws the image into.
#pragma once

#include "rawconverterlib/opengl/gl.h"
// After GLEW.
#include <wx/glcanvas.h>

#include <chrono>
#include <string>

namespace halvex {

class DisplayCanvas : public wxGLCanvas {
 public:
  explicit DisplayCanvas(wxWindow* parent);
  // The view's size in the screen's pixels, which the picture is drawn in:
  // the window's units times the desktop's scale.
  wxSize PixelSize() const;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnEraseBackground(wxEraseEvent&) {}
  // A dialog that takes the pointer mid-drag; the release never comes here.
  void OnMouseCaptureLost(wxMouseCaptureLostEvent&) {}

  bool m_bRenderThreadStarted = false;
  wxDECLARE_EVENT_TABLE();
};

// Sets the closing flag's consequences in motion: waits for the render thread
// to end and joins it; returns false when it did not end. A save asked for is
// waited for to its end; beyond that (and after a terminate signal, for
// anything) the wait is at most the timeout.
bool StopRenderThread(std::chrono::milliseconds timeout);

// True on the render thread.
bool OnRenderThread();
// The display is gone (render thread, inside the X call that met the loss,
// which it never returns into): the engine takes the edits its frame has
// not taken yet and writes the picture's last sidecar, and the render
// thread is said to have ended for the close's wait.
void StoreLastEditsWithoutDisplay();

// The message of a frame that failed in a way nothing else caught: the
// reason on the line below, when there is one (as UTF-8, a file name in it
// included).
std::string RenderThreadFailureMessage(const char* reason);

}  // namespace halvex
