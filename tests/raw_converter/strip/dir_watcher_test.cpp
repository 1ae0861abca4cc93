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
    MergeNewNames(strip, ListRawFiles(changed, platform::raw_extensions()));
  });

  std::ofstream(folder + "/sub/deep.nef") << "x";
  RunEventsUntil([] { return false; }, 500);  // time for a wrong report to arrive
  EXPECT_EQ(calls, 0) << "a subfolder's change is not the folder's";

  std::ofstream(folder + "/A.CR2") << "x";
  ASSERT_TRUE(RunEventsUntil([&] { return strip.size() == 2; }));
  EXPECT_EQ(strip, (std::vector<std::string>{"A.CR2", "b.dng"}));

  fs::remove(folder + "/b.dng");
  const int before = calls;
  ASSERT_TRUE(RunEventsUntil([&] { return calls > before; }));
  EXPECT_EQ(strip.size(), 2u) << "a deleted file stays listed until the next folder switch";
  fs::remove_all(folder);
}

// A raw file being copied in is reported once it is whole, not at its
// creation: read half-written it would keep a failed thumbnail.
TEST(DirWatcher, AFileStillBeingWrittenIsReportedOnceItStopsGrowing) {
  CoreApp();
  std::string pattern = (fs::temp_directory_path() / "halvex-watch-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string path = folder + "/card.dng";
  constexpr int kChunks = 8;
  constexpr size_t kChunk = 4096;
  std::vector<uintmax_t> sizes_seen;
  DirWatcher watcher(folder, [&](const std::string&) { sizes_seen.push_back(fs::file_size(path)); });
  {
    std::ofstream out(path, std::ios::binary);
    // Written in chunks with pauses shorter than the settling time, as a
    // slow card reader does.
    for (int i = 0; i < kChunks; ++i) {
      out << std::string(kChunk, char('a' + i)) << std::flush;
      RunEventsUntil([] { return false; }, DirWatcher::kSettleMilliseconds / 3);
    }
  }
  ASSERT_TRUE(RunEventsUntil([&] { return !sizes_seen.empty(); }));
  EXPECT_EQ(sizes_seen.front(), kChunks * kChunk) << "reported while the file was still growing";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace halvex
