/*
 * Defines the globals of the strip; the stop flag starts false.
 */
#include "raw_converter/browse/strip_state.h"

namespace halvex {

wxString g_stripFolder;
std::mutex g_stripFolderLock;
std::atomic<bool> g_bStopThumbnailLoader{false};

}  // namespace halvex
