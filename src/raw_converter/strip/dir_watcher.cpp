#include "raw_converter/strip/dir_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/text.h"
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

}  // namespace

DirWatcher::DirWatcher(const std::string& folder, FolderChanged changed, FolderGone gone)
    : QObject(nullptr),
      m_folder(platform::without_trailing_slash(folder)),
      m_changed(std::move(changed)),
      m_gone(std::move(gone)) {
  m_settleTimer.setSingleShot(true);
  m_settleTimer.setInterval(kSettleMilliseconds);
  QObject::connect(&m_settleTimer, &QTimer::timeout, this, [this] { CheckSettled(); });
  struct stat st;
  if (stat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  m_device = st.st_dev;
  m_inode = st.st_ino;
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return;
  // Only the folder itself: changes in its subfolders are not the strip's.
  m_watch = inotify_add_watch(m_fd, m_folder.c_str(), kContentEvents | kSelfEvents | IN_ONLYDIR);
  if (m_watch < 0) {
    Stop();
    return;
  }
  m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { ReadEvents(); });
}

DirWatcher::~DirWatcher() { Stop(); }

void DirWatcher::Stop() {
  m_settleTimer.stop();
  if (m_notifier) m_notifier->setEnabled(false);
  m_notifier.reset();
  if (m_fd >= 0) ::close(m_fd);  // closing drops the watch too
  m_fd = -1;
  m_watch = -1;
}

void DirWatcher::ReadEvents() {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool contents = false;
  bool moved = false;
  bool gone = false;
  while (m_fd >= 0) {
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_MOVE_SELF) moved = true;
      if (event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) gone = true;
      // A subfolder's own events (made, removed) are not the strip's either.
      if ((event->mask & kContentEvents) && !(event->mask & IN_ISDIR)) contents = true;
      // Too many changes at once to tell apart: the folder is looked at anew.
      if (event->mask & IN_Q_OVERFLOW) contents = true;
    }
  }
  if (moved || gone) {
    Gone(moved);
    return;
  }
  if (contents) ContentsChanged();
}

void DirWatcher::ContentsChanged() {
  // Further changes while the folder settles are caught by the comparison.
  if (m_settleTimer.isActive()) return;
  m_snapshot = TakeSnapshot(m_folder);
  m_settleTimer.start();
}

DirWatcher::Snapshot DirWatcher::TakeSnapshot(const std::string& folder) {
  Snapshot snapshot;
  for (const std::string& name : ListRawFiles(folder, platform::raw_extensions())) {
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
    snapshot[name] = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return snapshot;
}

void DirWatcher::CheckSettled() {
  Snapshot now = TakeSnapshot(m_folder);
  if (now != m_snapshot) {
    m_snapshot = std::move(now);
    m_settleTimer.start();
    return;
  }
  if (m_changed) m_changed(m_folder);
}

void DirWatcher::Gone(bool moved) {
  // Renamed or moved within its parent: the same folder is found there.
  const std::string moved_to = moved ? FindBeside(ParentOf(m_folder), m_device, m_inode) : std::string();
  const std::string folder = m_folder;
  Stop();
  if (m_gone) m_gone(folder, moved_to);
}

}  // namespace halvex
