// Follows the browsed folder for the strip: files appearing (a card being
// copied in, an export written beside the raw files), files deleted, files
// rewritten or still growing, and the folder itself renamed, moved, deleted
// or unmounted by another program. It holds no descriptor in the folder (a
// watch of the system's change notification, which never keeps a disk from
// being unmounted).
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

class QSocketNotifier;

namespace halvex {

class DirWatcher : public QObject {
  Q_OBJECT
 public:
  // The strip's rescan of the folder, called on the GUI thread once a change
  // has settled.
  using FolderChanged = std::function<void(const std::string& folder)>;
  // The folder left its place: renamed, moved, deleted or unmounted. Where it
  // went when that can be told (the same folder found beside its old place),
  // else empty. Called once, on the GUI thread; the watcher then stops.
  using FolderGone = std::function<void(const std::string& folder, const std::string& moved_to)>;

  // A change is reported once the folder's raw files have kept their sizes
  // and times for this long: a file still being copied in would otherwise
  // be read half-written. One that goes on growing after a pause is
  // reported again when it settles anew.
  static constexpr int kSettleMilliseconds = 500;

  DirWatcher(const std::string& folder, FolderChanged changed, FolderGone gone = nullptr);
  ~DirWatcher() override;
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // False when the folder could not be watched (the strip then changes only
  // on folder switches).
  bool Watching() const { return m_watch >= 0; }

 private:
  // Size and modification time of each raw file of the folder.
  using Snapshot = std::map<std::string, std::pair<int64_t, int64_t>>;
  static Snapshot TakeSnapshot(const std::string& folder);
  void ReadEvents();
  void ContentsChanged();
  void CheckSettled();
  void Gone(bool moved);
  void Stop();

  std::string m_folder;
  FolderChanged m_changed;
  FolderGone m_gone;
  int m_fd = -1;
  int m_watch = -1;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::unique_ptr<QSocketNotifier> m_notifier;
  QTimer m_settleTimer;
  Snapshot m_snapshot;
};

// The one watcher of the browsed folder; null before the first folder switch.
extern DirWatcher* g_pDirWatcher;

}  // namespace halvex
