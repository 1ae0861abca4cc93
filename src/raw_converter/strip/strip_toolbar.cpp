// The image view's toolbar on the thumbnail strip and the commands behind
// its buttons.
#include "raw_converter/strip/strip_canvas.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <QApplication>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/open_image.h"
#include "raw_converter/app/qt_application.h"
#include "raw_converter/app/tool_modes.h"
#include "raw_converter/dialogs/save_options_dialog.h"
#include "raw_converter/side_panel/side_panel_geometry.h"
#include "raw_converter/state/app_state.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/export/export.h"

namespace halvex {

// Fills the strip's toolbar and carries out what its controls ask for. BuildToolbar ties the
// controls to callbacks taking a context and the control; the handlers defined here leave the
// context unused and work on globals such as g_pRenderController and g_currentImageFile. Both save
// commands pass a target through refusal, then the overwrite question, then the queue. The zoom
// buttons, the zoom slider and the fit toggle share g_bFitToggle and the fit button's check mark,
// which have to change together.
GLPlainSlider* g_pZoomSlider = nullptr;
GLToggleButton* g_pFitButton = nullptr;
// The buttons AddButton was given as image controls. The hand and options buttons are not among
// them, nor are the two sliders, which join the toolbar without AddButton.
std::vector<GLControl*> g_imageControls;

namespace {

// Zoom and offset as they were when fit was last switched on, for FitToggleCommand to put back
// when it is switched off.
float g_fitSavedZoom = 1;
int32_t g_fitSavedOffsetX = 0;
int32_t g_fitSavedOffsetY = 0;
// False until fit is switched on by a click. The button starts checked with nothing saved, so a
// first click that switches fit off must leave the zoom and offset alone.
bool g_bFitSaved = false;
// Folder of the last accepted Save As dialog, kept for this run only. While it is empty the dialog
// opens in g_picturesPath.
wxString g_saveAsFolder;

// Makes one button, places it on the toolbar's common row and returns it, so that the caller can
// set its check mark or keep the pointer. The click function gets the context and the control
// itself.
template <typename Button>
Button* AddButton(GLPanel& toolbar, const wxString& label, const wxString& tip, const char* bitmap, int align, float x,
                  bool visible, bool image_control, void (*click)(void*, GLControl*), void* context) {
  auto* button = MakeButton<Button>(label, tip, bitmap, {context, click});
  button->SetHorizontalAlignment(align);
  button->SetX(x);
  button->SetY(3);
  // The toolbar is built at the strip's first paint, which may come after
  // the first image opened (the command line): its commands are then live.
  button->m_visible = visible || (image_control && !g_bStartPageShown);
  toolbar.AddChild(button);
  if (image_control) g_imageControls.push_back(button);
  return button;
}

// These adapters give commands without parameters the signature a button callback needs.
void RotateToolCommand(void*, GLControl*) { SetToolMode(kToolRotate); }
void CropButtonCommand(void*, GLControl*) { CropToolCommand(); }
void DeleteButtonCommand(void*, GLControl*) { DeleteCurrentPicture(); }
void ShowClippedCommand(void*, GLControl* control) {
  // The cast holds only because BuildToolbar ties this command to a GLToggleButton; another kind
  // of control must not be given it.
  if (g_pRenderController) g_pRenderController->SetShowClippedColors(static_cast<GLToggleButton*>(control)->m_checked);
}

// A save never writes over the picture's own file, a sidecar or a file
// named as a camera original: said before anything is written.
bool RefusedTarget(const wxFileName& target) {
  // An empty text means the target is allowed. Otherwise the text is shown here, so a caller that
  // gets true just stops, without a message of its own.
  const std::string refusal = ExportTargetRefusal(platform::PathFromWxString(target.GetFullPath()),
                                                  platform::PathFromWxString(g_currentImageFile.GetFullPath()));
  if (refusal.empty()) return false;
  platform::show_message_box(refusal, "ERROR");
  return true;
}

// Hands the target to the render controller; without a controller nothing is queued and nothing is
// said. The try covers the path conversion and the queueing call, so a standard exception from
// either becomes a message instead of leaving the button's callback.
void QueueSave(const wxFileName& target, bool makeFolder = false) {
  try {
    if (g_pRenderController)
      g_pRenderController->QueueSaveImage(platform::PathFromWxString(target.GetFullPath()), makeFolder);
  } catch (const std::exception& e) {
    platform::show_message_box(ExportFailureMessage(e.what()), "ERROR");
  }
}

}  // namespace

// Meant to run once: another call would replace the global control pointers and append a second
// set of buttons to g_imageControls. g_pApp and g_pGUICanvas are read here and stored as contexts,
// so later changes to them do not reach the buttons.
void ThumbnailCanvas::BuildToolbar() {
  void* app = g_pApp;
  GLPanel& bar = m_toolbar;
  AddButton<GLImageButton>(bar, "Save", "Save JPEG in the output folder", "filesave.bmp", 0, 3, false, true,
                           SaveToOutputFolder, app);
  AddButton<GLImageButton>(bar, "Save As", "Save As...", "filesaveas.bmp", 0, 23, false, true, SaveImageAs, app);
  auto* hand = AddButton<GLToolButton>(bar, "hand", "Switch to drag mode", "handbutton.bmp", 1, 480, true, false,
                                       HandToolCommand, app);
  hand->m_checked = true;
  AddButton<GLToolButton>(bar, "Rotate image", "Rotate at arbitrary angle", "RotateArbitrary.bmp", 1, 525, false, true,
                          RotateToolCommand, g_pGUICanvas);
  AddButton<GLToolButton>(bar, "Crop image", "Crop image", "CropButton.bmp", 1, 505, false, true, CropButtonCommand,
                          app);
  AddButton<GLImageButton>(bar, "<", "Rotate 90 degrees left", "left.bmp", 1, 565, false, true, RotateLeftCommand, app);
  AddButton<GLImageButton>(bar, ">", "Rotate 90 degrees right", "right.bmp", 1, 545, false, true, RotateRightCommand,
                           app);
  g_pFitButton =
      AddButton<GLToggleButton>(bar, "Fit", "Fit to window", "Fit.bmp", 1, 415, false, true, FitToggleCommand, app);
  g_pFitButton->m_checked = true;
  AddButton<GLImageButton>(bar, "1:1", "100% zoom", "1_1.bmp", 1, 455, false, true, ZoomFullCommand, app);
  AddButton<GLImageButton>(bar, "1:2", "50% zoom", "1_2.bmp", 1, 435, false, true, ZoomHalfCommand, app);
  AddButton<GLToggleButton>(bar, " !", "Show clipped colors", "!.bmp", 1, 268, false, true, ShowClippedCommand, app);
  AddButton<GLImageButton>(bar, "Delete", "Delete", "delete.bmp", 0, 79, false, true, DeleteButtonCommand, app);
  AddButton<GLImageButton>(bar, "Options", "Save Options", "Options.bmp", 0, 43, true, false, SaveOptionsCommand, app);

  // The slider's value is a power of two, see OnZoomSlider: -4 is a zoom of 1/16, the starting -1
  // is 1/2, and 1 is 2.
  g_pZoomSlider = new GLPlainSlider();
  g_pZoomSlider->m_minimum = -4;
  g_pZoomSlider->m_maximum = 1;
  g_pZoomSlider->m_value = -1;
  g_pZoomSlider->SetWidth(80);
  g_pZoomSlider->SetHeight(10);
  g_pZoomSlider->SetHorizontalAlignment(1);
  g_pZoomSlider->SetX(325);
  g_pZoomSlider->SetY(3);
  g_pZoomSlider->m_changeCallback = {app, OnZoomSlider};
  bar.AddChild(g_pZoomSlider);

  // The range starts as 0 to 0, leaving nothing to scroll until a maximum is set. One step is half
  // an item, so an item size of 100 would give steps of 50.
  g_pStripScrollBar = new GLSlider();
  g_pStripScrollBar->m_minimum = 0;
  g_pStripScrollBar->m_maximum = 0;
  g_pStripScrollBar->m_value = 0;
  g_pStripScrollBar->m_step = m_itemSize * 0.5f;
  g_pStripScrollBar->m_pageStep = 1;
  g_pStripScrollBar->m_handleFraction = 0.5f;
  g_pStripScrollBar->SetWidth(180);
  g_pStripScrollBar->SetHeight(9);
  g_pStripScrollBar->SetHorizontalAlignment(2);
  g_pStripScrollBar->SetVerticalAlignment(1);
  g_pStripScrollBar->SetX(50);
  g_pStripScrollBar->SetY(0);
  g_pStripScrollBar->m_changeCallback = {this, &ThumbnailCanvas::OnScrollBarChanged};
  bar.AddChild(g_pStripScrollBar);
}

// Returns true without asking when no such file exists. No is the default button, and closing the
// question also counts as no, so only an explicit yes overwrites.
bool ConfirmOverwrite(const wxString& target) {
  if (!wxFileName::FileExists(target)) return true;
  wxMessageDialog question(nullptr, _("File already exists. Overwrite?"), "Quillan Halvex",
                           wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  return question.ShowModal() == wxID_YES;
}

void SaveToOutputFolder(void*, GLControl*) {
  // GetName leaves out the extension: for "a.cr2" the save path is built from the picture's folder
  // and "a".
  const std::filesystem::path path = SaveCommandPath(platform::PathFromWxString(g_currentImageFile.GetPath()),
                                                     platform::BytesFromWxString(g_currentImageFile.GetName()));
  const wxFileName target(platform::ToWxString(path));
  if (IsInRootFolder(path)) {
    platform::show_message_box(
        ExportFailureMessage("The output folder is the root of the file system: choose another in the save options"),
        "ERROR");
    return;
  }
  // The folder is made (one level only: a missing parent of an absolute
  // folder is the export's failure to report) when the save writes, so that
  // a save refused because the picture did not load leaves nothing behind.
  if (RefusedTarget(target)) return;
  // Asked last, so that nobody confirms overwriting a target that is refused anyway. The true lets
  // the save make the folder.
  if (ConfirmOverwrite(target.GetFullPath())) QueueSave(target, true);
}

void SaveImageAs(void*, GLControl*) {
  // The dialog is given its folder: the program's working folder is never a browsed one.
  const wxString folder = g_saveAsFolder.empty() ? g_picturesPath : g_saveAsFolder;
  wxWindow* parent = g_pDisplayCanvas ? static_cast<wxWindow*>(g_pDisplayCanvas) : nullptr;
  // wxFD_SAVE stands without wxFD_OVERWRITE_PROMPT because ConfirmOverwrite asks below; adding the
  // flag would ask twice.
  wxFileDialog dialog(parent, _("Choose file name"), folder, platform::DisplayWxString(g_currentImageFile.GetName()),
                      "TIFF files (*.tif)|*.tif|JPEG files (*.jpg)|*.jpg|PNG files (*.png)|*.png", wxFD_SAVE,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  const wxFileName target(dialog.GetPath());
  if (!RefusedTarget(target) && ConfirmOverwrite(target.GetFullPath())) QueueSave(target);
  // Remembered even when the target was refused or overwriting was declined, so the next attempt
  // opens in the same folder. Only a cancelled dialog leaves it unchanged.
  g_saveAsFolder = target.GetPath();
}

// The "Save options" dialog: built once, kept for the run (its controls keep
// their state), run modally with the toolkit's windows disabled once the
// press has released the mouse. It is the only window shown: no toolkit
// dialog stands around it.
void SaveOptionsCommand(void*, GLControl*) {
  // Static, so the deferred lambda below can use it without a capture and it outlives this call.
  // It is made at the first press because a Qt widget needs the QApplication to exist first.
  static Dialog* dialog = nullptr;
  if (!dialog) {
    dialog = new Dialog();
    dialog->setModal(true);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                           Qt::WindowStaysOnTopHint);
  }
  if (!g_pMainFrame) return;
  g_pMainFrame->CallAfter([] {
    // Two presses before the first opened it open it once.
    if (dialog->isVisible()) return;
    RunWithWxWindowsDisabled([] { ExecWhereLeft(dialog); });
  });
}

void RotateLeftCommand(void*, GLControl*) {
  if (g_pRenderController) g_pRenderController->RotateLeft90();
}

void RotateRightCommand(void*, GLControl*) {
  if (g_pRenderController) g_pRenderController->RotateRight90();
}

void ZoomFullCommand(void*, GLControl*) {
  if (g_pRenderController) g_pRenderController->SetZoom(1.0f);
  // A chosen zoom ends fitting; with the flag left on, the next resize of the view would fit the
  // image again and lose the 100%.
  g_bFitToggle = false;
  if (g_pFitButton) g_pFitButton->m_checked = false;
  SetToolCursor();
}

void ZoomHalfCommand(void*, GLControl*) {
  if (g_pRenderController) g_pRenderController->SetZoom(0.5f);
  g_bFitToggle = false;
  if (g_pFitButton) g_pFitButton->m_checked = false;
  SetToolCursor();
}

// Reads m_checked as the state after the click. The flag is set before the controller test, so the
// choice holds for later resizes even when there is no controller yet.
void FitToggleCommand(void*, GLControl* control) {
  auto* toggle = static_cast<GLToggleButton*>(control);
  // The view's resizes fit the image exactly while the toggle is on.
  g_bFitToggle = toggle->m_checked;
  if (!g_pRenderController) return;
  if (toggle->m_checked) {
    // Zoom and offset have to be read before FitImageToWindow changes them, or switching fit off
    // would bring back the fitted view.
    g_fitSavedZoom = g_pRenderController->GetZoom();
    g_pRenderController->GetViewOffset(g_fitSavedOffsetX, g_fitSavedOffsetY);
    g_bFitSaved = true;
    FitImageToWindow();
  } else {
    if (g_bFitSaved) {
      g_pRenderController->SetZoom(g_fitSavedZoom);
      g_pRenderController->SetViewOffset(g_fitSavedOffsetX, g_fitSavedOffsetY);
    }
    toggle->m_checked = false;
  }
  SetToolCursor();
}

void OnZoomSlider(void*, GLControl* control) {
  // The clamp bounds the zoom to 1/16 up to 2 whatever the control reports. A value of 0 gives
  // exp2(0) = 1, which is 100%.
  const float value = std::clamp(static_cast<GLSlider*>(control)->m_value, -4.0f, 1.0f);
  if (g_pRenderController) g_pRenderController->SetZoom(std::exp2(value));
  g_bFitToggle = false;
  if (g_pFitButton) g_pFitButton->m_checked = false;
}

// Sets the mode first, then posts a refresh to the GUI canvas handler and updates the cursor, so
// that both follow the new mode.
void HandToolCommand(void*, GLControl*) {
  SetToolMode(kToolHand);
  PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kRefresh);
  SetToolCursor();
}

}  // namespace halvex
