/*
 * Takes a chosen path past two checks, that it is not already the current file and that it can be
 * read, before changing the shared window state: current file, title, tool and, for the first
 * image, the start page swapped for the canvas.
 */
#include "raw_converter/open_image.h"

#include <cstdio>

#include <wx/msgdlg.h>

#include "raw_converter/display_canvas.h"
#include "raw_converter/main_frame.h"
#include "raw_converter/shell_state.h"
#include "raw_converter/start_page.h"
#include "raw_converter/tool_modes.h"

namespace halvex {

namespace {

// The first image replaces the start page by the image view, at the side
// panel's standard place.
void ShowImageView() {
  if (!g_bStartPageShown) return;
  // Read before the swap because the position is set again afterwards; a pending command-line
  // image takes the standard place instead, once.
  int sash = g_pViewSplitter->GetSashPosition();
  if (g_bCommandLineImagePending) {
    sash = g_sidePanelSashPos;
    g_bCommandLineImagePending = false;
  }
  g_pDisplayCanvas->Show();
  g_pViewSplitter->ReplaceWindow(g_pStartPage, g_pDisplayCanvas);
  g_pViewSplitter->SetSashPosition(sash, true);
  // ReplaceWindow neither hides nor deletes the window it takes out, so the start page has to be
  // dismissed here.
  g_pStartPage->Hide();
  g_pStartPage->Destroy();
  g_pStartPage = nullptr;
  g_bStartPageShown = false;
  g_pDisplayCanvas->SetFocus();
}

}  // namespace

void OpenImage(const wxString& path, int strip_index) {
  (void)strip_index;
  const wxFileName file(path);
  if (g_currentImageFile.IsOk() && file.SameAs(g_currentImageFile)) return;
  // Opened only to test that it can be read; a failure returns before any state has changed.
  FILE* opened = std::fopen(file.GetFullPath().utf8_str().data(), "rb");
  if (opened == nullptr) {
    wxMessageBox("The file \"" + file.GetFullPath() + "\" cannot be opened.", kProductName,
                 wxOK | wxICON_WARNING, g_pMainFrame);
    return;
  }
  std::fclose(opened);
  g_currentImageFile = file;
  g_pMainFrame->SetTitle(file.GetFullName() + " - " + kProductTitle);
  if (g_iToolMode == kToolCrop) {
    // The crop-ratio dialog closes with the crop tool.
  }
  g_iToolMode = kToolHand;
  ShowImageView();
  SetToolCursor();
}

void FitImageToWindow() {}

void OnFitToWindowRequest(void*) { FitImageToWindow(); }

void CanvasSizeChanged(const wxSize&) {}

void MouseOverImageView(wxWindow*, wxMouseEvent&) {}

void WheelOverImageView(wxMouseEvent&) {}

void CopySettingsCommand() {}

void PasteSettingsCommand() {}

}  // namespace halvex
