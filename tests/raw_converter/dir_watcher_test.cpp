/*
 * Watches a real temporary folder and checks that changes in it reach a list of names through the
 * watcher's callback. The callback lists the folder again and merges the result into the strip, so
 * names are added but not taken away. Reports are handled while RunEventsUntil runs the Qt event
 * loop, which needs the application object from CoreApp().
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "raw_converter/dir_watcher.h"
#include "raw_converter/thumbnail_listing.h"

namespace fs = std::filesystem;

namespace halvex {
namespace {

QCoreApplication& CoreApp() {
  static int argc = 1;
  static char name[] = "halvex-tests";
  static char* argv[] = {name, nullptr};
  // A process can hold just one application object, so one made by another test is used again.
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
  return *app;
}

// Returns the condition's final state, so one that comes true in the last slice still counts as
// success.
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
    MergeNewNames(strip, ListRawFiles(changed, RawExtensions()));
  });

  std::ofstream(folder + "/sub/deep.nef") << "x";
  // The condition is never true, so this runs the full 500 ms.
  RunEventsUntil([] { return false; }, 500);  // time for a wrong report to arrive
  EXPECT_EQ(calls, 0) << "a subfolder's change is not the folder's";

  std::ofstream(folder + "/A.CR2") << "x";
  ASSERT_TRUE(RunEventsUntil([&] { return strip.size() == 2; }));
  EXPECT_EQ(strip, (std::vector<std::string>{"A.CR2", "b.dng"}));

  fs::remove(folder + "/b.dng");
  const int before = calls;
  // Waiting for the report makes sure the merge has run without b.dng before the size is checked.
  ASSERT_TRUE(RunEventsUntil([&] { return calls > before; }));
  EXPECT_EQ(strip.size(), 2u) << "a deleted file stays listed until the next folder switch";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace halvex
