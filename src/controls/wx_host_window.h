// The host-window side of a control tree over a toolkit window: the canvases
// that host controls hand one of these to their root. Header only, so that
// the controls themselves need no window library; the including program
// links the toolkit's core library.
#pragma once

#include <wx/utils.h>
#include <wx/window.h>

#include "controls/gl_control.h"

namespace halvex {

class WxHostWindow : public GLHostWindow {
 public:
  explicit WxHostWindow(wxWindow* window) : m_window(window) {}

  int ClientWidth() const override { return m_window->GetClientSize().GetWidth(); }
  int ClientHeight() const override { return m_window->GetClientSize().GetHeight(); }
  // The toolkit keeps a stack of captures and refuses a release without one;
  // a capture the system took away (another window, a menu) is not released
  // again.
  void CaptureMouse() override {
    if (!m_window->HasCapture()) m_window->CaptureMouse();
  }
  void ReleaseMouse() override {
    if (m_window->HasCapture()) m_window->ReleaseMouse();
  }
  void SetToolTip(const wxString& text) override { m_window->SetToolTip(text); }
  void UnsetToolTip() override { m_window->UnsetToolTip(); }

  wxWindow* window() const { return m_window; }

 private:
  wxWindow* m_window;
};

}  // namespace halvex
