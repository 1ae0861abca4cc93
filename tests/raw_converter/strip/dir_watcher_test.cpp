#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/text.h"
#include "raw_converter/browse/thumbnail_listing.h"
#include "raw_converter/strip/dir_watcher.h"

namespace fs = std::filesystem;

namespace halvex {
namespace {

QCoreApplication& CoreApp() {
  static int argc = 1;
  static char name[] = "halvex-tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

template <typename Done>
bool RunEventsUntil(Done done, int limit_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(DirWatcher, NewFilesInTheFolderReachTheStripButNotSubfolders) {
  CoreApp();
  std::string pattern = (fs::temp_directory_path() / "halvex-watch-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  fs::create_directory(folder + "/sub");
  std::vector<std::string> strip = {"b.dng"};
  std::ofstream(folder + "/b.dng") << "x";
  int calls = 0;
  DirWatcher watcher(folder, [&](const std::string& changed) {
    ++calls;
    EXPECT_EQ(changed, folder);
    strip = ListRawFiles(changed, platform::raw_extensions());
  });
  ASSERT_TRUE(watcher.Watching());

  std::ofstream(folder + "/sub/deep.nef") << "x";
  RunEventsUntil([] { return false; }, 500);  // time for a wrong report to arrive
  EXPECT_EQ(calls, 0) << "a subfolder's change is not the folder's";

  std::ofstream(folder + "/A.CR2") << "x";
  ASSERT_TRUE(RunEventsUntil([&] { return strip.size() == 2; }));
  EXPECT_EQ(strip, (std::vector<std::string>{"A.CR2", "b.dng"}));

  fs::remove(folder + "/b.dng");
  ASSERT_TRUE(RunEventsUntil([&] { return strip.size() == 1; })) << "a deleted file is reported";
  EXPECT_EQ(strip, (std::vector<std::string>{"A.CR2"}));
  fs::remove_all(folder);
}

// A file rewritten in place by another program (a copy over it, an editor's
// save) is reported, though no file came or went.
TEST(DirWatcher, AFileRewrittenInPlaceIsReported) {
  CoreApp();
  std::string pattern = (fs::temp_directory_path() / "halvex-watch-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string path = folder + "/shot.nef";
  std::ofstream(path) << "the first picture";
  int calls = 0;
  DirWatcher watcher(folder, [&](const std::string&) { ++calls; });
  std::ofstream(path, std::ios::trunc) << "another picture, longer";
  EXPECT_TRUE(RunEventsUntil([&] { return calls > 0; }));
  fs::remove_all(folder);
}

// The watched folder renamed by another program is reported once with its new
// name, and followed there; deleted, once with none, and the watcher stops;
// a subfolder's rename is not the folder's.
TEST(DirWatcher, TheFolderRenamedOrDeletedIsReportedOnceWithWhereItWent) {
  CoreApp();
  std::string pattern = (fs::temp_directory_path() / "halvex-watch-XXXXXX").string();
  const std::string parent = mkdtemp(pattern.data());
  const std::string folder = parent + "/Urlaub \xC3\x86r\xC3\xB8";
  fs::create_directories(folder + "/sub");
  std::vector<std::pair<std::string, std::string>> gone;
  DirWatcher watcher(
      folder, [](const std::string&) {},
      [&](const std::string& old_folder, const std::string& moved_to) {
        gone.push_back({old_folder, moved_to});
      });
  fs::rename(folder + "/sub", folder + "/sub2");
  RunEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(gone.empty());
  fs::rename(folder, parent + "/Urlaub 2019");
  ASSERT_TRUE(RunEventsUntil([&] { return !gone.empty(); }));
  EXPECT_EQ(gone[0], std::make_pair(folder, parent + "/Urlaub 2019"));
  EXPECT_EQ(watcher.folder(), parent + "/Urlaub 2019");
  fs::remove_all(parent + "/Urlaub 2019");
  ASSERT_TRUE(RunEventsUntil([&] { return gone.size() == 2; }));
  EXPECT_EQ(gone[1], std::make_pair(parent + "/Urlaub 2019", std::string())) << "followed to its new name";
  EXPECT_FALSE(watcher.Watching());
  fs::create_directories(parent + "/Urlaub 2019");
  std::ofstream(parent + "/Urlaub 2019/late.dng") << "x";
  RunEventsUntil([] { return false; }, 2 * DirWatcher::kMoveSettleMilliseconds);
  EXPECT_EQ(gone.size(), 2u) << "reported once; the watcher then stops";

  fs::create_directories(folder);
  std::ofstream(folder + "/a.dng") << "x";
  std::vector<std::string> moved;
  DirWatcher second(
      folder, [](const std::string&) {}, [&](const std::string&, const std::string& to) { moved.push_back(to); });
  fs::remove_all(folder);
  ASSERT_TRUE(RunEventsUntil([&] { return !moved.empty(); }));
  EXPECT_EQ(moved, (std::vector<std::string>{""})) << "deleted: nowhere to go";
  fs::remove_all(parent);
}

std::string MakeFolder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  return mkdtemp(pattern.data());
}

// What a watcher said, in order.
struct Reports {
  // The files listed at each change report.
  std::vector<std::vector<std::string>> listings;
  std::vector<std::string> changed_folders;
  std::vector<std::pair<std::string, std::string>> gone;
  bool Lists(const std::string& folder, const std::string& name) const {
    for (size_t i = 0; i < listings.size(); ++i)
      if (changed_folders[i] == folder && std::count(listings[i].begin(), listings[i].end(), name)) return true;
    return false;
  }
  // A watcher of the folder that reports here.
  std::unique_ptr<DirWatcher> Watch(const std::string& folder,
                                    int move_settle_ms = DirWatcher::kMoveSettleMilliseconds) {
    return std::make_unique<DirWatcher>(
        folder,
        [this](const std::string& changed) {
          changed_folders.push_back(changed);
          listings.push_back(ListRawFiles(changed, platform::raw_extensions()));
        },
        [this](const std::string& from, const std::string& to) {
          gone.push_back({from, to});
        },
        move_settle_ms);
  }
};

// The browsed folder moved by another program and moved again, or back,
// within moments, as a sync tool or a hurried person does, the program
// handling the events in between: the watcher follows the folder by its
// identity to wherever it is once it rests, says once where that is (nothing
// when it is back at its place), and goes on reporting its files there. A
// folder deleted and made again at once is the one watched after; deleted,
// it is said gone.
TEST(DirWatcher, AFolderMovedQuicklyIsFollowedToWhereItEnded) {
  CoreApp();
  using Moves = std::function<void(const std::string& folder)>;
  auto rename = [](const std::string& from, const std::string& to) { fs::rename(from, to); };
  auto events_for = [](int ms) { RunEventsUntil([] { return false; }, ms); };
  const struct {
    const char* what;
    Moves moves;
    // Where the folder ends, by the suffix of its name ("" its own name);
    // null when it is gone.
    const char* ends;
  } cases[] = {
      {"out and back, 20 ms apart",
       [&](const std::string& f) {
         rename(f, f + "-x");
         events_for(20);
         rename(f + "-x", f);
       },
       ""},
      {"out and back twice",
       [&](const std::string& f) {
         for (int i = 0; i < 2; ++i) {
           rename(f, f + "-x");
           events_for(20);
           rename(f + "-x", f);
           events_for(20);
         }
       },
       ""},
      {"out and back 30 times at 0.2 s",
       [&](const std::string& f) {
         for (int i = 0; i < 30; ++i) {
           rename(f, f + "-x");
           events_for(100);
           rename(f + "-x", f);
           events_for(100);
         }
       },
       ""},
      {"out and on to a third name",
       [&](const std::string& f) {
         rename(f, f + "-x");
         events_for(20);
         rename(f + "-x", f + "-y");
       },
       "-y"},
      {"renamed once", [&](const std::string& f) { rename(f, f + "-y"); }, "-y"},
      {"deleted and made again",
       [&](const std::string& f) {
         fs::remove_all(f);
         events_for(20);
         fs::create_directory(f);
       },
       ""},
      {"moved aside and another made under its name",
       [&](const std::string& f) {
         rename(f, f + "-x");
         events_for(20);
         fs::create_directory(f);
       },
       "-x"},
      {"a subfolder renamed", [&](const std::string& f) { rename(f + "/sub", f + "/sub2"); }, ""},
      {"deleted", [&](const std::string& f) { fs::remove_all(f); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parent = MakeFolder("halvex-moves");
    const std::string folder = parent + "/Urlaub \xC3\x86r\xC3\xB8";
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/a.dng") << "x";
    Reports reports;
    // Moves a busy machine spreads further apart are still one.
    const std::unique_ptr<DirWatcher> watched = reports.Watch(folder, 1000);
    DirWatcher& watcher = *watched;
    ASSERT_TRUE(watcher.Watching());
    c.moves(folder);
    if (!c.ends) {
      ASSERT_TRUE(RunEventsUntil([&] { return !reports.gone.empty(); }, 15000));
      EXPECT_EQ(reports.gone, (std::vector<std::pair<std::string, std::string>>{{folder, ""}}));
      EXPECT_FALSE(watcher.Watching());
    } else {
      // Still watched where it ended: a file copied in there is reported.
      const std::string end = folder + c.ends;
      std::ofstream(end + "/new.dng") << "x";
      EXPECT_TRUE(RunEventsUntil([&] { return reports.Lists(end, "new.dng"); }, 15000))
          << reports.changed_folders.size() << " reports";
      using Gone = std::vector<std::pair<std::string, std::string>>;
      const Gone expected = end == folder ? Gone{} : Gone{{folder, end}};
      EXPECT_EQ(reports.gone, expected);
      EXPECT_EQ(watcher.folder(), end);
      EXPECT_TRUE(watcher.Follows(end));
    }
    fs::remove_all(parent);
  }
}

// The strip found the folder not where its watcher last said (moved on, or
// moved and back, before the strip looked): asked to look again, the watcher
// says once where the folder rests, also when that is where it said, and
// reports its files changed there; where it is, it tells by identity.
TEST(DirWatcher, AskedToLookAgainItSaysWhereTheFolderRestsAndReportsItsFiles) {
  CoreApp();
  const std::string parent = MakeFolder("halvex-again");
  const std::string folder = parent + "/trip";
  fs::create_directories(folder);
  std::ofstream(folder + "/a.dng") << "x";
  Reports reports;
  const std::unique_ptr<DirWatcher> watched = reports.Watch(folder);
  DirWatcher& watcher = *watched;
  ASSERT_TRUE(watcher.IsAt(folder));
  EXPECT_TRUE(watcher.IsAt(folder + "/"));
  EXPECT_FALSE(watcher.IsAt(parent));

  fs::rename(folder, folder + "-x");
  EXPECT_FALSE(watcher.IsAt(folder)) << "not there, whatever it last said";
  ASSERT_TRUE(RunEventsUntil([&] { return reports.gone.size() == 1; }, 15000));
  EXPECT_TRUE(watcher.IsAt(folder + "-x"));
  // Another folder made under its old name is not it.
  fs::create_directories(folder);
  EXPECT_FALSE(watcher.IsAt(folder));

  const size_t changes = reports.changed_folders.size();
  watcher.LookAgain();
  ASSERT_TRUE(RunEventsUntil([&] { return reports.gone.size() == 2; }, 15000)) << "not said again";
  EXPECT_EQ(reports.gone[1], std::make_pair(folder + "-x", folder + "-x"));
  ASSERT_TRUE(RunEventsUntil([&] { return reports.changed_folders.size() > changes; }, 15000))
      << "its files were not reported";
  EXPECT_EQ(reports.changed_folders.back(), folder + "-x");
  EXPECT_TRUE(reports.Lists(folder + "-x", "a.dng"));
  // Said once: nothing more without another move or another request.
  RunEventsUntil([] { return false; }, 2 * DirWatcher::kMoveSettleMilliseconds);
  EXPECT_EQ(reports.gone.size(), 2u);
  fs::remove_all(parent);
}

// A folder above the watched one renamed or moved by another program (`mv
// 2019 2019-Italy`, the year's folder put into an archive beside it, a folder
// two above renamed): the watched folder moved with it, though its own watch
// says nothing of it. It is followed to its new place, said once, and its
// files are reported there. Moved out of reach (into a trash), it is said
// gone.
TEST(DirWatcher, AFolderAboveRenamedOrMovedTakesTheWatchedFolderAlong) {
  CoreApp();
  const struct {
    const char* what;
    const char* from;  // renamed or moved, below the scratch folder
    const char* to;
    const char* ends;  // where the watched folder is then; null: gone
  } cases[] = {
      {"the year renamed", "2019", "2019 Italia \xE6\x97\x85", "2019 Italia \xE6\x97\x85/Urlaub"},
      {"the year moved into an archive", "2019", "Archive/2019", "Archive/2019/Urlaub"},
      {"two folders above renamed", "Photos", "Fotos", "Fotos/2019/Urlaub"},
      {"the year moved into a trash", "2019", ".Trash-1000/2019", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = MakeFolder("halvex-above");
    const std::string top = scratch + "/Photos";
    fs::create_directories(top + "/2019/Urlaub");
    fs::create_directories(top + "/Archive");
    fs::create_directories(top + "/.Trash-1000");
    const std::string folder = top + "/2019/Urlaub";
    Reports reports;
    const std::unique_ptr<DirWatcher> watched = reports.Watch(folder);
    DirWatcher& watcher = *watched;
    ASSERT_TRUE(watcher.Watching());
    const std::string base = std::string(c.from) == "Photos" ? scratch : top;
    fs::rename(base + "/" + c.from, base + "/" + c.to);
    ASSERT_TRUE(RunEventsUntil([&] { return !reports.gone.empty(); }, 15000)) << "the move went unseen";
    if (!c.ends) {
      EXPECT_EQ(reports.gone, (std::vector<std::pair<std::string, std::string>>{{folder, ""}}));
      EXPECT_FALSE(watcher.Watching());
    } else {
      const std::string end = base + "/" + c.ends;
      EXPECT_EQ(reports.gone, (std::vector<std::pair<std::string, std::string>>{{folder, end}}));
      EXPECT_TRUE(watcher.Follows(end));
      std::ofstream(end + "/new.dng") << "x";
      EXPECT_TRUE(RunEventsUntil([&] { return reports.Lists(end, "new.dng"); }, 15000))
          << reports.changed_folders.size() << " reports";
      // And the next rename of that folder, at its new place.
      fs::rename(base + "/" + c.to, base + "/" + c.to + "-2");
      const std::string next = base + "/" + c.to + "-2" + std::string(c.ends).substr(std::string(c.to).size());
      ASSERT_TRUE(RunEventsUntil([&] { return reports.gone.size() == 2; }, 15000)) << "the second move went unseen";
      EXPECT_EQ(reports.gone[1], std::make_pair(end, next));
    }
    fs::remove_all(scratch);
  }
}

// The folder filed by another program below a folder above it (`mkdir -p
// 2026/12; mv shoot 2026/12/`, or its parent moved into a dated tree beside
// it): the watcher looks for it by its identity below the folders above it
// and reports it there once, with its files; moved into a hidden folder (a
// trash), it is said gone.
TEST(DirWatcher, AFolderFiledDeepBelowAFolderAboveIsFollowedThere) {
  CoreApp();
  const struct {
    const char* what;
    const char* watched;  // below the scratch folder
    const char* from;     // what the other program moves
    const char* to;
    const char* ends;  // where the watched folder is then; null: gone
  } cases[] = {
      {"two levels down, made for it", "lib/shoot", "lib/shoot", "lib/2026/12/shoot", "lib/2026/12/shoot"},
      {"its parent moved into a dated tree", "lib/events/shoot", "lib/events", "lib/2026/12/events",
       "lib/2026/12/events/shoot"},
      {"into a dated tree beside its parent", "lib/shoot", "lib/shoot", "2026/12/\xE6\x92\xAE\xE5\xBD\xB1",
       "2026/12/\xE6\x92\xAE\xE5\xBD\xB1"},
      {"into a trash", "lib/shoot", "lib/shoot", ".Trash-1000/files/shoot", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = MakeFolder("halvex-filed");
    const std::string folder = scratch + "/" + c.watched;
    fs::create_directories(folder);
    Reports reports;
    const std::unique_ptr<DirWatcher> watched = reports.Watch(folder);
    DirWatcher& watcher = *watched;
    ASSERT_TRUE(watcher.Watching());
    fs::create_directories(fs::path(scratch + "/" + c.to).parent_path());
    fs::rename(scratch + "/" + c.from, scratch + "/" + c.to);
    ASSERT_TRUE(RunEventsUntil([&] { return !reports.gone.empty(); }, 15000)) << "the move went unseen";
    const std::string end = c.ends ? scratch + "/" + c.ends : std::string();
    EXPECT_EQ(reports.gone, (std::vector<std::pair<std::string, std::string>>{{folder, end}}));
    EXPECT_FALSE(watcher.LookingForFolder());
    if (c.ends) {
      EXPECT_TRUE(watcher.Follows(end));
      std::ofstream(end + "/new.dng") << "x";
      EXPECT_TRUE(RunEventsUntil([&] { return reports.Lists(end, "new.dng"); }, 15000))
          << reports.changed_folders.size() << " reports";
    } else {
      EXPECT_FALSE(watcher.Watching());
    }
    fs::remove_all(scratch);
  }
}

// Every search for a folder or a file another program moved runs with the
// program's bounds: 20,000 folders, 1,000,000 entries and 10 s, enough for a
// home folder of 100,000 files in 10,000 folders read whole. The search is
// given them on its own thread and its owner, called back on the thread
// that made it, takes what it found.
TEST(MovedSearch, EverySearchRunsWithTheProgramsBounds) {
  CoreApp();
  EXPECT_EQ(MovedSearch::kBounds.folders, 20000u);
  EXPECT_EQ(MovedSearch::kBounds.entries, 1000000u);
  EXPECT_EQ(MovedSearch::kBounds.time, std::chrono::seconds(10));
  std::atomic<bool> given_the_bounds{false};
  bool ended = false;
  const MovedSearch search(
      [&](const platform::FolderSearchBounds& bounds, const std::atomic<bool>* stop, platform::FolderSearchCost*) {
        given_the_bounds = bounds.folders == MovedSearch::kBounds.folders &&
                           bounds.entries == MovedSearch::kBounds.entries && bounds.time == MovedSearch::kBounds.time &&
                           stop != nullptr && !stop->load();
        return fs::path("/found/there");
      },
      "none", [&] { ended = true; });
  ASSERT_TRUE(RunEventsUntil([&] { return ended; }, 15000)) << "never called back";
  EXPECT_TRUE(search.Ended());
  EXPECT_TRUE(given_the_bounds);
  EXPECT_EQ(search.Found(), fs::path("/found/there"));
}

// A folder filed below more folders than a search reads is said gone, not
// looked for on and on: with 19,000 folders to read before the place it
// went (a folder of many shoots beside it), it is found there; with 20,500,
// the watcher's search ends at its bound of 20,000 folders and the folder
// is said gone. A watcher that searched without bounds would find both.
// A search that ran into its bound of time instead (a machine so busy that
// it reads fewer folders in that time) tells nothing of the folders' bound:
// the move is made again, and when every try ran that long the test says
// so and stops.
TEST(DirWatcher, AFolderFiledBeyondTheSearchsBoundOfFoldersIsSaidGone) {
  CoreApp();
  const std::string scratch = MakeFolder("halvex-bounded");
  fs::create_directories(scratch + "/many");
  int made = 0;
  const auto make_up_to = [&](int folders) {
    for (; made < folders; ++made) fs::create_directory(scratch + "/many/" + std::to_string(made));
  };
  const struct {
    int folders;  // in "many", each read before the dated folders below
    bool found;
  } cases[] = {{19000, true}, {20500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folders) + " folders");
    make_up_to(c.folders);
    const std::string shoot = scratch + "/lib/shoot", filed = scratch + "/2026/12/17/shoot";
    bool told = false;
    for (int attempt = 0; attempt < 3 && !told; ++attempt) {
      fs::create_directories(shoot);
      fs::create_directories(fs::path(filed).parent_path());
      Reports reports;
      const std::unique_ptr<DirWatcher> watcher = reports.Watch(shoot);
      ASSERT_TRUE(watcher->Watching());
      const auto moved = std::chrono::steady_clock::now();
      fs::rename(shoot, filed);
      ASSERT_TRUE(RunEventsUntil([&] { return !reports.gone.empty(); }, 60000)) << "the move went unseen";
      told = std::chrono::steady_clock::now() - moved < MovedSearch::kBounds.time;
      if (told) {
        EXPECT_EQ(reports.gone,
                  (std::vector<std::pair<std::string, std::string>>{{shoot, c.found ? filed : std::string()}}));
      }
      fs::remove_all(scratch + "/lib");
      fs::remove_all(scratch + "/2026");
    }
    if (!told) {
      fs::remove_all(scratch);
      GTEST_SKIP() << "this machine is too busy to read " << c.folders << " folders within the search's "
                   << MovedSearch::kBounds.time.count() << " ms: its bound of time ended every try";
    }
  }
  fs::remove_all(scratch);
}

// A file that keeps changing (a sync tool touching it every 0.3 s, a slow
// download) holds back no other: a file copied in beside it is reported
// once it has settled, however long the busy one goes on.
TEST(DirWatcher, AFileThatKeepsChangingHoldsBackNoOther) {
  CoreApp();
  const std::string folder = MakeFolder("halvex-busy");
  const std::string busy = folder + "/busy.dng";
  std::ofstream(busy) << "x";
  std::atomic<bool> stop{false};
  std::thread toucher([&] {
    while (!stop) {
      const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
      utimensat(AT_FDCWD, busy.c_str(), now, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  Reports reports;
  DirWatcher watcher(folder, [&](const std::string& changed) {
    reports.changed_folders.push_back(changed);
    reports.listings.push_back(ListRawFiles(changed, platform::raw_extensions()));
  });
  // The busy file is seen changing first.
  RunEventsUntil([] { return false; }, 1000);
  std::ofstream(folder + "/new.dng") << "a new picture";
  const bool reported = RunEventsUntil([&] { return reports.Lists(folder, "new.dng"); }, 15000);
  EXPECT_TRUE(reported) << "a file beside a busy one was never reported";
  EXPECT_EQ(watcher.Unsettled().count("new.dng"), 0u);
  stop = true;
  toucher.join();
  fs::remove_all(folder);
}

// With the system's limit of watched folders reached, the folder cannot be
// watched: the watcher says so, and why, for the strip to tell. The limit
// is lowered for this test alone, in a user namespace of its own where the
// system allows one: the test runs itself there.
TEST(DirWatcher, AtTheSystemsWatchLimitTheWatcherSaysWhy) {
  if (std::getenv("HALVEX_TEST_AT_WATCH_LIMIT")) {
    CoreApp();
    const std::string folder = MakeFolder("halvex-limit");
    DirWatcher watcher(folder, [](const std::string&) {});
    EXPECT_FALSE(watcher.Watching());
    EXPECT_EQ(watcher.WatchError(), ENOSPC);
    EXPECT_NE(DirWatcher::WatchErrorText(watcher.WatchError()).find("limit of watched folders is reached"),
              std::string::npos);
    fs::remove_all(folder);
    return;
  }
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string lowered = "echo 0 > /proc/sys/user/max_inotify_watches && exec \"$@\"";
  if (std::system(("unshare --user --map-root-user sh -c '" + lowered + "' sh true 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this system gives no user namespace in which to lower the watch limit";
  const std::string command = "HALVEX_TEST_AT_WATCH_LIMIT=1 unshare --user --map-root-user sh -c '" + lowered +
                              "' sh '" + self + "' --gtest_filter=DirWatcher.AtTheSystemsWatchLimitTheWatcherSaysWhy";
  FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, run)) output.append(buffer, got);
  EXPECT_EQ(pclose(run), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // Outside that namespace the same folder is watched.
  CoreApp();
  const std::string folder = MakeFolder("halvex-limit");
  DirWatcher watcher(folder, [](const std::string&) {});
  EXPECT_TRUE(watcher.Watching());
  EXPECT_EQ(watcher.WatchError(), 0);
  fs::remove_all(folder);
}

// The file sizes the watcher reports while a file is copied in, in chunks of
// 4 KiB with the pause between them, until its report of the whole file.
std::vector<uintmax_t> SizesSeenWhileCopying(int chunks, int pause_ms) {
  std::string pattern = (fs::temp_directory_path() / "halvex-watch-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string path = folder + "/card.dng";
  constexpr size_t kChunk = 4096;
  std::vector<uintmax_t> sizes_seen;
  DirWatcher watcher(folder, [&](const std::string&) { sizes_seen.push_back(fs::file_size(path)); });
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < chunks; ++i) {
      out << std::string(kChunk, char('a' + i)) << std::flush;
      RunEventsUntil([] { return false; }, pause_ms);
    }
  }
  RunEventsUntil([&] { return !sizes_seen.empty() && sizes_seen.back() == chunks * kChunk; });
  fs::remove_all(folder);
  return sizes_seen;
}

// A raw file being copied in is reported once it is whole, not at its
// creation: read half-written it would keep a failed thumbnail. A copy from
// a slow card or network pauses longer than the settling time: the part
// written is reported, and the file again as it goes on growing, so that
// the last report sees it whole.
TEST(DirWatcher, AFileBeingCopiedInIsReportedUntilItIsWhole) {
  CoreApp();
  const std::vector<uintmax_t> steady = SizesSeenWhileCopying(8, DirWatcher::kSettleMilliseconds / 3);
  ASSERT_FALSE(steady.empty());
  EXPECT_EQ(steady.front(), 8 * 4096u) << "reported while the file was still growing";
  const std::vector<uintmax_t> paused = SizesSeenWhileCopying(4, 800);
  ASSERT_FALSE(paused.empty());
  EXPECT_EQ(paused.back(), 4 * 4096u) << "the whole file was never reported";
  EXPECT_GT(paused.size(), 1u) << "the pauses are longer than the settling: a part was reported first";
}

}  // namespace
}  // namespace halvex
