#include "raw_converter/side_panel/side_panel_geometry.h"

#include <wx/utils.h>
#include <wx/window.h>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/side_panel/gui_canvas.h"
#include "raw_converter/state/app_state.h"

namespace halvex {

FrameGeometry MainFrameGeometry() {
  FrameGeometry g;
  if (g_pMainFrame == nullptr) return g;
  const wxPoint origin = g_pMainFrame->ClientToScreen(wxPoint(0, 0));
  const wxSize client = g_pMainFrame->GetClientSize();
  g.clientX = origin.x;
  g.clientY = origin.y;
  g.clientWidth = client.GetWidth();
  g.clientHeight = client.GetHeight();
  g.panelTop = g_pGUICanvas != nullptr ? g_pGUICanvas->ClientToScreen(wxPoint(0, 0)).y : origin.y;
  return g;
}

int CurrentToolMode() { return g_iToolMode; }

std::string DataFilePath(const std::string& fileName) { return (g_strDataFolder / fileName).native(); }

void RunWithWxWindowsDisabled(const std::function<void()>& loop) {
  {
    wxWindowDisabler disabler;
    loop();
  }
  if (g_pMainFrame != nullptr) g_pMainFrame->Raise();
  if (g_pDisplayCanvas != nullptr && g_pDisplayCanvas->IsShown()) {
    g_pDisplayCanvas->SetFocus();
  }
}

}  // namespace halvex
