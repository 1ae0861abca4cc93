#include "raw_converter/dir_watcher.h"

namespace halvex {

DirWatcher* g_pDirWatcher = nullptr;

DirWatcher::DirWatcher(const std::string& folder, AddNewFiles add_new_files)
    : QFileSystemWatcher(nullptr), m_addNewFiles(std::move(add_new_files)) {
  // A folder Qt cannot watch gives a watcher without effect: the strip then
  // changes only on folder switches.
  addPath(QString::fromStdString(folder));
  connect(this, &QFileSystemWatcher::directoryChanged, this, &DirWatcher::directoryChanged);
}

void DirWatcher::directoryChanged(const QString& path) {
  if (m_addNewFiles) m_addNewFiles(path.toStdString());
}

void DirWatcher::onModified(const QString&) {}

}  // namespace halvex
