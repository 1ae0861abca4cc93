// Notices files appearing in the browsed folder (a card being copied in, an
// export written beside the raw files) so that the strip can add them
// without listing the folder anew.
#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace halvex {

class DirWatcher : public QFileSystemWatcher {
  Q_OBJECT
 public:
  // The strip's rescan of a folder, called on the GUI thread.
  using AddNewFiles = std::function<void(const std::string& folder)>;

  // A change is reported once the folder's raw files have kept their sizes
  // and times for this long: a file still being copied in would otherwise
  // be read half-written and keep a failed thumbnail.
  static constexpr int kSettleMilliseconds = 500;

  DirWatcher(const std::string& folder, AddNewFiles add_new_files);

 public slots:
  void directoryChanged(const QString& path);

 private:
  // Size and modification time of each raw file of the folder.
  using Snapshot = std::map<std::string, std::pair<int64_t, int64_t>>;
  static Snapshot TakeSnapshot(const std::string& folder);
  void CheckSettled();

  AddNewFiles m_addNewFiles;
  QTimer m_settleTimer;
  std::string m_changedFolder;
  Snapshot m_snapshot;
};

// The one watcher of the browsed folder; null before the first folder switch.
extern DirWatcher* g_pDirWatcher;

}  // namespace halvex
