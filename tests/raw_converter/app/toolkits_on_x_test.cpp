// The toolkits put on X on a Wayland desktop: the line said when there is no
// X display there, and the command line that gives a program the variables
// as the desktop set them, run as the program starts it.
#include "raw_converter/app/toolkits_on_x.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "support/environment.h"

// A namespace of its own: the tests compile in batches.
namespace halvex::toolkits_on_x_test {
namespace {

// An environment of only these variables.
const auto Only = testing::EnvironmentOf;

TEST(ToolkitsOnX, OnlyAWaylandDesktopWithoutAnXDisplayIsSaidInItsOwnWords) {
  const std::string needs = "; on a Wayland desktop Halvex needs the desktop's XWayland.";
  const struct {
    std::map<std::string, std::string> variables;
    std::string said;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "Halvex: no X display to open: DISPLAY is not set" + needs},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ""}}, "Halvex: no X display to open: DISPLAY is empty" + needs},
      // XWayland's display: the start goes on.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, ""},
      // No desktop at all, or an X desktop: the start says it in its own words.
      {{}, ""},
      {{{"DISPLAY", ":1"}}, ""},
      {{{"WAYLAND_DISPLAY", ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(NoXDisplayOnWayland(Only(c.variables)), c.said);
  }
}

// The command line runs as the file manager's opener is run: each
// variable arrives as the desktop set it, bytes and all (a value with
// spaces, an equals sign or a byte that is not UTF-8), an unset one unset
// even where the program's own environment holds it.
TEST(ToolkitsOnX, ProgramsStartedGetTheVariablesAsTheDesktopSetThem) {
  const std::vector<std::string> report = {
      "sh", "-c", "printf '%s|%s|%s' \"$0\" \"${GDK_BACKEND-(unset)}\" \"${QT_QPA_PLATFORM-(unset)}\"", "/photos/a b"};
  const struct {
    std::optional<std::string> gdk, qt;
    std::string got;
  } cases[] = {
      {std::nullopt, std::nullopt, "/photos/a b|(unset)|(unset)"},
      {"wayland", std::nullopt, "/photos/a b|wayland|(unset)"},
      {std::nullopt, "wayland;xcb", "/photos/a b|(unset)|wayland;xcb"},
      {"wayland,x11", "wayland", "/photos/a b|wayland,x11|wayland"},
      {"", "a b=c \xff\xfe", "/photos/a b||a b=c \xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.got);
    const std::vector<DesktopValue> values = {{"GDK_BACKEND", c.gdk}, {"QT_QPA_PLATFORM", c.qt}};
    // The program's own environment has both toolkits on X.
    const gui_test::CommandResult run =
        gui_test::RunCommand(WithDesktopValues(report, values), {{"GDK_BACKEND", "x11"}, {"QT_QPA_PLATFORM", "xcb"}},
                             std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.got);
  }
}

}  // namespace
}  // namespace halvex::toolkits_on_x_test
