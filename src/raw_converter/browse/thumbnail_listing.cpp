/*
 * Lists a folder's raw files, merges later listings into such a list and chooses the entry whose
 * thumbnail comes next. FirstVisibleEntry turns a scroll offset into the kind of index
 * ChooseNextThumbnail starts from. The functions share no state.
 */
#include "raw_converter/browse/thumbnail_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/text.h"

namespace halvex {

std::vector<std::string> ListRawFiles(const std::string& folder, const std::vector<std::string>& extensions,
                                      int* error) {
  std::vector<std::string> files;
  if (error) *error = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    if (error) *error = errno;
    return files;
  }
  // Names are examined relative to the open folder, so a rename of it meanwhile does no harm.
  // closedir also closes this descriptor.
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden files, "." and ".."
    struct stat st;
    // Links to files count as files; folders and devices do not.
    if (fstatat(dir_fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back(name);
  }
  closedir(dir);

  // Each extension in list order; a name can match only one extension, so
  // the listing holds no duplicates.
  std::vector<std::string> names;
  for (const std::string& extension : extensions)
    for (const std::string& name : files)
      if (platform::has_extension(name, extension)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

int MergeNewNames(std::vector<std::string>& names, const std::vector<std::string>& listing) {
  int added = 0;
  for (const std::string& name : listing) {
    // A linear search, because names appended so far are not yet in order; it also skips repeats
    // within the listing.
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    ++added;
  }
  if (added) std::sort(names.begin(), names.end());
  return added;
}

int ChooseNextThumbnail(const std::vector<bool>& has_thumbnail, uint32_t first_visible) {
  const uint64_t count = has_thumbnail.size();
  // Keeps first_visible + 20 from wrapping in 32 bits; too near the limit, only the full scan
  // runs.
  if (uint64_t(first_visible) + 20 <= std::numeric_limits<uint32_t>::max()) {
    for (uint32_t i = first_visible; i < first_visible + 20; ++i)
      if (i < count && !has_thumbnail[i]) return int(i);
  }
  for (uint64_t i = 0; i < count; ++i)
    if (!has_thumbnail[i]) return int(i);
  return -1;
}

uint32_t FirstVisibleEntry(float scroll_offset, float strip_scale, float item_size) {
  // Scale 0.5 and size 200 give 100, so an offset of 250 yields entry 2.
  const double distance = double(strip_scale) * item_size;
  // Written as negations so that NaN also gives 0.
  if (!(distance > 0) || !(scroll_offset > 0)) return 0;
  const double first = std::trunc(double(scroll_offset) / distance);
  // Capped first, since converting a double beyond the uint32_t range is undefined.
  return first >= double(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max() : uint32_t(first);
}

}  // namespace halvex
