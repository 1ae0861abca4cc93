// The program's start as a photographer meets it on a machine in trouble: a
// cache disk that is full or read-only, the X server going away in the
// first moments, before the window is there, a display the program cannot
// use, a window manager replaced or ended meanwhile, and the signals that
// close a program coming before its window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// How a start that had to end ended: empty when by status 1, by no signal,
// having said exactly `line` and nothing else; else what went wrong.
std::string OneLineEndFault(HalvexSession& session, const std::string& line) {
  const int how = session.WaitStatus();
  if (!WIFEXITED(how) || WEXITSTATUS(how) != 1) return session.EndReport();
  if (session.Log() != line) return "what the program said:\n" + session.Log() + "what it was to say:\n" + line;
  return "";
}

// A display the program cannot draw on: one without OpenGL, one of 256
// colours, a screen its server does not have. (A window toolkit sent to
// Wayland is put back on X: the Wayland desktop's tests.) Each start ends with status 1,
// by no signal, and one line that says why; none dumps a core.
TEST(StartWindow, ADisplayTheProgramCannotUseEndsTheStartWithOneLineThatSaysWhy) {
  const struct {
    const char* display;
    std::vector<std::string> server;  // the X server's options; none: as usual
    const char* screen;               // after the display's number
    std::map<std::string, std::string> environment;
    const char* said;  // after "Halvex: " and before the newline; {} is the display
  } displays[] = {
      {"without OpenGL",
       {"-screen", "0", "1280x800x24", "-extension", "GLX"},
       "",
       {},
       "the display {} offers no OpenGL (its X server has no GLX extension), and Halvex draws its pictures with "
       "OpenGL."},
      {"of 256 colours",
       {"-screen", "0", "1280x800x8"},
       "",
       {},
       "the display {} shows only 256 colours; Halvex needs thousands or millions of them (a colour depth of 16 or 24 "
       "bits)."},
      {"a screen its server does not have", {}, ".3", {}, "cannot open the display {}: its X server has no screen 3."},
  };
  for (const auto& display : displays) {
    SCOPED_TRACE(display.display);
    std::optional<XServer> server;
    if (display.server.empty()) {
      server.emplace();
    } else {
      server.emplace(display.server);
    }
    if (!server->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server->failure();
    HalvexSession session(*server);
    const std::string picture = session.pictures() + "/a.dng";
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
    const std::string name = server->display() + display.screen;
    session.SetEnvironment("DISPLAY", name);
    session.SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
    for (const auto& [variable, value] : display.environment) session.SetEnvironment(variable, value);
    ASSERT_TRUE(session.Start({picture}));
    ASSERT_TRUE(session.WaitExit(30s).has_value()) << "still running 30 s after its start\n" << session.Log();
    std::string said = display.said;
    said.replace(said.find("{}"), 2, name);
    EXPECT_EQ(OneLineEndFault(session, "Halvex: " + said + "\n"), "");
  }
}

// The stages of the start where a test holds it.
constexpr const char* kStartStages[] = {"start",
                                        "gl-toolkit-started",
                                        "window-toolkit-started",
                                        "dialog-toolkit-started",
                                        "main-window-shown",
                                        "render-thread-started"};

// Starts the program on a picture, held at the stage; the file whose
// removal lets it go on, empty when it was never held there.
std::string StartHeldAt(HalvexSession& session, const std::string& stage) {
  const std::string picture = session.pictures() + "/a.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const std::string held = session.home() + "/held";
  session.SetEnvironment("HALVEX_TEST_HOLD", stage + ":" + held);
  if (!session.Start({picture})) return "";
  return session.Until(20s, [&] { return FileExists(held); }) ? held : "";
}

// The picture shown in the main window, drawn whole, and the window's close
// ending the program with status 0.
void ExpectThePictureShownAndClosed(HalvexSession& session) {
  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
  // A manager that has just come lists the windows it takes up one by one.
  const unsigned long window = session.WaitForMainWindow(20s);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
  EXPECT_EQ(CloseFault(session, window), "");
}

// The start goes on from each stage with another window manager, as one
// desktop's manager replaces another's (`openbox --replace`): the program
// shows its picture and closes as always.
TEST(StartWindow, AWindowManagerReplacedAtAnyStageOfTheStartLeavesTheProgramRunning) {
  for (const char* stage : kStartStages) {
    SCOPED_TRACE(stage);
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    const std::string held = StartHeldAt(session, stage);
    ASSERT_NE(held, "") << "never held at " << stage;
    // A window shown is the manager's once it lists it: a window whose map
    // request the old manager had not yet taken is lost by the replacement
    // in any program (X drops the request with the manager that was to take it).
    // Held right after its Show, the program has not asked for the map yet:
    // its event loop does (wx maps a new frame once the manager has told the
    // frame's size), so the window is listed only after the hold is over.
    if (std::string(stage) == "main-window-shown") std::filesystem::remove(held);
    if (std::string(stage) == "main-window-shown" || std::string(stage) == "render-thread-started") {
      ASSERT_NE(session.WaitForMainWindow(20s), 0u) << "the window shown was never listed";
    }
    ASSERT_TRUE(server.ReplaceWindowManager()) << "openbox --replace did not take over";
    std::filesystem::remove(held);
    ExpectThePictureShownAndClosed(session);
  }
}

// The window manager killed at each stage of the start, its check window
// gone while the screen still names it, and killed before the start with a
// new one coming while the program waits for it (held there). The start
// ends in the window, or, with the manager gone for good before the GL
// toolkit reads it, in one line that says so: never in X's own lines and
// an abort.
TEST(StartWindow, AWindowManagerKilledDuringTheStartEndsItInTheWindowOrInOneLine) {
  std::vector<std::string> stages(std::begin(kStartStages), std::end(kStartStages));
  constexpr const char* kAwaited = "window-manager-awaited";
  stages.push_back(kAwaited);
  for (const std::string& stage : stages) {
    SCOPED_TRACE(stage);
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    // Off: on a small disk for temporary files the program would add a line.
    session.SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
    if (stage == kAwaited) server.KillWindowManager();
    const std::string held = StartHeldAt(session, stage);
    ASSERT_NE(held, "") << "never held at " << stage;
    if (stage == kAwaited) {
      ASSERT_TRUE(server.StartWindowManager()) << "openbox did not start again";
    } else {
      server.KillWindowManager();
    }
    std::filesystem::remove(held);
    // Without a manager the window is found by its title among the shown ones.
    const auto window_shown = [&] {
      return !session.Tool({"xdotool", "search", "--onlyvisible", "--name", kProductTitle}).output.empty();
    };
    bool came = false;
    try {
      came = session.Until(30s, window_shown);
    } catch (const ProgramEnded&) {
      came = true;  // the end, looked at below
    }
    ASSERT_TRUE(came) << session.EndReport();
    if (!session.Running()) {
      ASSERT_NE(stage, kAwaited) << "a window manager came back, and the start ended: " << session.EndReport();
      EXPECT_EQ(OneLineEndFault(session, "Halvex: the window manager of the display " + server.display() +
                                             " ended as Halvex started; start Halvex again once a window manager "
                                             "runs.\n"),
                "");
      continue;
    }
    if (stage != kAwaited) {
      ASSERT_TRUE(server.StartWindowManager()) << "openbox did not start again";
    }
    ExpectThePictureShownAndClosed(session);
  }
}

// The files a run left half-written in the home folder (its temporary files).
std::vector<std::string> HalfWritten(const std::string& home) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(home, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".tmp") found.push_back(it->path());
  }
  return found;
}

// SIGTERM (a logout's, a shutdown's), SIGINT (Ctrl+C in the terminal the
// program was started from) and SIGHUP (the terminal closed) at each stage
// of the start: the program closes as it does later, with status 0, by no
// signal, and leaves nothing half-written; before its window it ends at
// once and writes nothing, after it the preferences it wrote are whole.
class StartSignalWindowTest : public ::testing::TestWithParam<int> {};

TEST_P(StartSignalWindowTest, ATerminatingSignalAtAnyStageOfTheStartClosesTheProgramWithStatusZero) {
  const int signal_number = GetParam();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  for (const char* stage : kStartStages) {
    SCOPED_TRACE(stage);
    HalvexSession session(server);
    const std::string held = StartHeldAt(session, stage);
    ASSERT_NE(held, "") << "never held at " << stage;
    session.Signal(signal_number);
    std::filesystem::remove(held);
    ASSERT_TRUE(session.WaitExit(30s).has_value()) << "still running 30 s after the signal\n" << session.Log();
    const int how = session.WaitStatus();
    EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << session.EndReport();
    EXPECT_EQ(HalfWritten(session.home()), std::vector<std::string>{});
    // Before the window there is nothing to store: the start ends at once.
    const bool window_up = stage == std::string("main-window-shown") || stage == std::string("render-thread-started");
    if (!window_up) {
      EXPECT_FALSE(FileExists(session.config_file())) << "preferences written by a start that ended before its window";
    } else if (FileExists(session.config_file())) {
      const std::string preferences = ReadFile(session.config_file());
      EXPECT_NE(preferences.find("PicturesPath=" + session.pictures() + "\n"), std::string::npos) << preferences;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StartSignalWindowTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string("SIG") + sigabbrev_np(info.param);
                         });

// Whether the running program ignores the signal, as the system says.
bool Ignores(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigIgn:")) {
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (mask >> (signal_number - 1)) & 1;
    }
  }
  return false;
}

// Started with a signal its parent set to be ignored (`nohup halvex
// a.dng &`, a script's background job ignoring Ctrl+C): the signal stays
// ignored, sent in the first moment of the start and with the window up,
// and the program goes on: an edit is stored, and it closes as always.
TEST(StartWindow, ASignalTheParentIgnoredStaysIgnoredFromTheFirstMomentOn) {
  const struct {
    const char* parent;
    std::vector<std::string> launcher;
    int signal_number;
  } parents[] = {
      {"nohup", {"nohup"}, SIGHUP},
      {"a background job ignoring Ctrl+C", {"sh", "-c", "trap '' INT; exec \"$0\" \"$@\""}, SIGINT},
  };
  for (const auto& parent : parents) {
    SCOPED_TRACE(parent.parent);
    XServer server;
    if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
    HalvexSession session(server);
    const std::string picture = session.pictures() + "/a.dng", sidecar = session.pictures() + "/a.xmp";
    test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
    const std::string held = session.home() + "/held";
    session.SetEnvironment("HALVEX_TEST_HOLD", "start:" + held);
    ASSERT_TRUE(session.StartThrough(parent.launcher, {picture}));
    ASSERT_TRUE(session.Until(20s, [&] { return FileExists(held); })) << "never held at the start";
    session.Signal(parent.signal_number);
    std::filesystem::remove(held);
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
    session.Signal(parent.signal_number);
    EXPECT_TRUE(Ignores(session.pid(), parent.signal_number));
    ASSERT_TRUE(EditStoredIn(session, window, sidecar, 40)) << "the edit was not stored\n" << session.EndReport();
    EXPECT_EQ(CloseFault(session, window), "");
  }
}

}  // namespace
}  // namespace halvex::gui_test
