// The main window as the window manager places it. A logout's or a
// terminal's signal that comes while the manager has not yet put the window
// on the screen (busy, or stopped) ends the start writing nothing; the
// window's size, place and maximised state are stored only from a window a
// manager placed; and on a desktop that publishes no work area for X
// programs (weston's XWayland) the window stands within the screen with its
// frame at every start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"
#include "support/window_pictures.h"

// A namespace of its own: the window tests compile in batches.
namespace halvex::gui_test::window_placement_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window as the preferences store it.
struct StoredWindow {
  int width = 0, height = 0, x = 0, y = 0;
  bool maximized = false;
};

std::string PreferencesOf(const StoredWindow& window, const std::string& pictures) {
  return "PicturesPath=" + pictures + "\nWindowSizeX=" + std::to_string(window.width) +
         "\nWindowSizeY=" + std::to_string(window.height) + "\nWindowPosX=" + std::to_string(window.x) +
         "\nWindowPosY=" + std::to_string(window.y) + "\nWindowMaximized=" + (window.maximized ? "1" : "0") + "\n";
}

void StorePreferences(HalvexSession& session, const std::string& text) {
  fs::create_directories(fs::path(session.config_file()).parent_path());
  std::ofstream(session.config_file(), std::ios::binary | std::ios::trunc) << text;
}

// The window's lines of the stored preferences, in the order they stand.
std::string StoredWindowLines(HalvexSession& session) {
  std::istringstream lines(FileExists(session.config_file()) ? ReadFile(session.config_file()) : "");
  std::string line, window;
  while (std::getline(lines, line))
    if (line.starts_with("Window")) window += line + "\n";
  return window;
}

// The files of the thumbnail cache.
std::vector<std::string> CachedThumbnails(HalvexSession& session) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(session.home() + "/.cache/Quillan Halvex", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) found.push_back(it->path());
  }
  return found;
}

// Files a run left half-written in the home folder.
std::vector<std::string> HalfWritten(HalvexSession& session) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(session.home(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".tmp") found.push_back(it->path());
  }
  return found;
}

bool Maximized(HalvexSession& session, unsigned long window) {
  const std::string state = session.Tool({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"}).output;
  return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// A terminating signal (a logout's SIGHUP or SIGTERM, Ctrl+C's SIGINT in the
// terminal the program was started from) after the start's last stage, while
// the window manager has not put the window on the screen (stopped here, as
// a busy or hung one): the program ends with status 0, by no signal, and
// writes nothing: the stored preferences, a maximised window of 1000 x 700,
// stay byte for byte, and no thumbnail is made. Once the manager goes on, the
// next start opens the stored window maximised, lists the folder and makes
// its thumbnail. (Before, the window's own close took the signal and stored
// the window as it stood, unplaced.)
TEST(WindowPlacementWindow, ASignalBeforeTheManagerPutTheWindowOnTheScreenEndsTheStartWritingNothing) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  const StoredWindow stored{1000, 700, 20, 30, true};
  std::unique_ptr<HalvexSession> session;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    session = std::make_unique<HalvexSession>(server);
    // Its embedded preview makes a thumbnail the cache keeps.
    const std::string picture = session->pictures() + "/a.dng";
    WriteDng(picture, MakeDng(kLayouts[1], EntryColor(0)));
    const std::string preferences = PreferencesOf(stored, session->pictures());
    StorePreferences(*session, preferences);
    // Held at the start's last stage, the window shown to the toolkit and
    // its manager not yet asked to map it; the manager stops meanwhile.
    const std::string held = session->home() + "/held";
    session->SetEnvironment("HALVEX_TEST_HOLD", "main-window-shown:" + held);
    ASSERT_TRUE(session->Start({picture}));
    ASSERT_TRUE(session->Until(20s, [&] { return FileExists(held); })) << "never held at the last stage";
    server.StopWindowManager();
    session->Signal(signal_number);
    fs::remove(held);
    const bool ended = session->WaitExit(30s).has_value();
    server.ContinueWindowManager();
    ASSERT_TRUE(ended) << "still running 30 s after the signal\n" << session->Log();
    const int how = session->WaitStatus();
    EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << session->EndReport();
    EXPECT_EQ(ReadFile(session->config_file()), preferences) << "the stored preferences were written over";
    EXPECT_EQ(CachedThumbnails(*session), std::vector<std::string>{});
    EXPECT_EQ(HalfWritten(*session), std::vector<std::string>{});
  }

  session->SetEnvironment("HALVEX_TEST_HOLD", "");
  const std::string picture = session->pictures() + "/a.dng";
  ASSERT_TRUE(session->StartAgain({picture}));
  ASSERT_TRUE(session->WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session->EndReport();
  const unsigned long window = session->MainWindow();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(session->Until(20s, [&] { return Maximized(*session, window); })) << "the stored window is not maximised";
  EXPECT_TRUE(session->Until(30s, [&] { return !CachedThumbnails(*session).empty(); })) << "no thumbnail was made";
  EXPECT_EQ(CloseFault(*session, window), "");
}

// No window manager runs (a session's manager that died, a bare X server):
// no manager placed the window, so its close, here a SIGTERM, stores the
// preferences with the window as it was stored, maximised 1000 x 700 at
// 20, 30: the window the program showed unframed and unmaximised is no
// manager's placing. (Before, the close stored the window unmaximised.)
TEST(WindowPlacementWindow, AWindowNoManagerPlacedLeavesTheStoredWindowAsItWas) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  server.KillWindowManager();
  HalvexSession session(server);
  // Ended as a manager that leaves nothing behind: the screen names none.
  session.Tool({"xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
  const std::string picture = session.pictures() + "/a.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const StoredWindow stored{1000, 700, 20, 30, true};
  StorePreferences(session, PreferencesOf(stored, session.pictures()));
  ASSERT_TRUE(session.Start({picture}));
  // Without a manager the window is found by its title among the shown ones;
  // the picture's name in it says the folder was listed and the picture opened.
  // (xdotool reads the title as a pattern, the marks around the name between.)
  ASSERT_TRUE(session.Until(30s, [&] {
    return !session.Tool({"xdotool", "search", "--onlyvisible", "--name", "a\\.dng.* - Quillan Halvex 2\\.28$"})
                .output.empty();
  })) << session.EndReport();
  session.Signal(SIGTERM);
  ASSERT_TRUE(session.WaitExit(30s).has_value()) << "still running 30 s after the signal\n" << session.Log();
  const int how = session.WaitStatus();
  EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << session.EndReport();
  const std::string preferences = ReadFile(session.config_file());
  // Written by the close: its keys stand in the program's own order.
  EXPECT_NE(preferences.find("JPEGQuality="), std::string::npos) << preferences;
  EXPECT_EQ(StoredWindowLines(session),
            "WindowSizeX=1000\nWindowSizeY=700\nWindowPosX=20\nWindowPosY=30\nWindowMaximized=1\n");
}

}  // namespace
}  // namespace halvex::gui_test::window_placement_window
