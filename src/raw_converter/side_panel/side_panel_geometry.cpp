#include "raw_converter/side_panel/side_panel_geometry.h"

#include <wx/utils.h>
#include <wx/window.h>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "raw_converter/app/desktop_scale.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/held_window_input.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/side_panel/gui_canvas.h"
#include "raw_converter/state/app_state.h"

namespace halvex {

FrameGeometry MainFrameGeometry() {
  FrameGeometry g;
  if (g_pMainFrame == nullptr) return g;
  // The window toolkit counts in units of the desktop's scale.
  const int s = ScreenPixelsPerUnit(g_pMainFrame);
  g.scale = s;
  const wxPoint origin = g_pMainFrame->ClientToScreen(wxPoint(0, 0));
  const wxSize client = g_pMainFrame->GetClientSize();
  g.clientX = origin.x * s;
  g.clientY = origin.y * s;
  g.clientWidth = client.GetWidth() * s;
  g.clientHeight = client.GetHeight() * s;
  g.panelTop = origin.y * s;
  g.panelLeft = (origin.x + client.GetWidth() - g_sidePanelWidth) * s;
  g.panelWidth = g_sidePanelWidth * s;
  if (g_pGUICanvas != nullptr) {
    const wxPoint panel = g_pGUICanvas->ClientToScreen(wxPoint(0, 0));
    g.panelTop = panel.y * s;
    g.panelLeft = panel.x * s;
    g.panelWidth = g_pGUICanvas->GetClientSize().GetWidth() * s;
  }
  // The slider's left edge (98) plus 130, 7 less for a negative value.
  g.valueLeft = g.panelLeft + static_cast<int>((98 + 130 - 7) * g_uiScale) * s;
  return g;
}

int CurrentToolMode() { return g_iToolMode; }

std::string DataFilePath(const std::string& fileName) { return (g_strDataFolder / fileName).native(); }

namespace {

void GiveTheMainWindowBack() {
  if (g_pMainFrame != nullptr) g_pMainFrame->Raise();
  if (g_pDisplayCanvas != nullptr && g_pDisplayCanvas->IsShown()) {
    g_pDisplayCanvas->SetFocus();
  }
}

}  // namespace

void RunWithWxWindowsDisabled(const std::function<void()>& loop) {
  // The disabled window would drop its keys and its close: they wait.
  const WindowInputHeld held(true);
  {
    wxWindowDisabler disabler;
    loop();
  }
  GiveTheMainWindowBack();
}

void RunWithWxPanesDisabled(const std::function<void()>& loop) {
  // Its keys wait for the field; its close ends the field.
  const WindowInputHeld held(false);
  {
    // A disabled window ignores the close request; its panes alone are
    // disabled, and with them everything inside the window.
    wxWindowDisabler disabler(g_pMainFrame);
    wxWindow* panes = g_pOuterSplitter;
    if (panes != nullptr) panes->Disable();
    loop();
    if (panes != nullptr) panes->Enable();
  }
  GiveTheMainWindowBack();
}

}  // namespace halvex
