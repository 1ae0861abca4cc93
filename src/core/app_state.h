// Process-wide state of the application: the windows and the engine objects
// made once at start-up, the paths, the window layout and modes, the
// interaction state, and the GUI update event with which any thread asks the
// side panel or the thumbnail strip to refresh.
//
// Everything is written on the main thread unless its comment says otherwise.
// Flags that another thread reads or writes are std::atomic: writers store
// with release order, readers load with acquire order.
#pragma once

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

class wxEvtHandler;
class wxTimer;
class wxWindow;
class QApplication;

namespace halvex {

class ConverterApp;
class RenderController;
class RenderWindow;
class MainFrame;
class StartPage;
class FixedSplitter;
class DisplayCanvas;
class GUICanvas;
class ThumbnailCanvas;
class FolderPanel;
class GLParameterSlider;
class GLHueSlider;
class GLPanel;

// Objects and windows, made once by start-up or the main frame and kept until
// the process ends (the start page excepted: null once the first image opened).
extern ConverterApp* g_pApp;
extern RenderController* g_pRenderController;
extern MainFrame* g_pMainFrame;
extern DisplayCanvas* g_pDisplayCanvas;
extern GUICanvas* g_pGUICanvas;
extern ThumbnailCanvas* g_pThumbnailCanvas;
extern FolderPanel* g_pFolderPanel;
extern StartPage* g_pStartPage;
extern FixedSplitter* g_pOuterSplitter;
extern FixedSplitter* g_pViewSplitter;
extern FixedSplitter* g_pSideSplitter;
// Destinations of the GUI update event (the side panel's and the strip's).
extern wxEvtHandler* g_pGuiCanvasHandler;
extern wxEvtHandler* g_pThumbnailCanvasHandler;
extern QApplication* g_pQtApplication;
extern wxTimer* g_pStripTimer;
// The engine belongs to the render thread, which the image view's first paint
// starts; closing joins it before the process ends.
extern RenderWindow* g_pRenderWindow;
extern std::thread g_renderThread;
// The page of the adjustments tab; the shell points it at its panel object.
extern GLPanel* g_pAdjustmentsPage;

// The adjustment sliders.
extern GLParameterSlider* g_pBrightnessSlider;
extern GLParameterSlider* g_pContrastSlider;
extern GLParameterSlider* g_pRecoverySlider;
extern GLParameterSlider* g_pBlacksSlider;
extern GLParameterSlider* g_pFillLightSlider;
extern GLParameterSlider* g_pSharpenSlider;
extern GLParameterSlider* g_pTemperatureSlider;
extern GLParameterSlider* g_pTintSlider;
extern GLHueSlider* g_pHueSlider;
extern GLParameterSlider* g_pSaturationSlider;
extern GLParameterSlider* g_pVibranceSlider;
inline constexpr int kBandSliderCount = 16;
extern GLParameterSlider* g_pHueBandSliders[kBandSliderCount];
extern GLParameterSlider* g_pSaturationBandSliders[kBandSliderCount];
extern GLParameterSlider* g_pLuminanceBandSliders[kBandSliderCount];
extern GLParameterSlider* g_pSplitBalanceSlider;
extern GLParameterSlider* g_pSplitSaturation1Slider;
extern GLParameterSlider* g_pSplitSaturation2Slider;
extern GLHueSlider* g_pSplitHue1Slider;
extern GLHueSlider* g_pSplitHue2Slider;
extern GLParameterSlider* g_pCARGSlider;
extern GLParameterSlider* g_pCAGBSlider;
extern GLParameterSlider* g_pNoiseLuminanceSlider;
extern GLParameterSlider* g_pNoiseChrominanceSlider;
extern GLParameterSlider* g_pHighlightsSlider;
extern GLParameterSlider* g_pMidtonesSlider;
extern GLParameterSlider* g_pShadowsSlider;

// Paths and lists. The data folder is g_strDataFolder (core/app_globals.h).
extern wxString g_exeFolder;
extern wxString g_picturesPath;
extern wxString g_commandLinePath;
extern wxFileName g_currentImageFile;
extern std::vector<wxString> g_rawExtensions;

// Window layout and modes.
extern wxSize g_windowSize;  // 1000 x 596 until the preferences are read
extern wxPoint g_windowPos;
extern bool g_bWindowMaximized;
extern int g_sidePanelWidth;  // 269
extern int g_sidePanelSashPos;
extern float g_uiScale;  // 1.0
extern bool g_bFullScreen;
extern bool g_bImageOnlyView;
extern int g_savedStripSashPos;
extern bool g_bStartPageShown;  // true
// Cleared by the periodic timer's thread.
extern std::atomic<bool> g_bMaximizeRequest;  // true
extern std::atomic<bool> g_bSidePanelRefreshRequest;
extern bool g_bCommandLineImagePending;
extern bool g_bInitialFolderPending;
extern bool g_bCloseDone;

// Interaction state.
// 0 white-balance picker, 1 hand, 2 crop, 3 rotate; read by the engine.
extern std::atomic<int> g_iToolMode;
// A crop edge or the whole rectangle was grabbed; the engine clears them.
extern std::atomic<bool> g_bDragCropLeft;
extern std::atomic<bool> g_bDragCropRight;
extern std::atomic<bool> g_bDragCropTop;
extern std::atomic<bool> g_bDragCropBottom;
extern std::atomic<bool> g_bDragCropMove;
extern bool g_bAltDown;
extern bool g_bControlDown;
extern std::atomic<bool> g_bFitMode;  // true
extern wxWindow* g_pHoveredCanvas;
extern bool g_bSettingsCopied;
extern std::atomic<int> g_bShowDiagnostics;  // 0 or 1
extern std::atomic<bool> g_bHoldPreview;

// Engine handshakes. Set once when the program closes; every worker loop ends.
extern std::atomic<bool> g_bApplicationClosing;
// The image file the main window opened for the load it asked for, and the
// path it opened; the load pipeline of that path takes the file and closes
// it. Both only under g_imageFileLock, which nothing takes twice on one
// thread. The path stays when the file is taken (a reload of the same image
// reads it by its path again).
extern FILE* g_pOpeningImageFile;
extern std::filesystem::path g_openingImagePath;
extern std::mutex g_imageFileLock;

// The window hands over the file it opened for `path`. A file an earlier
// choice opened and its load has not taken is closed: that load is given up.
void HandOverOpeningImageFile(FILE* file, const std::filesystem::path& path);

// What the load of an image finds of the window's file.
enum class OpeningImageFile {
  kTaken,       // the window's file of this image: the caller reads and closes it
  kByPath,      // none handed over for it (headless, or taken by an earlier run): open the path
  kSuperseded,  // the window has chosen another image since: end the load quietly
};
OpeningImageFile TakeOpeningImageFile(const std::filesystem::path& path, FILE** file);

// The GUI update event: a thread event of this type, identifier 0, with the
// integer payload in its int. Bind handlers with wxThreadEvent&.
wxDECLARE_EVENT(g_guiUpdateEventType, wxThreadEvent);

// The payloads. The side panel flips the crop ratio's orientation for
// kGuiUpdateCropFlipped and reloads its controls for every other value; the
// strip ignores the payload and repaints.
inline constexpr int kGuiUpdateRefresh = 0;       // new histogram, tool mode, thumbnails
inline constexpr int kGuiUpdateDragEnded = 1;     // a drag in the image view ended
inline constexpr int kGuiUpdateCropFlipped = 2;   // crop width and height were swapped
inline constexpr int kGuiUpdatePixelReadout = 5;  // a pixel read-out is ready

// Queues a GUI update event with the given payload to the handler; returns at
// once from any thread. The handler runs it on the main thread, in posting
// order. Does nothing when the handler is null (a canvas not made yet).
void PostGuiUpdate(wxEvtHandler* handler, int payload);

}  // namespace halvex
