// The program on a Wayland desktop (weston with its XWayland), with the
// variables such desktops set for every program (GDK_BACKEND=wayland,
// QT_QPA_PLATFORM=wayland) set and unset: it shows and edits its picture
// through XWayland, the file manager it opens gets the variables as the
// desktop set them, and without any X display it ends in one line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "raw_converter/wayland_desktop.h"
#include "support/engine_files.h"

// A namespace of its own: the window tests compile in batches.
namespace halvex::gui_test::toolkits_on_x_window {
namespace {

using namespace std::chrono_literals;

// How a desktop sets the toolkits' variables for every program it starts.
struct DesktopSetting {
  const char* name;
  std::optional<std::string> gdk_backend;
  std::optional<std::string> qt_platform;
};

void PrintTo(const DesktopSetting& setting, std::ostream* out) { *out << setting.name; }

const DesktopSetting kSettings[] = {
    {"Neither", std::nullopt, std::nullopt},
    {"GdkBackendWayland", "wayland", std::nullopt},
    {"QtPlatformWayland", std::nullopt, "wayland"},
    {"Both", "wayland", "wayland"},
};

// A session on the desktop with its variables as a Wayland desktop sets
// them, and the launcher that unsets those the setting leaves unset (the
// test's own environment may hold them).
std::vector<std::string> OnTheDesktop(HalvexSession& session, const WaylandDesktop& desktop,
                                      const DesktopSetting& setting) {
  session.SetEnvironment("WAYLAND_DISPLAY", desktop.wayland_display());
  session.SetEnvironment("XDG_RUNTIME_DIR", desktop.runtime_folder());
  session.SetEnvironment("XDG_SESSION_TYPE", "wayland");
  std::vector<std::string> launcher = {"env"};
  const auto set = [&](const char* name, const std::optional<std::string>& value) {
    if (value) {
      session.SetEnvironment(name, *value);
    } else {
      launcher.insert(launcher.end(), {"-u", name});
    }
  };
  set("GDK_BACKEND", setting.gdk_backend);
  set("QT_QPA_PLATFORM", setting.qt_platform);
  return launcher;
}

// What the file manager's opener records: the folder and the variables as
// it got them.
std::string OpenerLine(const std::string& folder, const DesktopSetting& setting) {
  return folder + " GDK_BACKEND=" + setting.gdk_backend.value_or("(unset)") +
         " QT_QPA_PLATFORM=" + setting.qt_platform.value_or("(unset)") + "\n";
}

// A picture of twelve strong colours in a grid of 4 x 3.
std::vector<uint8_t> ColourPatches() {
  test_support::TestDngOptions options;
  options.cols = 600;
  options.rows = 400;
  options.srgbPatches = true;
  return test_support::MakeTestDng(options);
}

// The view (left of the side column, above the strip) shows the picture's
// green and blue patches, whatever its zoom: neither the server's plain
// white nor the start page.
bool ShowsThePicture(const Screenshot& shot) {
  const Screenshot view = shot.Crop(0, 0, shot.width - kSideColumn, shot.height - kStripHeight);
  long green = 0, blue = 0;
  for (int y = 0; y < view.height; ++y) {
    for (int x = 0; x < view.width; ++x) {
      const Rgb p = view.At(x, y);
      green += p.g > p.r + 60 && p.g > p.b + 60;
      blue += p.b > p.r + 60 && p.b > p.g + 60;
    }
  }
  const long area = long(view.width) * view.height;
  return area > 0 && green * 20 > area && blue * 20 > area;
}

class ToolkitsOnXWindow : public ::testing::TestWithParam<DesktopSetting> {};

// Each start ends in a window that shows the picture and stores a slider's
// edit in its sidecar; the key O opens the picture's folder in the file
// manager with the variables as the desktop set them; the close ends the
// program with status 0. Qt never says that it looked for a Wayland
// plugin. Before, GDK_BACKEND=wayland and QT_QPA_PLATFORM=wayland each
// aborted the start, and every start said Qt found no Wayland plugin.
TEST_P(ToolkitsOnXWindow, TheProgramShowsAndEditsItsPictureThroughXWayland) {
  const DesktopSetting& setting = GetParam();
  WaylandDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << "no Wayland desktop for the test: " << desktop.failure();
  HalvexSession session(desktop);
  const std::vector<std::string> launcher = OnTheDesktop(session, desktop, setting);
  const std::string opener = session.home() + "/bin/xdg-open", opened = session.home() + "/xdg-open.log";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s GDK_BACKEND=%s QT_QPA_PLATFORM=%s\\n' \"$*\" "
                           "\"${GDK_BACKEND-(unset)}\" \"${QT_QPA_PLATFORM-(unset)}\" >> \"$HOME/xdg-open.log\"\n";
  const std::string picture = session.pictures() + "/a.dng", sidecar = session.pictures() + "/a.xmp";
  test_support::WriteBytes(picture, ColourPatches());

  ASSERT_TRUE(session.StartThrough(launcher, {picture}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 60s)) << session.EndReport();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  // The window opens within the desktop's screen, below its panel: the
  // screenshot holds it whole.
  ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
  ASSERT_TRUE(session.WaitForScreen(window, 30s, ShowsThePicture)) << "the picture is not shown\n"
                                                                   << session.EndReport();
  ASSERT_TRUE(EditStoredIn(session, window, sidecar, 40)) << "the edit was not stored\n" << session.EndReport();

  session.Key(window, "o");
  EXPECT_TRUE(WaitForFileWith(session, opened, OpenerLine(session.pictures(), setting), 20s))
      << "the file manager was opened as:\n"
      << ReadFile(opened);
  EXPECT_EQ(CloseFault(session, window), "");
  EXPECT_EQ(session.Log().find("Could not find the Qt platform plugin"), std::string::npos) << session.Log();
}

// No X display at all (DISPLAY unset, the desktop's XWayland off): status
// 1, by no signal, with one line that says so, whatever the variables say.
TEST_P(ToolkitsOnXWindow, WithoutAnyXDisplayTheStartEndsInOneTrueLine) {
  const DesktopSetting& setting = GetParam();
  WaylandDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << "no Wayland desktop for the test: " << desktop.failure();
  HalvexSession session(desktop);
  std::vector<std::string> launcher = OnTheDesktop(session, desktop, setting);
  launcher.insert(launcher.begin() + 1, {"-u", "DISPLAY"});
  const std::string picture = session.pictures() + "/a.dng";
  test_support::WriteBytes(picture, ColourPatches());

  ASSERT_TRUE(session.StartThrough(launcher, {picture}));
  ASSERT_TRUE(session.WaitExit(30s).has_value()) << "still running 30 s after its start\n" << session.Log();
  const int how = session.WaitStatus();
  EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 1) << session.EndReport();
  EXPECT_EQ(session.Log(),
            "Halvex: no X display to open: DISPLAY is not set; on a Wayland desktop Halvex needs the desktop's "
            "XWayland.\n");
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolkitsOnXWindow, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<DesktopSetting>& info) { return info.param.name; });

}  // namespace
}  // namespace halvex::gui_test::toolkits_on_x_window
