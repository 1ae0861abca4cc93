#include "platform/folder_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <set>
#include <string>
#include <utility>

#include "platform/text.h"

namespace halvex::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One search: its bounds, and what it has read so far.
class Search {
 public:
  Search(const SearchedEntry& wanted, const FolderSearchBounds& bounds, const std::atomic<bool>* stop,
         FolderSearchCost* cost)
      : m_wanted(wanted), m_bounds(bounds), m_stop(stop), m_cost(cost), m_ends(Clock::now() + bounds.time) {}

  // The entry, looked for in `top` and every folder below it but those
  // already read (`passed`, by number); empty when not there, or when the
  // search must end.
  std::filesystem::path Below(const std::filesystem::path& top, const std::set<ino_t>& passed) {
    std::deque<std::filesystem::path> waiting = {top};
    while (!waiting.empty()) {
      if (Ended(m_cost->folders >= m_bounds.folders)) return {};
      const std::filesystem::path folder = std::move(waiting.front());
      waiting.pop_front();
      if (std::filesystem::path found = ReadFolder(folder, passed, &waiting); !found.empty()) return found;
    }
    return {};
  }

  // A bound reached (`over`, or the entries' bound), or the caller stopped
  // it; the time and the stop are looked at for each folder and every few
  // thousand entries.
  bool Ended(bool over, bool look_at_clock = true) {
    if (!m_cost->cut_short)
      m_cost->cut_short = over || m_cost->entries >= m_bounds.entries ||
                          (look_at_clock && ((m_stop != nullptr && m_stop->load()) || Clock::now() >= m_ends));
    return m_cost->cut_short;
  }
  bool CutShort() const { return m_cost->cut_short; }

 private:
  // Reads one folder of the disk: the entry that is the one looked for,
  // else its folders are put in line.
  std::filesystem::path ReadFolder(const std::filesystem::path& folder, const std::set<ino_t>& passed,
                                   std::deque<std::filesystem::path>* waiting) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    // Another disk mounted here is not searched.
    if (::fstat(fd, &st) != 0 || st.st_dev != m_wanted.device) {
      ::close(fd);
      return {};
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return {};
    }
    ++m_cost->folders;
    std::filesystem::path found;
    while (const dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      // A folder of a million entries is cut as short as a million folders.
      if (Ended(false, m_cost->entries % 4096 == 0)) break;
      ++m_cost->entries;
      const bool unknown = entry->d_type == DT_UNKNOWN;
      const bool maybeFolder = unknown || entry->d_type == DT_DIR;
      const bool candidate =
          entry->d_ino == m_wanted.inode && (m_wanted.folder ? maybeFolder : unknown || entry->d_type == DT_REG);
      const bool goInto = maybeFolder && name[0] != '.' && passed.count(entry->d_ino) == 0;
      if (!candidate && !goInto) continue;
      if (unknown || candidate) {
        struct stat at {};
        if (::fstatat(::dirfd(dir), name, &at, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (candidate && at.st_dev == m_wanted.device && at.st_ino == m_wanted.inode &&
            (m_wanted.folder ? S_ISDIR(at.st_mode) : S_ISREG(at.st_mode)) &&
            (!m_wanted.accept || m_wanted.accept(folder / name))) {
          found = folder / name;
          break;
        }
        if (!S_ISDIR(at.st_mode)) continue;
      }
      if (goInto) waiting->push_back(folder / name);
    }
    ::closedir(dir);
    return found;
  }

  const SearchedEntry& m_wanted;
  const FolderSearchBounds m_bounds;
  const std::atomic<bool>* m_stop;
  FolderSearchCost* m_cost;
  const Clock::time_point m_ends;
};

}  // namespace

std::vector<std::filesystem::path> FoldersAboveOnItsDisk(const std::filesystem::path& folder, dev_t device,
                                                         const std::filesystem::path& home) {
  std::vector<std::filesystem::path> above;
  const std::filesystem::path top = without_trailing_slash(home.lexically_normal().native());
  std::filesystem::path inner = without_trailing_slash(folder.lexically_normal().native());
  for (std::filesystem::path place = inner.parent_path(); !place.empty() && place != inner;
       inner = place, place = place.parent_path()) {
    // The system's top holds the system's own folders and other disks.
    if (place == place.root_path()) break;
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // moved along, or gone
    // Past its disk's top folder.
    if (st.st_dev != device) break;
    above.push_back(place);
    if (place == top) break;
  }
  return above;
}

std::filesystem::path FindMovedEntry(const std::filesystem::path& was, const SearchedEntry& wanted,
                                     const std::filesystem::path& home, const FolderSearchBounds& bounds,
                                     const std::atomic<bool>* stop, FolderSearchCost* cost) {
  FolderSearchCost spent;
  Search search(wanted, bounds, stop, cost != nullptr ? cost : &spent);
  // Each folder above is searched without the one below it, read already.
  std::set<ino_t> passed;
  for (const std::filesystem::path& place : FoldersAboveOnItsDisk(was, wanted.device, home)) {
    if (std::filesystem::path found = search.Below(place, passed); !found.empty()) return found;
    if (search.CutShort()) return {};
    struct stat st {};
    if (::stat(place.c_str(), &st) == 0) passed.insert(st.st_ino);
  }
  return {};
}

std::filesystem::path FindMovedFolder(const std::filesystem::path& was, dev_t device, ino_t inode,
                                      const std::filesystem::path& home, const FolderSearchBounds& bounds,
                                      const std::atomic<bool>* stop, FolderSearchCost* cost) {
  return FindMovedEntry(was, {device, inode, true, {}}, home, bounds, stop, cost);
}

}  // namespace halvex::platform
