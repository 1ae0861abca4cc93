#include "raw_converter/strip/dir_watcher.h"

#include <sys/stat.h>

#include "platform/file_names_qt.h"
#include "platform/text.h"
#include "raw_converter/browse/thumbnail_listing.h"

namespace halvex {

DirWatcher* g_pDirWatcher = nullptr;

DirWatcher::DirWatcher(const std::string& folder, AddNewFiles add_new_files)
    : QFileSystemWatcher(nullptr), m_addNewFiles(std::move(add_new_files)) {
  m_settleTimer.setSingleShot(true);
  m_settleTimer.setInterval(kSettleMilliseconds);
  QObject::connect(&m_settleTimer, &QTimer::timeout, this, [this] { CheckSettled(); });
  // A folder Qt cannot watch gives a watcher without effect: the strip then
  // changes only on folder switches.
  addPath(platform::ToQString(folder));
  connect(this, &QFileSystemWatcher::directoryChanged, this, &DirWatcher::directoryChanged);
}

void DirWatcher::directoryChanged(const QString& path) {
  m_changedFolder = platform::BytesFromQString(path);
  // Further changes while the folder settles are caught by the comparison.
  if (m_settleTimer.isActive()) return;
  m_snapshot = TakeSnapshot(m_changedFolder);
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
  Snapshot now = TakeSnapshot(m_changedFolder);
  if (now != m_snapshot) {
    m_snapshot = std::move(now);
    m_settleTimer.start();
    return;
  }
  if (m_addNewFiles) m_addNewFiles(m_changedFolder);
}

}  // namespace halvex
