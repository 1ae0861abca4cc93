// The program's start as a photographer meets it on a machine in trouble: a
// cache disk that is full or read-only, and the X server going away in the
// first moments, before the window is there.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
       "mount -t tmpfs -o size=1m halvex-cache \"$1\" && "
       "{ dd if=/dev/zero of=\"$1/filling\" bs=4k 2>/dev/null; true; }",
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
    // A first start: not the shaders the other window tests share (a link to
    // a folder on another disk, which the mount would not cover).
    std::filesystem::remove(cache + "/mesa_shader_cache");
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

// The X server goes away (a session that ends while the program starts, a
// remote display that drops) at each moment of the start: held at each of
// its stages, killed at once after the program was started, and killed as
// soon as its main window appears. Each time the program ends with status
// 1, by no signal, having said what happened in one line and nothing else.
TEST(StartWindow, TheXServerLostAtAnyMomentOfTheStartEndsTheProgramWithOneTrueLine) {
  enum class Kill { kHeldAtAStage, kAtOnce, kAsTheWindowAppears };
  enum class Said { kCannotConnect, kLost, kEither };
  const struct {
    const char* moment;
    Kill kill;
    const char* stage;  // where the program is held
    Said said;
  } moments[] = {
      {"before the program opens the display", Kill::kHeldAtAStage, "start", Said::kCannotConnect},
      {"after the GL toolkit's start", Kill::kHeldAtAStage, "gl-toolkit-started", Said::kLost},
      {"after the window toolkit's start", Kill::kHeldAtAStage, "window-toolkit-started", Said::kLost},
      {"after the dialogs' toolkit's start", Kill::kHeldAtAStage, "dialog-toolkit-started", Said::kLost},
      {"with the main window shown", Kill::kHeldAtAStage, "main-window-shown", Said::kLost},
      {"as the image view's drawing starts", Kill::kHeldAtAStage, "render-thread-started", Said::kLost},
      {"at once after the program was started", Kill::kAtOnce, "", Said::kEither},
      {"as soon as the main window appears", Kill::kAsTheWindowAppears, "", Said::kEither},
  };
  for (const auto& at : moments) {
    SCOPED_TRACE(at.moment);
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    const std::string picture = session.pictures() + "/a.dng";
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
    // The shader cache is off by the photographer's choice here: on a small
    // disk for temporary files the program would add a line about it.
    session.SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
    const std::string held = session.home() + "/held";
    if (at.kill == Kill::kHeldAtAStage) session.SetEnvironment("HALVEX_TEST_HOLD", at.stage + (":" + held));
    ASSERT_TRUE(session.Start({picture}));
    if (at.kill == Kill::kHeldAtAStage) {
      ASSERT_TRUE(session.Until(20s, [&] { return FileExists(held); })) << "never held at " << at.stage;
    } else if (at.kill == Kill::kAsTheWindowAppears) {
      ASSERT_NE(session.WaitForMainWindow(20s), 0u) << session.EndReport();
    }
    server.Kill();
    std::filesystem::remove(held);
    ASSERT_TRUE(session.WaitExit(30s).has_value()) << "still running 30 s after the X server went\n" << session.Log();
    const int how = session.WaitStatus();
    EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 1) << session.EndReport();
    const std::string cannot_connect = "Halvex: cannot connect to the X server " + server.display() + ".\n";
    const std::string lost = "Halvex: the connection to the X server " + server.display() + " was lost.\n";
    const std::string log = session.Log();
    const bool said = at.said == Said::kCannotConnect ? log == cannot_connect
                      : at.said == Said::kLost        ? log == lost
                                                      : log == cannot_connect || log == lost;
    EXPECT_TRUE(said) << "what the program said:\n" << log;
  }
}

}  // namespace
}  // namespace halvex::gui_test
