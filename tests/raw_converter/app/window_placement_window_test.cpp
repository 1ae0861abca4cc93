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
#include "raw_converter/wayland_desktop.h"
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

// ---------------------------------------------------------------- Wayland

std::optional<WindowGeometry> ScreenOf(HalvexSession& session) {
  const CommandResult r = session.Tool({"xwininfo", "-root"});
  if (r.status != 0) return std::nullopt;
  WindowGeometry g;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("Width:") != std::string::npos) g.width = std::atoi(line.c_str() + line.find(':') + 1);
    if (line.find("Height:") != std::string::npos) g.height = std::atoi(line.c_str() + line.find(':') + 1);
  }
  return g;
}

// The window the manager framed the program's window in (its parent below
// the screen's root), or the window itself where it has no frame.
std::optional<WindowGeometry> FrameAround(HalvexSession& session, unsigned long window) {
  const CommandResult tree = session.Tool({"xwininfo", "-tree", "-id", std::to_string(window)});
  const std::string said = "Parent window id: ";
  const size_t at = tree.output.find(said);
  if (tree.status != 0 || at == std::string::npos) return std::nullopt;
  const unsigned long parent = std::strtoul(tree.output.c_str() + at + said.size(), nullptr, 16);
  const CommandResult root = session.Tool({"xwininfo", "-root"});
  const std::string root_said = "Window id: ";
  const size_t root_at = root.output.find(root_said);
  const unsigned long root_id =
      root_at == std::string::npos ? 0 : std::strtoul(root.output.c_str() + root_at + root_said.size(), nullptr, 16);
  return session.Geometry(parent == 0 || parent == root_id ? window : parent);
}

bool Within(const WindowGeometry& inner, const WindowGeometry& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::string Text(const std::optional<WindowGeometry>& g) {
  if (!g) return "none";
  return std::to_string(g->width) + "x" + std::to_string(g->height) + " at " + std::to_string(g->x) + "," +
         std::to_string(g->y);
}

// Weston's XWayland publishes no work area, and its panel and the frames it
// draws around X windows take room of the screen the program cannot see
// before its window is placed. At each start (the first, with no stored
// window; one with the window the last run stored; one with the window a
// larger screen stored; one with a window a little smaller than the screen,
// which its frame does not fit) the window's content stands within the
// screen, and so does its frame: the window is maximised, which the desktop
// fits to the room it keeps free, or the manager's frame lies within the
// screen. A window that fits with its frame keeps its size and is not
// maximised. (Before, the window opened at the screen's size below the
// panel, its right and bottom edges beyond the screen.)
TEST(WindowPlacementWindow, OnADesktopWithoutAWorkAreaTheWindowStandsWithinTheScreenWithItsFrame) {
  WaylandDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << "no Wayland desktop for the test: " << desktop.failure();
  HalvexSession session(desktop);
  session.SetEnvironment("WAYLAND_DISPLAY", desktop.wayland_display());
  session.SetEnvironment("XDG_RUNTIME_DIR", desktop.runtime_folder());
  session.SetEnvironment("XDG_SESSION_TYPE", "wayland");
  const std::string picture = session.pictures() + "/a.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const std::optional<WindowGeometry> screen = ScreenOf(session);
  ASSERT_TRUE(screen && screen->width > 0) << "the screen's size was not read";
  const struct {
    const char* start;
    std::optional<StoredWindow> stored;  // none: as the last run left it
    bool fits;                           // fits the screen with its frame
  } starts[] = {
      {"the first start", std::nullopt, false},
      {"the window the last run stored", std::nullopt, false},
      {"a larger screen's window", StoredWindow{1600, 1000, 300, 200, false}, false},
      {"a window as large as the screen less a few pixels",
       StoredWindow{screen->width - 20, screen->height - 10, 10, 5, false}, false},
      {"a window that fits", StoredWindow{800, 500, 100, 100, false}, true},
  };
  bool first = true;
  for (const auto& start : starts) {
    SCOPED_TRACE(start.start);
    if (start.stored) StorePreferences(session, PreferencesOf(*start.stored, session.pictures()));
    ASSERT_TRUE(first ? session.Start({picture}) : session.StartAgain({picture}));
    first = false;
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 60s)) << session.EndReport();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    std::optional<WindowGeometry> content, frame;
    bool maximized = false;
    const auto within = [&] {
      content = session.Geometry(window);
      frame = FrameAround(session, window);
      maximized = Maximized(session, window);
      return content && frame && Within(*content, *screen) && (maximized || Within(*frame, *screen));
    };
    EXPECT_TRUE(session.Until(20s, within)) << "the window " << Text(content) << " in its frame " << Text(frame)
                                            << (maximized ? ", maximised," : "") << " on the screen " << Text(screen);
    if (start.fits) {
      EXPECT_FALSE(maximized);
      EXPECT_TRUE(content && content->width == start.stored->width && content->height == start.stored->height)
          << Text(content);
    }
    EXPECT_EQ(CloseFault(session, window), "");
  }
}

}  // namespace
}  // namespace halvex::gui_test::window_placement_window
