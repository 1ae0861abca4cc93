// The application's own state: its windows and the engine objects made once
// at start-up, the paths, the window layout and modes, and the interaction
// state that only the windows read. What the engine or the controls also read
// stays in core/app_state.h.
//
// Everything is written on the main thread unless its comment says otherwise.
#pragma once

#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <atomic>
#include <thread>

#include "rawconverterlib/colour/adjustments.h"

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
extern QApplication* g_pQtApplication;
extern wxTimer* g_pStripTimer;
// The engine belongs to the render thread, which the image view's first paint
// starts; closing joins it before the process ends.
extern RenderWindow* g_pRenderWindow;
extern std::thread g_renderThread;
// The page of the adjustments tab; the shell points it at its panel object.
extern GLPanel* g_pAdjustmentsPage;

// The sliders of the adjustments' rows, by row (null for a row without one;
// a hue row's is a GLHueSlider), and the other adjustment sliders.
extern GLParameterSlider* g_pAdjustmentSliders[kAdjustmentCount];
inline GLParameterSlider*& SliderOf(Adjustment id) { return g_pAdjustmentSliders[int(id)]; }
extern GLParameterSlider* g_pTemperatureSlider;
inline constexpr int kBandSliderCount = 16;
extern GLParameterSlider* g_pHueBandSliders[kBandSliderCount];
extern GLParameterSlider* g_pSaturationBandSliders[kBandSliderCount];
extern GLParameterSlider* g_pLuminanceBandSliders[kBandSliderCount];
extern GLParameterSlider* g_pHighlightsSlider;
extern GLParameterSlider* g_pMidtonesSlider;
extern GLParameterSlider* g_pShadowsSlider;

// Paths and lists. The data folder is g_strDataFolder (core/app_globals.h).
extern wxString g_exeFolder;
extern wxString g_picturesPath;
extern wxString g_commandLinePath;
extern wxFileName g_currentImageFile;

// Window layout and modes.
extern wxSize g_windowSize;  // 1000 x 596 until the preferences are read
extern wxPoint g_windowPos;
extern bool g_bWindowMaximized;
extern int g_sidePanelWidth;  // 269
extern int g_sidePanelSashPos;
extern bool g_bFullScreen;
extern bool g_bImageOnlyView;
extern bool g_bStartPageShown;  // true
// Cleared by the periodic timer's thread.
extern std::atomic<bool> g_bMaximizeRequest;  // true
extern std::atomic<bool> g_bSidePanelRefreshRequest;
extern bool g_bCommandLineImagePending;
extern bool g_bInitialFolderPending;
extern bool g_bCloseDone;

// Interaction state.
extern bool g_bAltDown;
extern bool g_bControlDown;
extern wxWindow* g_pHoveredCanvas;
extern bool g_bSettingsCopied;

}  // namespace halvex
