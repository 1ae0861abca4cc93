#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <set>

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
// name; deleted, once with none; a subfolder's rename is not the folder's.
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
  fs::remove_all(parent + "/Urlaub 2019");
  RunEventsUntil([] { return false; }, 300);
  EXPECT_EQ(gone.size(), 1u) << "reported once; the watcher then stops";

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
