#include "raw_converter/strip/dir_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/test_hold.h"
#include "platform/file_identity.h"
#include "platform/folder_search.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "raw_converter/browse/thumbnail_listing.h"

namespace halvex {

DirWatcher* g_pDirWatcher = nullptr;

namespace {

// What a change of the folder's files shows as: created, deleted, renamed in
// or out, written (also while being copied in), closed after writing, and
// attributes such as the time or the permissions.
constexpr uint32_t kContentEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// How often settling files are looked at while any are.
constexpr int kTickMilliseconds = 100;

std::string ParentOf(const std::string& folder) {
  const std::string path = platform::without_trailing_slash(folder);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder of that identity among the parent's folders; empty when none is.
std::string FindBeside(const std::string& parent, dev_t device, ino_t inode) {
  DIR* dir = parent.empty() ? nullptr : opendir(parent.c_str());
  if (!dir) return {};
  std::string found;
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device &&
        st.st_ino == inode) {
      found = platform::with_trailing_slash(parent) + name;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool IsFolderOf(const std::string& path, dev_t device, ino_t inode) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

// A name the strip lists (platform::raw_extensions, not hidden).
bool IsStripName(const std::string& name) {
  return !name.empty() && name[0] != '.' && platform::has_raw_extension(name, platform::raw_extensions());
}

}  // namespace

// What the search and its owner share: the search publishes its answer
// here and never waits for the owner.
struct MovedSearch::Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  // Written before `done`, read after it.
  std::filesystem::path found;
  platform::FolderSearchCost cost;
};

MovedSearch::MovedSearch(Find find, const char* hold, std::function<void()> ended)
    : QObject(nullptr), m_shared(std::make_shared<Shared>()), m_ended(std::move(ended)) {
  std::thread([shared = m_shared, find = std::move(find), hold] {
    HoldForTest(hold);
    shared->found = find(kBounds, &shared->stop, &shared->cost);
    shared->done.store(true, std::memory_order_release);
  }).detach();
  if (!m_ended) return;
  m_poll.setInterval(kTickMilliseconds);
  QObject::connect(&m_poll, &QTimer::timeout, this, [this] {
    if (!Ended()) return;
    m_poll.stop();
    m_ended();
  });
  m_poll.start();
}

MovedSearch::~MovedSearch() { m_shared->stop = true; }

bool MovedSearch::Ended() const { return m_shared->done.load(std::memory_order_acquire); }

const std::filesystem::path& MovedSearch::Found() const { return m_shared->found; }

const platform::FolderSearchCost& MovedSearch::Cost() const { return m_shared->cost; }

std::string DirWatcher::WatchErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "the system's limit of watched folders is reached (fs.inotify.max_user_watches)";
    case EMFILE:
      return "the system's limit of folder watchers is reached (fs.inotify.max_user_instances)";
    case ENOMEM:
      return "the system is out of memory for folder watches";
    default:
      return std::strerror(error);
  }
}

DirWatcher::DirWatcher(const std::string& folder, FolderChanged changed, FolderGone gone, int move_settle_ms)
    : QObject(nullptr),
      m_folder(platform::without_trailing_slash(folder)),
      m_changed(std::move(changed)),
      m_gone(std::move(gone)),
      m_moveSettleMilliseconds(move_settle_ms) {
  m_tick.setInterval(kTickMilliseconds);
  QObject::connect(&m_tick, &QTimer::timeout, this, [this] { Tick(); });
  struct stat st;
  if (stat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    m_watchError = errno != 0 ? errno : ENOTDIR;
    return;
  }
  m_device = st.st_dev;
  m_inode = st.st_ino;
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) {
    m_watchError = errno;
    return;
  }
  if (!AddWatch()) {
    Stop();
    return;
  }
  m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { ReadEvents(); });
}

DirWatcher::~DirWatcher() { Stop(); }

bool DirWatcher::AddWatch() {
  // Only the folder itself: changes in its subfolders are not the strip's.
  m_watch = inotify_add_watch(m_fd, m_folder.c_str(), kContentEvents | kSelfEvents | IN_ONLYDIR);
  m_watchError = m_watch < 0 ? errno : 0;
  if (m_watch >= 0) WatchFoldersAbove();
  return m_watch >= 0;
}

void DirWatcher::WatchFoldersAbove() {
  // A watch holds nothing open: no disk is kept from being unmounted. One
  // that cannot be had (the system's limit, a folder that may not be read)
  // leaves that folder's rename unseen, nothing more.
  std::set<int> watches;
  for (std::string above = ParentOf(m_folder); !above.empty(); above = ParentOf(above)) {
    const int watch = inotify_add_watch(m_fd, above.c_str(), IN_MOVE_SELF | IN_ONLYDIR);
    if (watch >= 0 && watch != m_watch) watches.insert(watch);
    if (above == "/") break;
  }
  // A folder above that moved is watched at its new place by the same watch.
  for (const int old : m_aboveWatches)
    if (watches.count(old) == 0) inotify_rm_watch(m_fd, old);
  m_aboveWatches = std::move(watches);
}

void DirWatcher::Stop() {
  LetGoOfSearch();
  m_tick.stop();
  if (m_notifier) m_notifier->setEnabled(false);
  m_notifier.reset();
  if (m_fd >= 0) ::close(m_fd);  // closing drops the watch too
  m_fd = -1;
  m_watch = -1;
  m_aboveWatches.clear();
}

bool DirWatcher::Follows(const std::string& folder) const {
  return m_fd >= 0 && platform::without_trailing_slash(folder) == m_folder;
}

bool DirWatcher::IsAt(const std::string& path) const {
  return m_fd >= 0 && IsFolderOf(platform::without_trailing_slash(path), m_device, m_inode);
}

void DirWatcher::LookAgain() {
  if (m_fd < 0) return;
  m_placeUnsure = true;
  m_reportPlace = true;
  m_placeEventAt = Clock::now();
  m_overflow = true;
  m_overflowAt = m_placeEventAt;
  if (!m_tick.isActive()) m_tick.start();
}

bool DirWatcher::PlaceUnknown() {
  ReadEvents();
  return m_fd >= 0 && (m_search != nullptr || m_placeUnsure);
}

std::set<std::string> DirWatcher::Unsettled() const {
  std::set<std::string> names;
  for (const auto& [name, settling] : m_settling) names.insert(name);
  return names;
}

DirWatcher::Stamp DirWatcher::StampOf(const std::string& name) const {
  struct stat st;
  if (stat((m_folder + "/" + name).c_str(), &st) != 0) return {};
  return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void DirWatcher::ReadEvents() {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  const Clock::time_point now = Clock::now();
  while (m_fd >= 0) {
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      // The folder itself moved, deleted or unmounted: where it is now is
      // looked for once it has come to rest. A watch follows its folder
      // wherever it is renamed to, so its files' events go on meanwhile.
      if ((event->mask & (kSelfEvents | IN_IGNORED)) && event->wd == m_watch && m_watch >= 0) {
        m_placeUnsure = true;
        m_placeEventAt = now;
        if (event->mask & IN_UNMOUNT) m_unmounted = true;
        // The watch ends with the folder itself.
        if (event->mask & IN_IGNORED) m_watch = -1;
      }
      if ((event->mask & IN_MOVE_SELF) && m_aboveWatches.count(event->wd) != 0) {
        m_placeUnsure = true;
        m_placeEventAt = now;
      }
      if (event->mask & IN_Q_OVERFLOW) {
        m_overflow = true;
        m_overflowAt = now;
      }
      // A subfolder's own events (made, removed) are not the strip's either.
      if ((event->mask & kContentEvents) && !(event->mask & IN_ISDIR) && event->len > 0 && event->wd == m_watch) {
        const std::string name(event->name, strnlen(event->name, event->len));
        if (IsStripName(name)) FileChanged(name, now);
      }
    }
  }
  if (m_overflow) {
    // Every file of the folder may have changed: each settles on its own.
    for (const std::string& name : ListRawFiles(m_folder, platform::raw_extensions())) FileChanged(name, now);
  }
  if ((m_placeUnsure || m_overflow || !m_settling.empty()) && !m_tick.isActive()) m_tick.start();
}

void DirWatcher::FileChanged(const std::string& name, Clock::time_point now) {
  Settling& settling = m_settling[name];
  settling.stamp = StampOf(name);
  settling.changed_at = now;
}

void DirWatcher::Tick() {
  const Clock::time_point now = Clock::now();
  // Nothing is reported for the folder's files until it is known where the
  // folder is: listed at a place it has left, it would show empty.
  if (m_search) {
    if (!m_search->Ended()) return;
    SearchEnded();
    if (m_fd < 0 || m_search || m_placeUnsure) return;
  }
  if (m_placeUnsure) {
    if (now - m_placeEventAt < std::chrono::milliseconds(m_moveSettleMilliseconds)) return;
    ResolvePlace();
    if (m_fd < 0 || m_search) return;  // gone and said so, or looked for
  }
  bool settled = false;
  for (auto it = m_settling.begin(); it != m_settling.end();) {
    const Stamp stamp = StampOf(it->first);
    if (!(stamp == it->second.stamp)) {
      it->second.stamp = stamp;
      it->second.changed_at = now;
    }
    if (now - it->second.changed_at >= std::chrono::milliseconds(kSettleMilliseconds)) {
      it = m_settling.erase(it);
      settled = true;
    } else {
      ++it;
    }
  }
  if (m_overflow && now - m_overflowAt >= std::chrono::milliseconds(kSettleMilliseconds)) {
    m_overflow = false;
    settled = true;
  }
  if (m_settling.empty() && !m_overflow) m_tick.stop();
  if (settled && m_changed) m_changed(m_folder);
}

void DirWatcher::ResolvePlace() {
  m_placeUnsure = false;
  if (m_unmounted) {
    Gone();
    return;
  }
  if (m_watch < 0) {
    Lost();
    return;
  }
  // The folder of the watch, by its identity, wherever it is now: still (or
  // back) at its place, renamed beside it, or at its new place where a
  // folder above it was renamed or moved.
  std::string now_at;
  if (IsFolderOf(m_folder, m_device, m_inode)) now_at = m_folder;
  else now_at = FindBeside(ParentOf(m_folder), m_device, m_inode);
  if (now_at.empty())
    for (const std::filesystem::path& place : platform::FoldersAlongOldPath(ParentOf(m_folder)))
      if (!(now_at = FindBeside(place.native(), m_device, m_inode)).empty()) break;
  if (!now_at.empty()) Settle(now_at);
  else StartSearch();  // moved farther, below a folder above it
}

void DirWatcher::StartSearch() {
  LetGoOfSearch();
  const std::string was = m_folder;
  const dev_t device = m_device;
  const ino_t inode = m_inode;
  const std::string home = platform::GetUserFolder(platform::UserFolder::home);
  m_search = std::make_unique<MovedSearch>(
      [was, device, inode, home](const platform::FolderSearchBounds& bounds, const std::atomic<bool>* stop,
                                 platform::FolderSearchCost* cost) {
        return platform::FindMovedFolder(was, device, inode, home, bounds, stop, cost);
      },
      "folder-search");
  if (!m_tick.isActive()) m_tick.start();
}

void DirWatcher::LetGoOfSearch() { m_search.reset(); }

void DirWatcher::SearchEnded() {
  const std::string found = m_search->Found().native();
  m_search.reset();
  // Moved on meanwhile (events not yet handled are read first): looked for
  // again once it rests.
  ReadEvents();
  if (!m_placeUnsure && !found.empty() && !IsFolderOf(found, m_device, m_inode)) {
    m_placeUnsure = true;
    m_placeEventAt = Clock::now();
  }
  if (m_placeUnsure) return;
  if (!found.empty()) Settle(found);
  else Lost();
}

void DirWatcher::Settle(const std::string& now_at) {
  const bool asked = std::exchange(m_reportPlace, false);
  const std::string before = m_folder;
  m_folder = now_at;
  WatchFoldersAbove();
  // Where a test moves it on before the report is acted on.
  if (now_at != before) {
    HoldForTest("folder-found");
    // What was in it is looked for there, however far it went.
    platform::RememberFolderMoved(before, now_at);
  }
  // Back where it was: nothing to say unless asked, and its files' changes
  // go on.
  if ((now_at != before || asked) && m_gone) m_gone(before, now_at);
}

void DirWatcher::Lost() {
  const bool asked = std::exchange(m_reportPlace, false);
  const std::string before = m_folder;
  // Deleted, unmounted or moved out of sight. A folder made again under the
  // same name at once (a sync tool's delete and re-create) is the one the
  // strip shows: it is watched and looked at anew.
  struct stat st;
  if (stat(m_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (m_watch >= 0) inotify_rm_watch(m_fd, m_watch);
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_settling.clear();
    if (AddWatch()) {
      m_overflow = true;
      m_overflowAt = Clock::now() - std::chrono::milliseconds(kSettleMilliseconds);
      if (asked && m_gone) m_gone(before, m_folder);
      return;
    }
  }
  Gone();
}

void DirWatcher::Gone() {
  const std::string folder = m_folder;
  Stop();
  if (m_gone) m_gone(folder, std::string());
}

}  // namespace halvex
