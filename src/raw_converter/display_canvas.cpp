// GLEW before any other OpenGL header.
#include <GL/glew.h>

#include "raw_converter/display_canvas.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <wx/dcclient.h>

#include "raw_converter/main_frame.h"
#include "raw_converter/open_image.h"
#include "raw_converter/shell_state.h"

namespace halvex {

namespace {

const wxGLAttributes& CanvasAttributes() {
  static wxGLAttributes attributes = [] {
    wxGLAttributes a;
    a.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    return a;
  }();
  return attributes;
}

// Guards g_bRenderThreadEnded. The flag and the condition exist because std::thread::join has no
// timeout.
std::mutex g_renderEndLock;
std::condition_variable g_renderEnded;
bool g_bRenderThreadEnded = false;

void RenderThreadMain(DisplayCanvas* canvas) {
  // The thread owns the view's context; the GUI thread never makes it current.
  wxGLContext* context = new wxGLContext(canvas);
  // If the context or GLEW fails, the thread still loops without drawing until the application
  // closes, so StopRenderThread gets its signal either way.
  bool ready = context->IsOK() && context->SetCurrent(*canvas);
  if (ready) {
    glewExperimental = GL_TRUE;
    ready = glewInit() == GLEW_OK;
  }
  while (!g_bApplicationClosing) {
    if (ready) {
      const wxSize size = canvas->GetClientSize();
      glViewport(0, 0, size.GetWidth(), size.GetHeight());
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      canvas->SwapBuffers();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The context goes before the end is signalled, so a waiter that sees the flag knows it is
  // already gone.
  delete context;
  std::lock_guard<std::mutex> guard(g_renderEndLock);
  g_bRenderThreadEnded = true;
  g_renderEnded.notify_all();
}

}  // namespace

wxBEGIN_EVENT_TABLE(DisplayCanvas, wxGLCanvas)
  EVT_SIZE(DisplayCanvas::OnSize)
  EVT_PAINT(DisplayCanvas::OnPaint)
  EVT_KEY_DOWN(DisplayCanvas::OnKeyDown)
  EVT_MOUSE_EVENTS(DisplayCanvas::OnMouse)
  EVT_ERASE_BACKGROUND(DisplayCanvas::OnEraseBackground)
wxEND_EVENT_TABLE()

DisplayCanvas::DisplayCanvas(wxWindow* parent)
    : wxGLCanvas(parent, CanvasAttributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxBORDER_NONE | wxWANTS_CHARS, "DisplayCanvas") {
  parent->Show();
}

void DisplayCanvas::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!m_bRenderThreadStarted) {
    // Set before the deferred call runs, so a second paint in between cannot queue a second
    // thread.
    m_bRenderThreadStarted = true;
    // The thread may only bind its context once the canvas is an X window.
    CallAfter([this] {
      if (g_bApplicationClosing || GetXWindow() == 0) {
        // Cleared again so that a later paint can retry once the window exists.
        m_bRenderThreadStarted = false;
        return;
      }
      g_renderThread = std::thread(RenderThreadMain, this);
    });
  }
}

void DisplayCanvas::OnSize(wxSizeEvent& event) {
  CanvasSizeChanged(GetClientSize());
  event.Skip();
}

void DisplayCanvas::OnKeyDown(wxKeyEvent& event) {
  if (g_pMainFrame != nullptr) g_pMainFrame->OnKey(event);
}

void DisplayCanvas::OnMouse(wxMouseEvent& event) {
  MouseOverImageView(this, event);
  event.Skip();
}

// The thread leaves its loop only after g_bApplicationClosing is set, so set that first or the
// wait lasts the whole timeout. Returns true when no thread is left to join. After a timeout the
// thread is detached, because destroying a joinable std::thread ends the process.
bool StopRenderThread(std::chrono::milliseconds timeout) {
  if (!g_renderThread.joinable()) return true;
  std::unique_lock<std::mutex> lock(g_renderEndLock);
  if (!g_renderEnded.wait_for(lock, timeout, [] { return g_bRenderThreadEnded; })) {
    g_renderThread.detach();
    return false;
  }
  lock.unlock();
  g_renderThread.join();
  return true;
}

}  // namespace halvex
