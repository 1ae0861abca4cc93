/*
 * Switches the image view between its tools and keeps the mouse cursors in step. SetToolMode
 * stores the mode in g_iToolMode, and SetToolCursor reads it there to pick a cursor, which
 * CursorOfMode loads on first use and keeps. ShowBusyCursor runs off the GUI thread, so it only
 * queues its cursor changes.
 */
#include "raw_converter/app/tool_modes.h"

#include <wx/app.h>
#include <wx/cursor.h>
#include <wx/filename.h>
#include <wx/window.h>

#include "core/app_state.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/state/app_state.h"

namespace halvex {

namespace {

struct ToolCursor {
  const char* file;
  int hot_x;
  int hot_y;
  wxStockCursor fallback;
};

// Indexed by tool mode.
constexpr ToolCursor kToolCursors[] = {
    {"dropper.ico", 0, 16, wxCURSOR_CROSS},
    {"handCursor.ico", 8, 8, wxCURSOR_HAND},
    {"cross.ico", 4, 3, wxCURSOR_CROSS},
    {"rotate.ico", 8, 8, wxCURSOR_SIZING},
};

// Cursors come from the data folder, never from the current folder.
const wxCursor& CursorOfMode(int mode) {
  // Indexed by mode without a check: SetToolCursor has already turned away a mode outside 0 to 3.
  static wxCursor cursors[4];
  static bool loaded[4] = {};
  if (!loaded[mode]) {
    // Marked before the attempt, so a missing file is looked for once and not at each change of
    // tool.
    loaded[mode] = true;
    const ToolCursor& entry = kToolCursors[mode];
    const wxString path = g_dataFolder + "/" + entry.file;
    if (wxFileName::FileExists(path)) cursors[mode] = wxCursor(path, wxBITMAP_TYPE_ICO, entry.hot_x, entry.hot_y);
    // Taken both when the file is missing and when it exists but does not load as a cursor.
    if (!cursors[mode].IsOk()) cursors[mode] = wxCursor(entry.fallback);
  }
  return cursors[mode];
}

void SetCursorOn(wxWindow* window, const wxCursor& cursor) {
  if (window != nullptr) window->SetCursor(cursor);
}

}  // namespace

void SetToolCursor() {
  const int mode = g_iToolMode;
  if (mode < 0 || mode > 3 || g_pDisplayCanvas == nullptr) return;
  g_pDisplayCanvas->SetCursor(CursorOfMode(mode));
}

void SetToolMode(int mode) {
  const int previous = g_iToolMode;
  // With the crop tool active, choosing it again gives the hand; choosing the hand twice stays at
  // the hand.
  g_iToolMode = mode == g_iToolMode ? static_cast<int>(kToolHand) : mode;
  if (previous == kToolCrop && g_iToolMode != kToolCrop) CloseCropRatioDialog();
  SetToolCursor();
  PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kRefresh);
}

void CropToolCommand() {
  SetToolMode(kToolCrop);
  ShowCropRatioDialog();
}

void ShowBusyCursor(bool busy) {
  // Called on the render thread: the cursors change on the GUI thread.
  if (wxTheApp == nullptr) return;
  wxTheApp->CallAfter([busy] {
    // Runs later from the event loop, when the program may already have begun to close.
    if (g_bApplicationClosing) return;
    if (busy) {
      SetCursorOn(g_pStripPlace, wxCursor(wxCURSOR_ARROWWAIT));
      SetCursorOn(g_pSidePanelPlace, wxCursor(wxCURSOR_ARROWWAIT));
    } else {
      SetToolCursor();
      SetCursorOn(g_pStripPlace, *wxSTANDARD_CURSOR);
      SetCursorOn(g_pSidePanelPlace, *wxSTANDARD_CURSOR);
    }
  });
}

}  // namespace halvex
