/*
 * Gives the main window's shared state its storage; the place pointers start null, both flags
 * false.
 */
#include "raw_converter/app/shell_state.h"

namespace halvex {

wxWindow* g_pStripPlace = nullptr;
wxWindow* g_pSidePanelPlace = nullptr;
wxWindow* g_pFolderPlace = nullptr;
wxString g_dataFolder;
std::atomic<bool> g_bTerminateRequested{false};
std::atomic<bool> g_bEndAtOnce{false};

}  // namespace halvex
