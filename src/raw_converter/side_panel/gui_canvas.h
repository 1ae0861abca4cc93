// The side panel's OpenGL window: it hosts the panel's control tree, paints
// it with the histogram or the metadata list, routes the mouse into it and
// reloads the controls after the engine has changed the settings. Its GL
// context lives on the GUI thread.
#pragma once

#include "rawconverterlib/opengl/gl.h"
// After GLEW.
#include <wx/glcanvas.h>

#include "controls/wx_host_window.h"

class wxThreadEvent;

namespace halvex {

class GUICanvas : public wxGLCanvas {
 public:
  // The canvas always sits in the side splitter, whatever parent is given.
  GUICanvas(wxWindow* parent, const wxGLAttributes& attributes, wxWindowID id, const wxPoint& position,
            const wxSize& size, long style, const wxString& name);
  ~GUICanvas() override;

  void OnSize(wxSizeEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnGuiUpdate(wxThreadEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void Render();
  void DrawHistogram();

  // Whether the control tree has been built (at the first paint with a
  // current context, since textures need one).
  bool PanelBuilt() const { return m_bPanelBuilt; }

 private:
  bool MakeCurrent();

  WxHostWindow m_host{this};
  wxGLContext* m_context = nullptr;
  bool m_bPanelBuilt = false;
  wxDECLARE_EVENT_TABLE();
};

}  // namespace halvex
