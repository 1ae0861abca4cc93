/*
 * Gives the application's shared state its storage and its values before start-up code has run.
 * Window, engine and slider pointers begin null, so code that can run before they are filled has
 * to test them. The flags and sizes describe a windowed start with the start page showing. Two
 * request flags are atomic because another thread also writes them.
 */
#include "raw_converter/state/app_state.h"

namespace halvex {

ConverterApp* g_pApp = nullptr;
RenderController* g_pRenderController = nullptr;
MainFrame* g_pMainFrame = nullptr;
DisplayCanvas* g_pDisplayCanvas = nullptr;
GUICanvas* g_pGUICanvas = nullptr;
ThumbnailCanvas* g_pThumbnailCanvas = nullptr;
FolderPanel* g_pFolderPanel = nullptr;
StartPage* g_pStartPage = nullptr;
FixedSplitter* g_pOuterSplitter = nullptr;
FixedSplitter* g_pViewSplitter = nullptr;
FixedSplitter* g_pSideSplitter = nullptr;
QApplication* g_pQtApplication = nullptr;
wxTimer* g_pStripTimer = nullptr;
RenderWindow* g_pRenderWindow = nullptr;
// Holds no thread until one is moved in; a std::thread still joinable when destroyed at exit would
// terminate the process.
std::thread g_renderThread;
GLPanel* g_pAdjustmentsPage = nullptr;

// The empty braces null every entry, so a row that gets no slider stays null.
GLParameterSlider* g_pAdjustmentSliders[kAdjustmentCount] = {};
GLParameterSlider* g_pTemperatureSlider = nullptr;
GLParameterSlider* g_pHueBandSliders[kBandSliderCount] = {};
GLParameterSlider* g_pSaturationBandSliders[kBandSliderCount] = {};
GLParameterSlider* g_pLuminanceBandSliders[kBandSliderCount] = {};
GLParameterSlider* g_pHighlightsSlider = nullptr;
GLParameterSlider* g_pMidtonesSlider = nullptr;
GLParameterSlider* g_pShadowsSlider = nullptr;

wxString g_exeFolder;
wxString g_picturesPath;
wxString g_commandLinePath;
wxFileName g_currentImageFile;

wxSize g_windowSize(1000, 596);
wxPoint g_windowPos(0, 0);
bool g_bWindowMaximized = false;
int g_sidePanelWidth = 269;
int g_sidePanelSashPos = 0;
bool g_bFullScreen = false;
bool g_bImageOnlyView = false;
bool g_bStartPageShown = true;
std::atomic<bool> g_bMaximizeRequest{true};
std::atomic<bool> g_bSidePanelRefreshRequest{false};
bool g_bCommandLineImagePending = false;
bool g_bInitialFolderPending = false;
bool g_bCloseDone = false;

bool g_bAltDown = false;
bool g_bControlDown = false;
wxWindow* g_pHoveredCanvas = nullptr;
bool g_bSettingsCopied = false;

}  // namespace halvex
