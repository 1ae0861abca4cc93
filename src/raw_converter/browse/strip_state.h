// State the thumbnail strip shares with its loader thread and with the
// folder tree's rename.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <mutex>

namespace halvex {

// The folder the thumbnail loader reads from; written under g_stripFolderLock.
extern wxString g_stripFolder;
// Held while the strip's folder is switched, while one thumbnail is loaded,
// and by a folder rename in the tree, so that no rename happens during a load.
// Lock order: the strip's entry lock, then this, then the thumbnail pixels.
extern std::mutex g_stripFolderLock;
// Asks the thumbnail loader thread to return.
extern std::atomic<bool> g_bStopThumbnailLoader;

}  // namespace halvex
