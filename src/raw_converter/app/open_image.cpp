#include "raw_converter/app/open_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/window.h>

#include "controls/gl_control.h"
#include "core/app_state.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "raw_converter/app/desktop_scale.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/app/shown_picture.h"
#include "raw_converter/app/start_page.h"
#include "raw_converter/app/tool_modes.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"

namespace halvex {

bool g_bFitToggle = true;

// The strip toolbar's controls that wait for the first image.
extern std::vector<GLControl*> g_imageControls;

namespace {

int32_t g_loadNumber = 0;

// The first image replaces the start page by the image view, at the side
// panel's standard place for the window's size, also when the window has not
// taken its own size yet. The view's render thread starts with its first
// paint; nothing here waits for it.
void ShowImageView() {
  if (!g_bStartPageShown) return;
  g_bCommandLineImagePending = false;
  g_pDisplayCanvas->Show();
  g_pViewSplitter->ReplaceWindow(g_pStartPage, g_pDisplayCanvas);
  LayOutPanes();
  g_pStartPage->Hide();
  g_pStartPage->Destroy();
  g_pStartPage = nullptr;
  g_bStartPageShown = false;
  // The strip toolbar's image commands take clicks from the first image on.
  for (GLControl* control : g_imageControls) control->m_visible = true;
  g_pDisplayCanvas->SetFocus();
}

// The engine places the pointer in the view's own pixels, as it draws.
GLMouseState MouseRecord(const wxMouseEvent& event) {
  const int scale = ScreenPixelsPerUnit(g_pDisplayCanvas);
  GLMouseState state;
  state.x = event.GetX() * scale;
  state.y = event.GetY() * scale;
  state.wheelRotation = event.GetWheelRotation();
  state.altDown = event.AltDown();
  state.controlDown = event.ControlDown();
  return state;
}

}  // namespace

int32_t LastLoadNumber() { return g_loadNumber; }

void OpenImage(const wxString& path) {
  const wxFileName file(path);
  const std::filesystem::path bytes = platform::PathFromWxString(file.GetFullPath());
  // By the name's bytes or the file's identity, never through the toolkit's
  // comparison, which reads "$(X)" in a name as the environment's X.
  if (g_currentImageFile.IsOk() && !g_currentImageFile.GetFullPath().empty() &&
      platform::SameFile(bytes, platform::PathFromWxString(g_currentImageFile.GetFullPath())))
    return;
  // Without waiting: a FIFO named like a picture would hold the window.
  FILE* opened = platform::OpenRegularFileStream(bytes);
  if (opened == nullptr) {
    const std::string reason = platform::OpenFailureReason(bytes, errno);
    const std::string text =
        "The file \"" + platform::IsolatedText(platform::DisplayName(bytes)) + "\" cannot be opened.\n" + reason;
    std::fprintf(stderr, "%s\n", text.c_str());
    wxMessageBox(wxString::FromUTF8(platform::WrapLongWords(text, kMessageLineCharacters)), kProductName,
                 wxOK | wxICON_WARNING, g_pMainFrame);
    return;
  }
  g_currentImageFile = file;
  RememberShownPicture(fileno(opened));
  // A name written right to left stays one block before the program's name.
  g_pMainFrame->SetTitle(platform::LeadingName(platform::DisplayWxString(bytes.filename())) + " - " + kProductTitle);
  // The load reads this handle, so that a picture deleted, renamed or
  // replaced after it was chosen still loads as chosen; one the previous
  // choice's load has not taken yet is given up with its load (kept only for
  // a picture adjusted while it waited to load).
  HandOverOpeningImageFile(opened, bytes);
  ShowImageView();
  g_pRenderController->QueueLoadImage(file, ++g_loadNumber);
  g_iCropRatioIndex = 0;
  g_pRenderController->SetCropRatioFree();
  // The crop tool and its ratio dialog end with the next image.
  CloseCropRatioDialog();
  g_iToolMode = kToolHand;
  SetToolCursor();
  if (g_bFitToggle) FitImageToWindow();
}

void FocusImageView() {
  if (g_pDisplayCanvas != nullptr && !g_bStartPageShown && !g_pDisplayCanvas->HasFocus()) g_pDisplayCanvas->SetFocus();
}

void FitImageToWindow() {
  int32_t width = 0, height = 0;
  g_pRenderController->GetCanvasSize(width, height);
  const int rotated_width = static_cast<int>(g_pRenderController->GetRotatedImageWidth());
  const int rotated_height = static_cast<int>(g_pRenderController->GetRotatedImageHeight());
  float zoom = 1.0f;
  if (rotated_width > 0 && rotated_height > 0) {
    zoom = std::min(static_cast<float>(height) / rotated_height, static_cast<float>(width) / rotated_width);
  }
  g_pRenderController->SetZoom(zoom);
  g_pRenderController->SetViewOffset(0, 0);
}

void OnFitToWindowRequest(void*) {
  if (g_bFitToggle) FitImageToWindow();
}

void CanvasSizeChanged(const wxSize& size) {
  if (g_pRenderController == nullptr) return;
  // The controller hands the size to the render thread whole, at the start of
  // a frame, so the GUI thread never waits for the renderer here.
  g_pRenderController->SetCanvasSize(size.GetWidth(), size.GetHeight());
  if (g_bFitToggle) FitImageToWindow();
}

void MouseOverImageView(wxWindow* view, wxMouseEvent& event) {
  if (g_pRenderController == nullptr) return;
  // The toolkit does not pass wheel turns on to the parent: they are routed
  // here as the splitters would.
  if (event.GetWheelRotation() != 0) {
    RouteWheel(event);
    return;
  }
  const float x = static_cast<float>(event.GetX());
  const float y = static_cast<float>(event.GetY());
  const bool left_press = event.LeftDown();
  if (g_bCropShown) {
    CropDragFlags drag{g_bDragCropLeft, g_bDragCropRight, g_bDragCropTop, g_bDragCropBottom, g_bDragCropMove};
    // The rectangle is in the view's pixels; its edges are grabbed within a band of the window's units.
    const float pixels = static_cast<float>(ScreenPixelsPerUnit(view));
    const CropCursor cursor = CropHitTest(x, y, g_cropLeft / pixels, g_cropTop / pixels, g_cropRight / pixels,
                                          g_cropBottom / pixels, g_iToolMode, left_press, &drag);
    // Only a press grabs; the engine clears the flags when it takes the release.
    if (left_press) {
      if (drag.left) g_bDragCropLeft = true;
      if (drag.right) g_bDragCropRight = true;
      if (drag.top) g_bDragCropTop = true;
      if (drag.bottom) g_bDragCropBottom = true;
      if (drag.move) g_bDragCropMove = true;
    }
    switch (cursor) {
      case CropCursor::kResizeNwSe:
        view->SetCursor(wxCursor(wxCURSOR_SIZENWSE));
        break;
      case CropCursor::kResizeNeSw:
        view->SetCursor(wxCursor(wxCURSOR_SIZENESW));
        break;
      case CropCursor::kResizeWe:
        view->SetCursor(wxCursor(wxCURSOR_SIZEWE));
        break;
      case CropCursor::kResizeNs:
        view->SetCursor(wxCursor(wxCURSOR_SIZENS));
        break;
      case CropCursor::kMove:
        view->SetCursor(wxCursor(wxCURSOR_SIZING));
        break;
      case CropCursor::kTool:
        SetToolCursor();
        break;
    }
  }
  g_bAltDown = event.AltDown();
  g_bControlDown = event.ControlDown();
  g_bFitMode = g_bFitToggle;
  const GLMouseState record = MouseRecord(event);
  if (event.Moving() || event.Dragging()) {
    if (!event.ButtonIsDown(wxMOUSE_BTN_ANY)) g_pHoveredCanvas = view;
    g_pRenderController->OnMouseMove(record);
  }
  if (event.ButtonDown()) {
    g_pFocusedControl = nullptr;
    FocusImageView();
  }
  if (left_press) {
    if (!view->HasCapture()) view->CaptureMouse();
    g_pRenderController->OnMouseLeftDown(record);
    if (g_iToolMode == kToolWhiteBalance) g_pRenderController->RequestWhiteBalancePick();
  }
  if (event.LeftUp()) {
    g_pRenderController->OnMouseLeftUp(record);
    if (view->HasCapture()) view->ReleaseMouse();
  }
}

CropCursor CropHitTest(float x, float y, float left, float top, float right, float bottom, int tool_mode,
                       bool left_press, CropDragFlags* drag) {
  constexpr float d = 2.9f;
  bool hover_left = false, hover_right = false, hover_top = false, hover_bottom = false, inside = false;
  if (x > left - d && x < right + d && y > top - d && y < bottom + d) {
    if (x < left + d) {
      hover_left = true;
      if (left_press) drag->left = true;
    } else if (x > right - d) {
      hover_right = true;
      if (left_press) drag->right = true;
    }
    if (y < top + d) {
      hover_top = true;
      if (left_press) drag->top = true;
    } else if (y > bottom - d) {
      hover_bottom = true;
      if (left_press) drag->bottom = true;
    }
    if (tool_mode == kToolCrop && !hover_left && !hover_right && !hover_top && !hover_bottom) {
      inside = true;
      if (left_press) drag->move = true;
    }
  }
  const bool l = hover_left || drag->left, r = hover_right || drag->right;
  const bool t = hover_top || drag->top, b = hover_bottom || drag->bottom;
  if ((b && r) || (t && l)) return CropCursor::kResizeNwSe;
  if ((b && l) || (t && r)) return CropCursor::kResizeNeSw;
  if (l || r) return CropCursor::kResizeWe;
  if (t || b) return CropCursor::kResizeNs;
  if (inside) return CropCursor::kMove;
  return CropCursor::kTool;
}

void WheelOverImageView(wxMouseEvent& event) {
  if (g_pRenderController == nullptr || g_bStartPageShown) return;
  g_pRenderController->OnMouseWheel(MouseRecord(event));
  g_bFitToggle = false;
  SetToolCursor();
}

void CopySettingsCommand() { g_pRenderController->CopySettings(); }

void PasteSettingsCommand() { g_pRenderController->PasteSettings(); }

}  // namespace halvex
