// Follows the browsed folder for the strip: files appearing (a card being
// copied in, an export written beside the raw files), files deleted, files
// rewritten or still growing, and the folder itself renamed, moved, deleted
// or unmounted by another program, also by a rename or move of a folder
// above it, wherever below the folders above it on its disk it went (a shoot
// filed into 2026/12). It holds no descriptor in the folder (a watch of the
// system's change notification, which never keeps a disk from being
// unmounted; the search for a moved folder reads each folder and closes it).
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/folder_search.h"

class QSocketNotifier;

namespace halvex {

// A search for a folder or a file another program moved (`find`, through
// platform::FindMovedEntry), on a thread of its own and within the bounds
// every such search of the program runs with: it never waits for its owner,
// who looks whether it has ended, or is called back (`ended`, on the thread
// that made it) once it has. One let go of (destroyed) is stopped and its
// answer dropped. Nothing is held open meanwhile.
class MovedSearch : public QObject {
  Q_OBJECT
 public:
  // The most one search reads: a home folder of 100,000 files in 10,000
  // folders is read whole, and a larger one no further, so that the search
  // ends while the photographer still waits for what it says.
  static constexpr platform::FolderSearchBounds kBounds{20000, 1000000, std::chrono::milliseconds(10000)};
  using Find = std::function<std::filesystem::path(const platform::FolderSearchBounds& bounds,
                                                   const std::atomic<bool>* stop, platform::FolderSearchCost* cost)>;
  // hold: the test's hold point before the search starts (core/test_hold.h).
  MovedSearch(Find find, const char* hold, std::function<void()> ended = nullptr);
  ~MovedSearch() override;
  MovedSearch(const MovedSearch&) = delete;
  MovedSearch& operator=(const MovedSearch&) = delete;

  bool Ended() const;
  // Once it has ended: where it found what it looked for (empty: nowhere,
  // or the bounds ended it first), and what it read.
  const std::filesystem::path& Found() const;
  const platform::FolderSearchCost& Cost() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
  std::function<void()> m_ended;
  QTimer m_poll;
};

class DirWatcher : public QObject {
  Q_OBJECT
 public:
  // The strip's rescan of the folder, called on the GUI thread once a change
  // has settled.
  using FolderChanged = std::function<void(const std::string& folder)>;
  // The folder left its place: renamed, moved, deleted or unmounted. Where it
  // went when that can be told (the same folder, by its identity, found
  // beside its old place, along its old path, or below a folder above it),
  // else empty. Called once for each place the folder comes to rest at, on
  // the GUI thread, and once after LookAgain wherever it rests (then also
  // where it was); a folder that went away stops the watcher, one that was
  // moved goes on being followed at its new place.
  using FolderGone = std::function<void(const std::string& folder, const std::string& moved_to)>;

  // A file is reported once it has kept its size and times for this long: a
  // file still being copied in would otherwise be read half-written. One
  // that goes on growing after a pause is reported again when it settles
  // anew. Each file settles on its own: a file that never stops changing
  // holds back no other.
  static constexpr int kSettleMilliseconds = 500;
  // The folder moved is looked for once it has stayed where it is this long:
  // moved away and back, or on to a third name, it is said once where it
  // ended.
  static constexpr int kMoveSettleMilliseconds = 500;

  // move_settle_ms: kMoveSettleMilliseconds, or longer where moves may come
  // further apart and still be one.
  DirWatcher(const std::string& folder, FolderChanged changed, FolderGone gone = nullptr,
             int move_settle_ms = kMoveSettleMilliseconds);
  ~DirWatcher() override;
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // False when the folder could not be watched (the strip then changes only
  // on folder switches); WatchError says why (errno), 0 while watching.
  bool Watching() const { return m_watch >= 0; }
  int WatchError() const { return m_watchError; }
  // The folder's path as last reported (its new place after a move).
  const std::string& folder() const { return m_folder; }
  // Whether this watcher already follows the folder at that path.
  bool Follows(const std::string& folder) const;
  // Whether the folder watched is at that path now (by its identity).
  bool IsAt(const std::string& path) const;
  // The folder was not where this watcher last said (it is moving again, or
  // moved and came back before anyone looked): once it has rested, where it
  // is is reported again, also when that is where it was, and its files
  // are reported changed.
  void LookAgain();
  // The folder left its old place and is being looked for below the folders
  // above it, on a thread of its own (MovedSearch): nothing of
  // it is reported meanwhile, and nothing of a picture in it is to be
  // decided from its absence.
  bool LookingForFolder() const { return m_search != nullptr; }
  // Whether where the folder is now is not yet known: it left its place (the
  // system's reports not yet handled are read first) and has not come to
  // rest, or is being looked for. Nothing of a picture in it is to be
  // decided from its absence meanwhile: where the folder rests is reported.
  bool PlaceUnknown();
  // The raw files that changed and have not settled yet: a rescan leaves
  // them as they were listed.
  std::set<std::string> Unsettled() const;

  // Why a folder cannot be watched, in words for the strip.
  static std::string WatchErrorText(int error);

 private:
  using Clock = std::chrono::steady_clock;
  struct Stamp {
    int64_t size = -1;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Settling {
    Stamp stamp;
    Clock::time_point changed_at;
  };
  Stamp StampOf(const std::string& name) const;
  void ReadEvents();
  void FileChanged(const std::string& name, Clock::time_point now);
  void Tick();
  void ResolvePlace();
  void StartSearch();
  void SearchEnded();
  void LetGoOfSearch();
  void Settle(const std::string& now_at);
  void Lost();
  void Gone();
  void Stop();
  bool AddWatch();
  void WatchFoldersAbove();

  std::string m_folder;
  FolderChanged m_changed;
  FolderGone m_gone;
  int m_fd = -1;
  int m_watch = -1;
  // The folders above it, each watched only for its own move: a rename of
  // one of them moves the folder too, which its own watch never reports.
  std::set<int> m_aboveWatches;
  int m_watchError = 0;
  int m_moveSettleMilliseconds;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::unique_ptr<QSocketNotifier> m_notifier;
  QTimer m_tick;
  std::map<std::string, Settling> m_settling;
  // Too many changes at once to tell apart: the folder is looked at anew.
  bool m_overflow = false;
  Clock::time_point m_overflowAt;
  // The folder itself moved or deleted, and when that was last seen.
  bool m_placeUnsure = false;
  Clock::time_point m_placeEventAt;
  // Its disk was unmounted: the empty folder left under its name is not it.
  bool m_unmounted = false;
  // Its place is reported at the next look even when unchanged.
  bool m_reportPlace = false;
  // The search for it under way.
  std::unique_ptr<MovedSearch> m_search;
};

// The one watcher of the browsed folder; null before the first folder switch.
extern DirWatcher* g_pDirWatcher;

}  // namespace halvex
