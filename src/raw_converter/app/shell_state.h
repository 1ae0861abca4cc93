// The main window's own constants and the few values the shared application
// state (raw_converter/app_state.h) does not hold.
#pragma once

#include <atomic>
#include <cstddef>

#include <wx/string.h>

class wxWindow;

namespace halvex {

inline constexpr const char* kProductTitle = "Quillan Halvex 2.28";
inline constexpr const char* kProductName = "Quillan Halvex";
// The longest run of characters without a blank in a line of a message box:
// a long file name is broken there, so the box stays narrower than the screen.
inline constexpr size_t kMessageLineCharacters = 64;
// Height of the thumbnail strip below the image area.
inline constexpr int kStripHeight = 151;

// The places of the strip, the side panel and the folder panel in the
// splitters; empty panels until those are built.
extern wxWindow* g_pStripPlace;
extern wxWindow* g_pSidePanelPlace;
extern wxWindow* g_pFolderPlace;

// The data folder as the toolkit's string (the same folder as g_strDataFolder).
extern wxString g_dataFolder;
// Set from the signal handler; the GUI thread closes the frame on its next tick.
extern std::atomic<bool> g_bTerminateRequested;
// A terminate signal ends the program at once: a close then waits for no save.
extern std::atomic<bool> g_bEndAtOnce;

}  // namespace halvex
