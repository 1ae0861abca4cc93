// The program's start as a photographer meets it on a machine in trouble: a
// cache disk that is full or read-only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;

// A first start, with the cache folder's disk full or mounted read-only,
// through an edit and a close: the GL driver's shader cache, which mapped
// its index file on the full disk and died of SIGBUS there, is off for the
// run, and the program says so; the edit and the preferences are stored and
// the close ends the program as always.
TEST(StartWindow, AFirstStartWithAFullOrReadOnlyCacheDiskRunsThroughAnEditAndTheClose) {
  const struct {
    const char* disk;
    const char* script;  // $1: the cache folder
    const char* said;
  } disks[] = {
      {"full",
       "mount -t tmpfs -o size=1m halvex-cache \"$1\" && { dd if=/dev/zero of=\"$1/filling\" bs=4k 2>/dev/null; true; "
       "}",
       "has 0 MiB free, and the cache may take 1024 MiB."},
      {"read-only", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"",
       "cannot be written: Read-only file system."},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.disk);
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    const std::string cache = session.home() + "/.cache";
    const std::vector<std::string> launcher = PrivateMountLauncher(disk.script, {cache});
    if (launcher.empty()) GTEST_SKIP() << "this system refuses a private mount over the cache folder " << cache;
    const std::string picture = session.pictures() + "/a.dng", sidecar = session.pictures() + "/a.xmp";
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));

    ASSERT_TRUE(session.StartThrough(launcher, {picture}));
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
    ASSERT_TRUE(EditStoredIn(session, window, sidecar, 40)) << "the edit was not stored\n" << session.EndReport();
    EXPECT_EQ(CloseFault(session, window), "");
    const std::string preferences =
        FileExists(session.config_file()) ? ReadFile(session.config_file()) : "no preferences file";
    EXPECT_NE(preferences.find("PicturesPath=" + session.pictures() + "\n"), std::string::npos) << preferences;
    EXPECT_NE(session.Log().find("Halvex: the graphics driver's shader cache is off for this run: \"" + cache + "\" " +
                                 disk.said + "\n"),
              std::string::npos)
        << session.Log();
  }
}

}  // namespace
}  // namespace halvex::gui_test
