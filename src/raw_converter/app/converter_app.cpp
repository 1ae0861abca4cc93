#include "raw_converter/app/converter_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <wx/colour.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "core/atomic_file.h"
#include "core/test_hold.h"
#include "platform/executable_path.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "raw_converter/app/canvas_attributes.h"
#include "raw_converter/app/desktop_scale.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/display_loss.h"
#include "raw_converter/app/held_window_input.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/message_box_titles.h"
#include "raw_converter/app/message_boxes.h"
#include "raw_converter/app/open_image.h"
#include "raw_converter/app/qt_application.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/app/start_page.h"
#include "raw_converter/app/start_stages.h"
#include "raw_converter/app/tool_modes.h"
#include "raw_converter/app/window_placement.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/folder_tree/folder_tree.h"
#include "raw_converter/side_panel/adjustment_sliders.h"
#include "raw_converter/side_panel/gui_canvas.h"
#include "raw_converter/state/app_state.h"
#include "raw_converter/strip/strip_canvas.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/display_image.h"

wxIMPLEMENT_APP_NO_MAIN(halvex::ConverterApp);

namespace halvex {

namespace {

// The image named on the command line, already absolute; empty without one.
std::filesystem::path g_commandLineArgument;

// Messages of the engine and the decoder come from worker threads: they are
// queued to the GUI thread, and the caller goes on at once.
void RouteMessagesToTheWindow() {
  platform::set_message_box_handler([](const std::string& text, const std::string& caption) {
    // Also on the error stream: a box closed unread leaves a trace.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (wxTheApp == nullptr) return;
    wxTheApp->CallAfter([text, caption] { ShowMessageBox(text, caption); });
  });
}

// The display reports its faults from the render thread. A fatal one (an
// OpenGL without what the display needs) ends the program with an error
// status once the message has been read.
void RouteDisplayErrorsToTheWindow() {
  SetDisplayErrorHandler([](const std::string& message, bool fatal) {
    EndIfTheServerHasGone();
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    if (wxTheApp == nullptr) return;
    wxTheApp->CallAfter([message, fatal] {
      ShowWhenFree([message, fatal] {
        wxMessageBox(wxString::FromUTF8(message), "ERROR", wxOK | wxICON_ERROR, g_pMainFrame);
        if (fatal) {
          RemoveUnfinishedTemporaryFiles();
          std::fflush(nullptr);
          _exit(1);
        }
      });
    });
  });
}

// With HALVEX_TEST_FAIL_TOOLKIT_CHECK set (tests only), the window toolkit
// fails one of its own checks twice once the window is up: a colour that
// was never set has no red.
void FailToolkitCheckForTest() {
  for (int time = 0; time < 2; ++time) [[maybe_unused]] const unsigned char red = wxColour().Red();
}

}  // namespace

ConverterApp* GetConverterApp() { return g_pApp; }

void ShowMessageBox(const std::string& text, const std::string& caption) {
  // A box that comes while a button is held waits for its release, and one
  // that comes while another asks for its answer.
  if (g_bApplicationClosing) return;
  ShowWhenFree([text, caption] { ShowMessageBoxNow(text, caption); });
}

void ShowMessageBoxNow(const std::string& text, const std::string& caption) {
  // Not shown while closing: the close names a save it refused.
  if (g_bApplicationClosing) return;
  if (g_pRenderController != nullptr) g_pRenderController->SaveFailureShown(text);
  // A text that carries a name is UTF-8 already; any other byte shows as U+FFFD.
  wxMessageBox(wxString::FromUTF8(MessageBoxText(text)), wxString::FromUTF8(platform::DisplayText(caption)),
               wxOK | wxICON_WARNING, g_pMainFrame);
}

bool ConverterApp::OnInit() {
  g_pApp = this;
  ReachStartStage("window-toolkit-started");
  // Before any name passes between the toolkit and the system.
  platform::UseFileNameConversion();
  FailWritesBeyondTheFileSizeLimit();
  m_pPreferences = std::make_unique<PreferencesStore>();
  RouteMessagesToTheWindow();
  RouteDisplayErrorsToTheWindow();
  TitleUntitledMessageBoxes();
  HoldWindowInputDuringBoxes();
  CreateQtApplication();
  TakeDisplayLossBack();
  ReachStartStage("dialog-toolkit-started");
  const ScreenGeometry screen = PrimaryScreenGeometry();
  g_uiScale = 1.0f;
  g_sidePanelWidth = 269;

  g_strDataFolder = DataFolderBesideExecutable();
  g_exeFolder = platform::ToWxString(platform::executable_folder());
  g_dataFolder = platform::ToWxString(g_strDataFolder);

  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxICOHandler);
  // The program draws into a window: its engine gets a display.
  RenderWindow::UseDisplay(true);
  g_pRenderController = new RenderController();
  g_pShowBusyCursor = &ShowBusyCursor;
  ConnectCurveHandOver();
  CreateAdjustmentSliders();

  // The screen in its own pixels; the window toolkit counts in the desktop's units.
  const int scale = DesktopScale();
  const wxSize screen_default =
      screen.width > 0 && screen.height > 0 ? wxSize(screen.width / scale, screen.height / scale) : wxSize(1000, 596);
  std::string preferences_warning;
  ReadPreferences(*m_pPreferences, m_preferences, screen_default, &preferences_warning);
  // Once: the folder that replaces the stored one is what closing writes back.
  if (!preferences_warning.empty()) platform::show_message_box(preferences_warning, "Warning");
  g_windowSize = wxSize(static_cast<int>(m_preferences.windowSizeX), static_cast<int>(m_preferences.windowSizeY));
  g_windowPos = wxPoint(static_cast<int>(m_preferences.windowPosX), static_cast<int>(m_preferences.windowPosY));
  // Stored by a run at another scale or on a larger screen, it still fits.
  const wxRect placed = PlaceWithinWorkArea(wxRect(g_windowPos, g_windowSize));
  g_windowPos = placed.GetPosition();
  g_windowSize = placed.GetSize();
  g_bWindowMaximized = m_preferences.windowMaximized;
  LoadExportOptionsFrom(m_preferences);
  g_nColorSpace = m_preferences.colorSpace;
  g_demosaicMethod = m_preferences.demosaicMethod;

  g_pMainFrame = new MainFrame(g_windowPos, g_windowSize);
  FollowMainWindowPlacement(g_pMainFrame);
  g_windowSize = g_pMainFrame->GetClientSize();
  StartPage* start_page = new StartPage(g_pViewSplitter);
  g_pStartPage = start_page;
  if (g_commandLineArgument.empty()) {
    // Without a stored folder the user's picture folder is browsed.
    wxString fallback = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Pictures);
    if (!wxFileName::DirExists(fallback)) fallback = wxFileName::GetHomeDir();
    g_picturesPath = ReadPicturesPath(*m_pPreferences, fallback);
    start_page->LoadContent();
  }

  ThumbnailCanvas* strip = new ThumbnailCanvas(g_pOuterSplitter, CanvasAttributes(), "GUICanvas2");
  g_pThumbnailCanvas = strip;
  g_pThumbnailCanvasHandler = strip;
  g_pStripPlace = strip;
  g_pDisplayCanvas = new DisplayCanvas(g_pViewSplitter);
  // The image view shows, and its render thread starts, with the first image.
  g_pDisplayCanvas->Hide();
  g_pSidePanelPlace =
      new GUICanvas(g_pSideSplitter, CanvasAttributes(), -1, wxDefaultPosition, wxDefaultSize, 0, "GUICanvas2");
  FolderPanel* folders = new FolderPanel(g_pSideSplitter);
  g_pFolderPanel = folders;
  g_pFolderPlace = folders;

  const wxSize client = g_pMainFrame->GetClientSize();
  g_pOuterSplitter->SetSashGravity(1.0);
  g_pViewSplitter->SetSashGravity(1.0);
  g_pSideSplitter->SetSashGravity(0.0);
  g_pOuterSplitter->SplitHorizontally(g_pViewSplitter, g_pStripPlace, client.GetHeight() - kStripHeight);
  g_sidePanelSashPos = client.GetWidth() - g_sidePanelWidth;
  g_pViewSplitter->SplitVertically(g_pStartPage, g_pSideSplitter, g_sidePanelSashPos);
  g_pSideSplitter->SplitHorizontally(g_pSidePanelPlace, g_pFolderPlace, 1);
  g_pSidePanelPlace->SetMinSize(wxSize(200, 20));
  g_pSideSplitter->SetMinimumPaneSize(20);
  g_pSideSplitter->SetSashPosition(1);

  // Never larger than the screen (a small one at a large scale).
  g_pMainFrame->SetMinSize(PlaceWithinWorkArea(wxRect(g_windowPos, wxSize(300, 450))).GetSize());
  // Where the desktop publishes no work area, its panels and the window's
  // frame take room of the screen unsaid: a window as large as the screen
  // would stand out of it framed, and opens maximised, which the manager fits
  // to the room it keeps free.
  if (const wxRect area = WorkAreaAt(g_windowPos);
      !DesktopPublishesWorkArea() && (placed.width >= area.width || placed.height >= area.height))
    MaximizeMainWindow();
  g_pMainFrame->Show();
  HoldForTest("main-window-shown");
  g_pRenderController->SetFitCallback(nullptr, &OnFitToWindowRequest);

  if (!g_commandLineArgument.empty()) {
    g_bCommandLineImagePending = true;
    g_commandLinePath = platform::ToWxString(g_commandLineArgument);
    g_picturesPath = wxFileName(g_commandLinePath).GetPath();
  }
  g_bInitialFolderPending = true;
  g_pFolderPanel->SetPath(g_picturesPath);

  g_pStripTimer = new wxTimer(this, kStripTimerId);
  Bind(wxEVT_TIMER, &ConverterApp::OnTick, this, kStripTimerId);
  g_pStripTimer->Start(16);
  // A timer of its own: the strip's tick may itself be waiting in a message
  // box, and a dialog's loop still runs this one.
  m_terminateTimer.SetOwner(this, kTerminateTimerId);
  Bind(wxEVT_TIMER, &ConverterApp::OnTerminateTick, this, kTerminateTimerId);
  m_terminateTimer.Start(50);
  StartIsOver();
  if (std::getenv("HALVEX_TEST_FAIL_TOOLKIT_CHECK") != nullptr) CallAfter(&FailToolkitCheckForTest);
  return true;
}

bool ConverterApp::Initialize(int& argc, wxChar** argv) {
  TakeDisplayLossBeforeTheWindowToolkit();
  bool started = false;
  {
    // A display the toolkit cannot open is said once, below, as its loss.
    wxLogNull quiet;
    started = wxApp::Initialize(argc, argv);
  }
  TakeDisplayLossBack();
  if (!started) {
    EndIfTheServerHasGone();
    const char* display = std::getenv("DISPLAY");
    EndTheStart("Halvex: the window toolkit could not start on the display " +
                std::string(display != nullptr ? display : "") + ".");
  }
  return started;
}

void ConverterApp::OnTerminateTick(wxTimerEvent&) {
  if (!g_bTerminateRequested.exchange(false) || g_pMainFrame == nullptr) return;
  // Until the window manager has put the window on the screen the start goes
  // on: nothing of the photographer's is open, and the close writes nothing.
  if (!MainWindowShown()) EndTheStartAsAsked();
  // The normal close: preferences and a pending sidecar are written, and the
  // process ends from inside whatever dialog loop is running.
  g_bEndAtOnce = true;
  g_pMainFrame->Close(true);
}

void ConverterApp::OnTick(wxTimerEvent&) {
  if (g_bMaximizeRequest) {
    if (!g_bImageOnlyView && g_bWindowMaximized) MaximizeMainWindow();
    g_bMaximizeRequest = false;
  }
  if (g_bSidePanelRefreshRequest.exchange(false) && g_pSidePanelPlace != nullptr) g_pSidePanelPlace->Refresh(false);
  // The folder is listed, its thumbnails made and the picture opened once the
  // window is on the screen: a start that ends before has written nothing.
  if (!MainWindowShown()) return;
  if (g_bInitialFolderPending) {
    g_bInitialFolderPending = false;
    g_pThumbnailCanvas->SetThumbnailFolder(g_picturesPath);
    if (g_bCommandLineImagePending) {
      g_pThumbnailCanvas->SelectThumbnailByPath(wxFileName(g_commandLinePath).GetFullName());
      OpenImage(g_commandLinePath);
      // A file that could not be opened leaves the start page, filled as at
      // a start without a picture; its layout no longer waits for the
      // command-line image.
      if (g_bStartPageShown && g_pStartPage != nullptr) g_pStartPage->LoadContent();
      g_bCommandLineImagePending = false;
    }
  }
  g_pThumbnailCanvas->FollowFolderTree();
}

int ConverterApp::OnExit() { return 0; }

std::string ConverterApp::SavePreferences(wxFrame* frame) {
  m_preferences.picturesPath = g_picturesPath;
  // The window as its manager placed it; before that (no manager took it up,
  // or one has not yet answered a maximise) the stored window stays.
  if (MainWindowPlacedByItsManager()) {
    const wxSize size = frame->GetSize();
    const wxPoint position = frame->GetPosition();
    g_windowSize = size;
    g_windowPos = position;
    m_preferences.windowSizeX = size.GetWidth();
    m_preferences.windowSizeY = size.GetHeight();
    m_preferences.windowPosX = position.x;
    m_preferences.windowPosY = position.y;
    m_preferences.windowMaximized = frame->IsMaximized();
  }
  StoreExportOptionsInto(m_preferences);
  m_preferences.colorSpace = g_nColorSpace;
  m_preferences.demosaicMethod = g_demosaicMethod;
  std::string error;
  if (WritePreferences(*m_pPreferences, m_preferences, &error)) return {};
  std::fprintf(stderr, "Halvex: the preferences were not saved: %s\n", error.c_str());
  return std::string(kPreferencesWriteWarning) + "\n" + error;
}

int RunConverterApp(int argc, char** argv, const std::string& image) {
  // The name's bytes as given; the toolkit's strings take it once the
  // toolkit has started.
  if (!image.empty()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(image, error);
    g_commandLineArgument = (error ? std::filesystem::path(image) : absolute).lexically_normal();
  }
  // Every path the program uses is absolute from here on: the folder it was
  // started in (perhaps on a card or a network disk) is not kept busy.
  [[maybe_unused]] const int left = chdir("/");
  return wxEntry(argc, argv);
}

}  // namespace halvex
