#include "raw_converter/app/display_canvas.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include <wx/dcclient.h>
#include <wx/utils.h>

#include "core/app_state.h"
#include "core/test_hold.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "raw_converter/app/canvas_attributes.h"
#include "raw_converter/app/desktop_scale.h"
#include "raw_converter/app/display_loss.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/open_image.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/display_image.h"
#include "rawconverterlib/opengl/window_surface.h"

namespace halvex {

namespace {

std::mutex g_renderEndLock;
std::condition_variable g_renderEnded;
bool g_bRenderThreadEnded = false;
thread_local bool t_bRenderThread = false;

void SayRenderThreadEnded() {
  std::lock_guard<std::mutex> guard(g_renderEndLock);
  g_bRenderThreadEnded = true;
  g_renderEnded.notify_all();
}

// The picture's last edit goes where it is now, or it is named as unsaved
// for the close's message.
void WriteLastEdits() {
  try {
    g_pRenderController->WriteLastEdits();
  } catch (const std::exception& e) {
    platform::show_message_box(RenderThreadFailureMessage(e.what()), "ERROR");
  } catch (...) {
    platform::show_message_box(RenderThreadFailureMessage(nullptr), "ERROR");
  }
}

// The view is drawn through a context on the render thread's own X
// connection (XWindowSurface says why), made, bound and deleted there.
void RenderThreadMain(std::string server, unsigned long window, wxSize canvas_size) {
  t_bRenderThread = true;
  RenderWindow* engine = CreateRenderWindow();
  g_pRenderWindow = engine;
  g_pRenderController->SetRenderWindow(engine);
  g_pRenderController->SetInitialCanvasSize(canvas_size.GetWidth(), canvas_size.GetHeight());
  auto surface = std::make_unique<XWindowSurface>(std::move(server), window);
  HoldForTest("render-thread-started");
  for (;;) {
    // A save the photographer asked for is written before the engine goes.
    // Looked at before the frame: the last frame then takes every edit and
    // the Delete the window gave before it closed, also those given while
    // the frame before was drawn.
    if (g_bApplicationClosing && (g_bEndAtOnce || !g_pRenderController->SaveOutstanding())) {
      WriteLastEdits();
      // Without a server the context and its connection are left as they
      // are, and so is the engine: the process ends next.
      if (DisplayLost()) {
        (void)surface.release();
        break;
      }
      g_pRenderWindow = nullptr;
      DestroyRenderWindow(engine);
      surface.reset();
      break;
    }
    // A failed frame is reported; the next frame is drawn as usual.
    try {
      g_pRenderController->ApplyChanges();
      // Nothing is drawn for a server that is gone.
      if (!DisplayLost()) g_pRenderController->Render(static_cast<DisplaySurface*>(surface.get()));
    } catch (const std::bad_alloc&) {
      platform::show_message_box("Memory allocation failed (Render thread).", "ERROR");
    } catch (const std::exception& e) {
      platform::show_message_box(RenderThreadFailureMessage(e.what()), "ERROR");
    } catch (...) {
      platform::show_message_box(RenderThreadFailureMessage(nullptr), "ERROR");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SayRenderThreadEnded();
}

}  // namespace

wxBEGIN_EVENT_TABLE(DisplayCanvas, wxGLCanvas) EVT_SIZE(DisplayCanvas::OnSize) EVT_PAINT(DisplayCanvas::OnPaint)
    EVT_KEY_DOWN(DisplayCanvas::OnKeyDown) EVT_MOUSE_EVENTS(DisplayCanvas::OnMouse)
        EVT_ERASE_BACKGROUND(DisplayCanvas::OnEraseBackground) EVT_MOUSE_CAPTURE_LOST(DisplayCanvas::OnMouseCaptureLost)
            wxEND_EVENT_TABLE()

                DisplayCanvas::DisplayCanvas(wxWindow* parent)
    : wxGLCanvas(parent, CanvasAttributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS,
                 "DisplayCanvas") {
  parent->Show();
}

void DisplayCanvas::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!m_bRenderThreadStarted) {
    m_bRenderThreadStarted = true;
    // The thread may only bind its context once the canvas is an X window.
    CallAfter([this] {
      if (g_bApplicationClosing || GetXWindow() == 0) {
        m_bRenderThreadStarted = false;
        return;
      }
      g_renderThread =
          std::thread(RenderThreadMain, XWindowSurface::ServerName(wxGetX11Display()), GetXWindow(), PixelSize());
    });
  }
  g_bRedrawDisplay = true;
}

void DisplayCanvas::OnSize(wxSizeEvent& event) {
  CanvasSizeChanged(PixelSize());
  event.Skip();
}

wxSize DisplayCanvas::PixelSize() const { return GetClientSize() * ScreenPixelsPerUnit(this); }

void DisplayCanvas::OnKeyDown(wxKeyEvent& event) {
  if (g_pMainFrame != nullptr) g_pMainFrame->OnKey(event);
}

void DisplayCanvas::OnMouse(wxMouseEvent& event) {
  // A click into the picture gives it the keys, also from the folder tree.
  if (event.ButtonDown()) FocusImageView();
  MouseOverImageView(this, event);
  // A wheel turn has been routed; passed on, the splitters would route it again.
  if (event.GetWheelRotation() == 0) event.Skip();
}

std::string RenderThreadFailureMessage(const char* reason) {
  std::string message = "An error occurred (Render thread).";
  if (reason != nullptr && *reason != '\0') message += '\n' + platform::DisplayText(reason);
  return message;
}

bool StopRenderThread(std::chrono::milliseconds timeout) {
  if (!g_renderThread.joinable()) return true;
  std::unique_lock<std::mutex> lock(g_renderEndLock);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!g_renderEnded.wait_for(lock, std::chrono::milliseconds(20), [] { return g_bRenderThreadEnded; })) {
    // The GUI thread waits here: a terminate signal is looked for directly.
    if (g_bTerminateRequested && !g_bEndAtOnce.exchange(true)) deadline = std::chrono::steady_clock::now() + timeout;
    const auto now = std::chrono::steady_clock::now();
    if (!g_bEndAtOnce && g_pRenderController->SaveOutstanding()) deadline = now + timeout;
    if (now >= deadline) {
      g_renderThread.detach();
      return false;
    }
  }
  lock.unlock();
  // One that met the display's loss in a call to the server stays in it.
  if (DisplayLost()) {
    g_renderThread.detach();
  } else {
    g_renderThread.join();
  }
  return true;
}

bool OnRenderThread() { return t_bRenderThread; }

void StoreLastEditsWithoutDisplay() {
  // The frame the loss came in is left where it stands (its draw holds no
  // lock of the engine's): its edits and those the window gave since are
  // handed to the engine as a frame's are, and stored as closing stores them.
  if (g_pRenderWindow != nullptr) WriteLastEdits();
  SayRenderThreadEnded();
}

}  // namespace halvex
