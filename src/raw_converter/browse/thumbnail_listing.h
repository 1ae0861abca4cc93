// Which files the thumbnail strip lists, in which order, and which entry the
// loader thread makes a thumbnail for next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// The names (with extension, without folder) of the plain, non-hidden files
// of the folder whose extension is one of the list's, sorted by exact byte
// comparison (upper-case names first). A folder that cannot be read lists
// nothing, and *error (when given) says why (errno; 0 when it was read).
std::vector<std::string> ListRawFiles(const std::string& folder, const std::vector<std::string>& extensions,
                                      int* error = nullptr);

// Adds to the sorted list every name of the listing it does not hold yet and
// sorts again; returns how many were added. Nothing is removed.
int MergeNewNames(std::vector<std::string>& names, const std::vector<std::string>& listing);

// The loader's next entry: among the twenty entries from the first visible
// one, the first without a thumbnail; else the lowest entry without one in the
// whole list; -1 when every entry has one. has_thumbnail[i] tells entry i.
int ChooseNextThumbnail(const std::vector<bool>& has_thumbnail, uint32_t first_visible);

// Index of the first visible entry for a scroll offset: the offset divided by
// the scaled entry distance, truncated toward zero (0 for a zero distance).
uint32_t FirstVisibleEntry(float scroll_offset, float strip_scale, float item_size);

}  // namespace halvex
