#include "raw_converter/app/main_frame.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/splash.h>
#include <wx/utils.h>

#include "controls/gl_containers.h"
#include "controls/gl_slider.h"
#include "core/app_state.h"
#include "core/atomic_file.h"
#include "core/leak_check.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/sidecar_names.h"
#include "platform/text.h"
#include "raw_converter/app/converter_app.h"
#include "raw_converter/app/desktop_trash.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/open_image.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/app/shown_picture.h"
#include "raw_converter/app/start_page.h"
#include "raw_converter/app/start_stages.h"
#include "raw_converter/app/toolkits_on_x.h"
#include "raw_converter/app/window_placement.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/side_panel/crop_ratio_dialog.h"
#include "raw_converter/side_panel/side_panel.h"
#include "raw_converter/side_panel/typed_value_popup.h"
#include "raw_converter/state/app_state.h"
#include "raw_converter/strip/strip_canvas.h"
#include "rawconverterlib/colour/monitor_profile_setup.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex {

// ---------------------------------------------------------------- splitters

wxBEGIN_EVENT_TABLE(FixedSplitter, wxSplitterWindow) EVT_MOUSE_EVENTS(FixedSplitter::OnMouse) wxEND_EVENT_TABLE()

    FixedSplitter::FixedSplitter(wxWindow* parent)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxSP_LIVE_UPDATE | wxCLIP_CHILDREN | wxSP_NOSASH, "splitter") {
  SetSashInvisible(true);
}

void FixedSplitter::OnMouse(wxMouseEvent& event) {
  RouteWheel(event);
  event.Skip();
}

void RouteWheel(wxMouseEvent& event) {
  GLMouseState state;
  state.SetFromMouseEvent(event);
  if (state.wheelRotation == 0) return;
  const GLControl* focused = g_pFocusedControl;
  if (focused != nullptr && focused->IsSlider() && !focused->IsButton() && focused != g_pZoomSlider) {
    // The strip's own routing reaches its slider; far from every control,
    // the wheel presses nothing on the way.
    if (g_pThumbnailCanvas != nullptr) {
      wxMouseEvent far(event);
      far.SetPosition(wxPoint(10000, -10000));
      g_pThumbnailCanvas->OnMouse(far);
    }
    return;
  }
  if (g_pHoveredCanvas != nullptr && g_pHoveredCanvas == g_pSidePanelPlace && g_pSideScrollPanel != nullptr) {
    g_pSideScrollPanel->m_scrollBar->OnMouseWheel(state);
    g_pSidePanelPlace->Refresh(false);
    return;
  }
  WheelOverImageView(event);
}

// ---------------------------------------------------------------- drop target

namespace {
class FrameDropTarget : public wxFileDropTarget {
 public:
  explicit FrameDropTarget(MainFrame* frame) : m_frame(frame) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) override { return m_frame->OnDropFiles(paths); }

 private:
  MainFrame* m_frame;
};
}  // namespace

// ---------------------------------------------------------------- frame

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame) EVT_SIZE(MainFrame::OnSize) EVT_CLOSE(MainFrame::OnClose)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout) EVT_CHAR(MainFrame::OnKey) EVT_KEY_DOWN(MainFrame::OnKey)
        EVT_SET_FOCUS(MainFrame::OnFocus) EVT_ACTIVATE(MainFrame::OnActivate) EVT_SHOW(MainFrame::OnShow)
            EVT_ICONIZE(MainFrame::OnIconize) wxEND_EVENT_TABLE()

                MainFrame::MainFrame(const wxPoint& position, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, kProductTitle, position, size, wxDEFAULT_FRAME_STYLE, "frame") {
  const wxString icon_path = g_dataFolder + "/Quillan32x32.ico";
  if (wxFileName::FileExists(icon_path)) {
    wxIcon icon;
    if (icon.LoadFile(icon_path, wxBITMAP_TYPE_ICO)) SetIcon(icon);
  }
  SetBackgroundColour(*wxBLACK);
  SetForegroundColour(*wxBLACK);
  g_pOuterSplitter = new FixedSplitter(this);
  g_pViewSplitter = new FixedSplitter(g_pOuterSplitter);
  g_pSideSplitter = new FixedSplitter(g_pViewSplitter);
  // A display profile other than sRGB becomes the colour table's target.
  DetectMonitorProfile();
  SetDropTarget(new FrameDropTarget(this));
}

void MainFrame::OnSize(wxSizeEvent& event) {
  Layout();
  if (g_pOuterSplitter != nullptr) g_pOuterSplitter->SetSize(GetClientSize());
  LayOutPanes();
  if (g_pSidePanelPlace != nullptr) g_pSidePanelPlace->Refresh(false);
  g_windowSize = GetClientSize();
  event.Skip(false);
}

void MainFrame::OnFocus(wxFocusEvent&) {
  if (g_pDisplayCanvas != nullptr && !g_bStartPageShown) g_pDisplayCanvas->SetFocus();
}

void MainFrame::OnActivate(wxActivateEvent& event) {
  LayOutPanes();
  // A control that held the mouse when the window lost it (another window
  // came up during a drag) lets it go, so no drag resumes by itself, and
  // ends its press or drag: the release it waits for goes to the other window.
  PointerLeftHost();
  if (!event.GetActive()) EndMouseHold();
  // The crop tool's dialog, hidden by a typed-value field, returns with the window.
  if (event.GetActive()) ShowExistingCropRatioDialog();
  event.Skip();
}

// The crop dialog, a window of its own, follows the main window out of sight
// and back.
void MainFrame::OnIconize(wxIconizeEvent& event) {
  HideCropRatioDialog();
  event.Skip();
}

void MainFrame::OnShow(wxShowEvent& event) {
  ShowExistingCropRatioDialog();
  event.Skip();
}

void MainFrame::OnAbout(wxCommandEvent&) {
  wxBitmap bitmap;
  if (!bitmap.LoadFile(g_dataFolder + "/splash.png", wxBITMAP_TYPE_PNG)) return;
  new wxSplashScreen(bitmap, wxSPLASH_CENTRE_ON_PARENT, 0, this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxBORDER_SIMPLE | wxSTAY_ON_TOP);
}

void MainFrame::OnKey(wxKeyEvent& event) {
  g_bAltDown = event.AltDown();
  g_bControlDown = event.ControlDown();
  const int code = event.GetKeyCode();
  switch (code) {
    case WXK_RETURN:
      if (event.AltDown()) FullScreenCommand();
      break;
    case WXK_ESCAPE:
      if (g_bImageOnlyView) {
        ToggleFullScreen();
        g_bImageOnlyView = false;
      }
      break;
    case WXK_SPACE:
      if (!g_bImageOnlyView && g_bFullScreen) TogglePlainFullScreen();
      ToggleFullScreen();
      g_bImageOnlyView = !g_bImageOnlyView;
      break;
    case 'C':
    case 'c':
      if (event.ControlDown()) {
        CopySettingsCommand();
        g_bSettingsCopied = true;
      }
      break;
    case 'V':
    case 'v':
      if (event.ControlDown() && g_bSettingsCopied) PasteSettingsCommand();
      break;
    case 'D':
    case 'd':
      g_bShowDiagnostics = g_bShowDiagnostics ? 0 : 1;
      break;
    case 'O':
    case 'o':
      OpenFolderInFileManager(g_picturesPath);
      break;
    case WXK_DELETE:
      DeleteCurrentPicture();
      break;
    case WXK_LEFT:
      StepToNeighbour(-1);
      break;
    case WXK_RIGHT:
      StepToNeighbour(+1);
      break;
    case 'L':
    case 'l':
    case 'S':
    case 's':
    case WXK_UP:
    case WXK_DOWN:
      break;
    default:
      event.Skip();
      return;
  }
  if (wxWindow* window = wxDynamicCast(event.GetEventObject(), wxWindow)) window->Refresh(false);
}

bool MainFrame::OnDropFiles(const wxArrayString& paths) {
  if (paths.empty() || g_pThumbnailCanvas == nullptr) return true;
  const wxString path = paths[0];
  if (wxFileName::DirExists(path)) {
    const wxString folder = platform::without_trailing_slash(path);
    g_pThumbnailCanvas->SetThumbnailFolder(folder);
    if (g_browseList.count() > 0) {
      g_pThumbnailCanvas->SelectThumbnailByPath(g_browseList.name(0));
      OpenImage(g_browseList.SelectedPath());
    }
    return true;
  }
  const wxFileName file(path);
  g_pThumbnailCanvas->SetThumbnailFolder(file.GetPath());
  if (platform::is_raw_extension(platform::BytesFromWxString(file.GetExt()))) {
    // Selected and scrolled into view, wherever it sorts in the folder.
    g_pThumbnailCanvas->SelectThumbnailByPath(file.GetFullName());
    OpenImage(file.GetFullPath());
  }
  return true;
}

namespace {
// The pictures whose edits could not be stored, on the error stream; the
// message, empty when there are none.
std::string ReportUnsavedAdjustments() {
  std::string unsaved = UnsavedAdjustmentsMessage();
  // The saves asked for that were neither made nor told.
  if (const std::string saves = g_pRenderController != nullptr ? g_pRenderController->SavesNotMadeMessage() : "";
      !saves.empty())
    unsaved += (unsaved.empty() ? "" : "\n\n") + saves;
  if (!unsaved.empty()) std::fprintf(stderr, "Warning: %s\n", unsaved.c_str());
  return unsaved;
}
}  // namespace

void MainFrame::OnClose(wxCloseEvent&) {
  if (g_bCloseDone) {
    // A save the close left running (a terminate signal's short wait) leaves
    // no half-written file.
    RemoveUnfinishedTemporaryFiles();
    std::fflush(nullptr);
    CheckForLeaksBeforeExit();
    _exit(0);
  }
  // A close before the window manager has put the window on the screen ends
  // the start: nothing is open yet, and nothing is written.
  if (!MainWindowShown()) EndTheStartAsAsked();
  // A typed-value field still open ends as Escape ends it, with the window,
  // which its loop would otherwise hold.
  CloseOpenTypedValueField();
  Hide();
  // The crop tool's floating window goes with the frame, not after the joins.
  CloseCropRatioDialog();
  // Preferences and edits that could not be stored are named before the
  // program ends, in one box; a terminate signal, which must end it at
  // once, leaves them on the error stream only.
  std::string unstored = StoreAndStopThreads();
  if (const std::string unsaved = ReportUnsavedAdjustments(); !unsaved.empty())
    unstored += (unstored.empty() ? "" : "\n\n") + unsaved;
  if (!unstored.empty() && !g_bEndAtOnce)
    wxMessageBox(wxString::FromUTF8(platform::WrapLongWords(unstored, kMessageLineCharacters)), "Warning",
                 wxOK | wxICON_WARNING);
  Close(false);
}

// Asks nothing of the X server: the display's loss runs it too.
std::string MainFrame::StoreAndStopThreads() {
  PruneThumbnailCache();
  // The preferences are saved before any thread is joined.
  std::string preferences_warning = GetConverterApp()->SavePreferences(this);
  if (g_pStripTimer != nullptr) {
    g_pStripTimer->Stop();
    delete g_pStripTimer;
    g_pStripTimer = nullptr;
  }
  g_bApplicationClosing = true;
  if (g_pThumbnailCanvas) g_pThumbnailCanvas->StopLoader();
  // The render thread polls the closing flag every frame (its last frame
  // writes a pending sidecar); a save asked for is written first, however
  // long it takes. One that is stuck in a long step is left behind, since
  // the process ends next anyway: a SIGTERM ends it within about a second
  // and a half, also while a save runs.
  StopRenderThread(std::chrono::milliseconds(1500));
  g_bCloseDone = true;
  return preferences_warning;
}

void EndWithoutDisplay() {
  // Once only: a call to the server made on the way meets the loss again.
  static bool ending = false;
  // Before the window is on the screen nothing is stored, as in the start.
  if (!ending && g_pMainFrame != nullptr && MainWindowShown()) {
    ending = true;
    // As after a terminate signal: nothing waits for a save.
    g_bEndAtOnce = true;
    if (!g_bCloseDone) g_pMainFrame->StoreAndStopThreads();
    ReportUnsavedAdjustments();
  }
  RemoveUnfinishedTemporaryFiles();
  std::fflush(nullptr);
  _exit(1);
}

// ---------------------------------------------------------------- commands

namespace {

// The image-only view has pushed the strip and the side column out.
bool g_bPanesOutOfSight = false;

void ReportFolderNotOpened(const wxString& folder) {
  if (g_bApplicationClosing) return;
  const std::string text = "The folder \"" +
                           platform::IsolatedText(platform::DisplayName(platform::PathFromWxString(folder))) +
                           "\" could not be opened in the file manager.";
  wxMessageBox(wxString::FromUTF8(platform::WrapLongWords(text, kMessageLineCharacters)), kProductName,
               wxOK | wxICON_WARNING, g_pMainFrame);
}

}  // namespace

void OpenFolderInFileManager(const wxString& folder) {
  // The folder is one argument of the opener, never shell text. The opener
  // ends with a failure when no file manager took the folder.
  StartDesktopProgram({"xdg-open", platform::BytesFromWxString(folder)}, [folder] { ReportFolderNotOpened(folder); });
}

namespace {
// The toolkit also takes the window's full-screen state from the window
// manager's reports, and skips a request for the state it believes the window
// has. A report that came late on a busy machine swallowed the key that
// leaves the full screen; the state asked for last is ours, so the request
// always goes out.
void ShowFrameFullScreen(bool full) {
#ifdef __WXGTK__
  g_pMainFrame->m_fsIsShowing = !full;
#endif
  g_pMainFrame->ShowFullScreen(full, wxFULLSCREEN_ALL);
}
}  // namespace

void TogglePlainFullScreen() {
  g_bFullScreen = !g_bFullScreen;
  ShowFrameFullScreen(g_bFullScreen);
}

void LayOutPanes() {
  if (g_pMainFrame == nullptr || g_pOuterSplitter == nullptr || g_bPanesOutOfSight) return;
  const wxSize client = g_pMainFrame->GetClientSize();
  // The passing sizes of a window not yet placed (a few pixels) have no room
  // for the panes; the window's own size follows.
  if (client.GetWidth() <= g_sidePanelWidth || client.GetHeight() <= kStripHeight) return;
  g_sidePanelSashPos = client.GetWidth() - g_sidePanelWidth;
  if (g_pOuterSplitter->IsSplit()) g_pOuterSplitter->SetSashPosition(client.GetHeight() - kStripHeight, true);
  if (g_pViewSplitter->IsSplit()) g_pViewSplitter->SetSashPosition(g_sidePanelSashPos, true);
  if (g_pSideSplitter->IsSplit()) g_pSideSplitter->SetSashPosition(20, true);
}

void ToggleFullScreen() {
  g_bFullScreen = !g_bFullScreen;
  g_bPanesOutOfSight = g_bFullScreen;
  // The OpenGL panes keep their own windows: pushed to a zero size they would
  // stay on screen, so they are hidden while the picture fills the screen.
  if (!g_bFullScreen) {
    if (g_pStripPlace != nullptr) g_pStripPlace->Show();
    if (g_pSideSplitter != nullptr) g_pSideSplitter->Show();
  }
  ShowFrameFullScreen(g_bFullScreen);
  if (g_bFullScreen) {
    g_pOuterSplitter->SetSashPosition(5000, true);
    g_pViewSplitter->SetSashPosition(5000, true);
    if (g_pStripPlace != nullptr) g_pStripPlace->Hide();
    if (g_pSideSplitter != nullptr) g_pSideSplitter->Hide();
  } else {
    // Laid out for the size the window has now and again for each it takes
    // on its way back: nothing of the full screen's size stays.
    LayOutPanes();
  }
}

void FullScreenCommand() {
  if (g_bImageOnlyView) {
    ToggleFullScreen();
    g_bImageOnlyView = false;
  } else {
    TogglePlainFullScreen();
  }
}

void StepToNeighbour(int step) {
  if (!g_browseList.Step(step)) return;
  // The selection stays in view.
  if (g_pThumbnailCanvas) g_pThumbnailCanvas->ScrollToSelection();
  OpenImage(g_browseList.SelectedPath());
}

void DeleteCurrentPicture() {
  // The file shown is the one deleted, whatever the list's order is now.
  if (!g_currentImageFile.IsOk() || g_currentImageFile.GetFullName().empty()) return;
  wxWindow* parent = g_bStartPageShown ? static_cast<wxWindow*>(g_pMainFrame) : g_pDisplayCanvas;
  // A picture said gone may be back by now, before its folder's watcher said so.
  if (ShownPictureIsGone() && !FollowShownPicture()) {
    // What is under its name now: nothing, or another photograph.
    const bool taken = platform::IdentityOfPath(platform::PathFromWxString(g_currentImageFile.GetFullPath())).known;
    const wxString said = "The picture \"" +
                          platform::IsolatedName(platform::DisplayWxString(g_currentImageFile.GetFullPath())) +
                          (taken ? "\" is no longer there: the file under its name now holds another photograph. "
                                   "Nothing was moved to the trash."
                                 : "\" is no longer there: nothing was moved to the trash.");
    wxMessageBox(wxString::FromUTF8(platform::WrapLongWords(said.utf8_string(), kMessageLineCharacters)), kProductName,
                 wxOK | wxICON_INFORMATION, parent);
    return;
  }
  // The question names the picture: the name said is the one moved.
  const wxString named = platform::IsolatedName(platform::DisplayWxString(g_currentImageFile.GetFullPath()));
  const std::string asked = wxString::Format(_("Are you sure you want to delete the picture \"%s\"?\nIt will be moved "
                                               "to the trash."),
                                             named)
                                .utf8_string();
  wxMessageDialog question(parent, wxString::FromUTF8(platform::WrapLongWords(asked, kMessageLineCharacters)),
                           kProductName, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  if (question.ShowModal() != wxID_YES) return;
  // The file that was opened, wherever another program has moved it since
  // (the folder's watcher may not have settled yet): never another file that
  // took its name. A picture found gone is said, and nothing is deleted;
  // nor is a file under its name while the load has not told what
  // photograph the picture is.
  if (!FollowShownPicture()) {
    if (ShownPictureFolderBeingLookedFor())
      wxMessageBox(
          "The picture could not be moved to the trash.\nAnother program moved its folder, which is still being looked "
          "for.",
          kProductName, wxOK | wxICON_WARNING, parent);
    else if (ShownPictureBeingLookedFor())
      wxMessageBox(
          "The picture could not be moved to the trash.\nAnother program moved it, and it is still being "
          "looked for.",
          kProductName, wxOK | wxICON_WARNING, parent);
    else if (!ShownPictureIsGone())
      wxMessageBox("The picture could not be moved to the trash.\nIt changed on disk before it had loaded.",
                   kProductName, wxOK | wxICON_WARNING, parent);
    return;
  }

  const wxFileName shown = g_currentImageFile;
  const wxString path = shown.GetFullPath();
  std::string error;
  std::error_code ignored;
  if (!MoveToTrash(platform::BytesFromWxString(path), &error)) {
    // Nothing moved: the picture and its sidecar stay where they are.
    const std::string said =
        wxString::Format(_("The picture \"%s\" could not be moved to the trash and stays where it is."),
                         platform::IsolatedName(platform::DisplayWxString(path)))
            .utf8_string();
    wxMessageBox(wxString::FromUTF8(platform::WrapLongWords(said + "\n" + error, kMessageLineCharacters)), kProductName,
                 wxOK | wxICON_WARNING, parent);
    return;
  }
  ForgetShownPicture();
  // The sidecar goes with its last picture: another picture of the same base
  // name (the DNG converted from a raw file) reads it too, so it stays for it,
  // and one written for another photograph stays for that photograph.
  const std::filesystem::path sidecar = platform::SidecarPathFor(platform::PathFromWxString(path));
  if (std::filesystem::exists(sidecar, ignored) && platform::PicturesOfSidecar(sidecar).empty() &&
      SidecarIsShownPictures(sidecar))
    MoveToTrash(sidecar.native(), &error);
  // The entry that followed the picture in the browsed folder is opened next.
  if (g_pThumbnailCanvas && platform::SameFile(platform::PathFromWxString(shown.GetPath()),
                                               platform::PathFromWxString(g_browseList.folder())))
    g_pThumbnailCanvas->RemoveEntryNamed(shown.GetFullName());
  // The picture was none of the entries (the strip highlighted none): the first is opened.
  if (g_browseList.count() > 0 && g_browseList.selected() < 0 && g_pThumbnailCanvas)
    g_pThumbnailCanvas->SelectThumbnailByPath(g_browseList.name(0));
  if (g_browseList.count() > 0) OpenImage(g_browseList.SelectedPath());
}

}  // namespace halvex
