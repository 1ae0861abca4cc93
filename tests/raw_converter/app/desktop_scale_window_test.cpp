// The window on a dense screen whose desktop scales its windows (GDK_SCALE,
// as a desktop sets it on such a screen), and the same screen unscaled: the
// window fits the screen, the picture fills its place at the screen's own
// pixels, the side panel and the strip are drawn at the desktop's scale and
// a click lands on the control drawn under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "raw_converter/gui_session.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"
#include "support/window_pictures.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;

// A screen of 192 dots per inch, the desktop's scale on it and the screen's
// size (a 16-inch laptop's, smaller than the 3200 x 2000 ones to keep the
// software drawing quick). The scale is set in the program's environment,
// or served by the desktop's X settings as a desktop does.
struct Desktop {
  const char* name;
  int scale;
  bool by_settings = false;
  int width = 2560, height = 1600, dots_per_inch = 192;
};

// Named in the test's name and its reports by its name alone.
void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

const Desktop kDesktops[] = {{"ScaledTwice", 2}, {"Unscaled", 1}, {"ScaledTwiceByTheDesktopSettings", 2, true}};

// The picture opened: patches of strong colours, no pixel near black. The
// view shows it less the engine's border of 8 pixels on each side.
constexpr int kPictureWidth = 800, kPictureHeight = 480;
constexpr int kShownWidth = kPictureWidth - 16, kShownHeight = kPictureHeight - 16;

std::string Text(const WindowGeometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " + std::to_string(g.x) + "," +
         std::to_string(g.y);
}

// The picture's rectangle in the view (x0, y0, x1, y1 within it); empty when
// the view shows nothing but black.
std::vector<int> PictureIn(const Screenshot& shot, const WindowGeometry& view) {
  return shot.Crop(view.x, view.y, view.x + view.width, view.y + view.height).ContentBox(Rgb{0, 0, 0}, 40);
}

std::string BoxText(const std::vector<int>& box) {
  if (box.empty()) return "nothing";
  return std::to_string(box[2] - box[0]) + "x" + std::to_string(box[3] - box[1]) + " at " + std::to_string(box[0]) +
         "," + std::to_string(box[1]);
}

bool Near(int a, int b, int tolerance = 2) { return std::abs(a - b) <= tolerance; }

// Fitted: the picture meets two opposite edges of the view and stands in the
// middle between the other two, at its own proportions.
bool FillsTheView(const std::vector<int>& box, const WindowGeometry& view) {
  if (box.empty()) return false;
  const int w = box[2] - box[0], h = box[3] - box[1];
  const bool across = Near(box[0], 0) && Near(box[2], view.width) && Near(box[1] + box[3], view.height, 3);
  const bool down = Near(box[1], 0) && Near(box[3], view.height) && Near(box[0] + box[2], view.width, 3);
  const double proportions = double(w) * kShownHeight / (double(h) * kShownWidth);
  return (across || down) && std::abs(proportions - 1) < 0.02;
}

// At 100 %: one of the picture's pixels on each of the screen's, in the
// middle of the view.
bool ShownPixelForPixel(const std::vector<int>& box, const WindowGeometry& view) {
  return !box.empty() && Near(box[2] - box[0], kShownWidth) && Near(box[3] - box[1], kShownHeight) &&
         Near(box[0] + box[2], view.width, 3) && Near(box[1] + box[3], view.height, 3);
}

// The window with the window manager's frame around it, in the screen's
// pixels.
std::optional<WindowGeometry> Framed(HalvexSession& session, unsigned long window) {
  const auto g = session.Geometry(window);
  if (!g) return std::nullopt;
  // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 32, 5": left, right, top, bottom.
  const std::string said = session.Tool({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"}).output;
  int left = 0, right = 0, top = 0, bottom = 0;
  const size_t at = said.find('=');
  if (at == std::string::npos ||
      std::sscanf(said.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
    return std::nullopt;
  return WindowGeometry{g->x - left, g->y - top, g->width + left + right, g->height + top + bottom};
}

bool OnTheScreen(const WindowGeometry& g, const Desktop& d) {
  return g.x >= 0 && g.y >= 0 && g.x + g.width <= d.width && g.y + g.height <= d.height;
}

class DesktopScaleWindow : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    const Desktop& d = GetParam();
    server_ = std::make_unique<XServer>(d.width, d.height, d.dots_per_inch);
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
    if (d.by_settings) {
      // As a desktop serves them on a dense screen: windows at twice the size,
      // their text at the unscaled density.
      const std::string why = server_->ServeDesktopSettings("Gdk/WindowScalingFactor " + std::to_string(d.scale) +
                                                            "\nGdk/UnscaledDPI 98304\nXft/DPI " +
                                                            std::to_string(d.dots_per_inch * 1024) + "\n");
      if (!why.empty()) GTEST_SKIP() << "no desktop settings: " << why;
      return;
    }
    // The scale the desktop sets, and no other scaling of the test's own
    // environment.
    session_->SetEnvironment("GDK_SCALE", std::to_string(d.scale));
    session_->SetEnvironment("GDK_DPI_SCALE", "1");
  }

  // Starts the program on the picture; with the desktop's settings, without
  // any scale the test's own environment may set.
  bool StartOn(const std::string& picture) {
    if (!GetParam().by_settings) return session_->Start({picture});
    return session_->StartThrough({"env", "-u", "GDK_SCALE", "-u", "GDK_DPI_SCALE"}, {picture});
  }

  // The main window's client area, once the window, framed, lies whole on
  // the screen, taking most of it; a failure says where it is.
  std::optional<WindowGeometry> FittedWindow(unsigned long window) {
    const Desktop& d = GetParam();
    std::optional<WindowGeometry> framed;
    const auto fits = [&] {
      framed = Framed(*session_, window);
      return framed && OnTheScreen(*framed, d) && framed->width >= d.width * 3 / 4 &&
             framed->height >= d.height * 3 / 4;
    };
    if (session_->Until(20s, fits)) return session_->Geometry(window);
    ADD_FAILURE() << "the framed window is " << (framed ? Text(*framed) : "not there") << " on a screen of " << d.width
                  << "x" << d.height << " at a scale of " << d.scale;
    return std::nullopt;
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
};

TEST_P(DesktopScaleWindow, TheWindowFitsAndItsControlsAnswerWhereTheyAreDrawn) {
  const int s = GetParam().scale;
  const std::string picture = session_->pictures() + "/a.dng";
  test_support::TestDngOptions options;
  options.cols = kPictureWidth;
  options.rows = kPictureHeight;
  options.srgbPatches = true;
  test_support::WriteBytes(picture, test_support::MakeTestDng(options));
  // A second picture, whose thumbnail is one colour.
  WriteDng(session_->pictures() + "/b.dng", MakeDng(kLayouts[0], EntryColor(1)));

  ASSERT_TRUE(StartOn(picture));
  ASSERT_TRUE(session_->WaitForTitle(std::string("a.dng - ") + kProductTitle, 60s))
      << session_->MainTitle() << session_->Log();
  const unsigned long window = session_->MainWindow();
  const std::optional<WindowGeometry> g = FittedWindow(window);
  ASSERT_TRUE(g);

  // The panes at the desktop's scale: the side column and the strip as wide
  // and high as the desktop makes them, the picture's place the rest.
  const int side = kSideColumn * s, strip = kStripHeight * s;
  std::vector<WindowGeometry> panes;
  const bool laid_out = session_->Until(20s, [&] {
    panes = session_->ShownPanes(window);
    if (panes.size() != 3) return false;
    const WindowGeometry &view = panes[0], &column = panes[1], &bottom = panes[2];
    return view.x == 0 && view.y == 0 && view.width == g->width - side && view.height == g->height - strip &&
           column.x == view.width && column.width == side && bottom.y == view.height && bottom.width == g->width &&
           bottom.height == strip;
  });
  std::string shown;
  for (const WindowGeometry& pane : panes) shown += " " + Text(pane);
  ASSERT_TRUE(laid_out) << "panes of a " << Text(*g) << " window:" << shown;
  const WindowGeometry view = panes[0];

  // The picture fills its place, fitted.
  std::vector<int> box;
  EXPECT_TRUE(session_->WaitForScreen(window, 60s,
                                      [&](const Screenshot& shot) {
                                        box = PictureIn(shot, view);
                                        return FillsTheView(box, view);
                                      }))
      << "the picture shows as " << BoxText(box) << " in a view of " << Text(view);

  // A slider of the side panel, dragged where it is drawn, edits the picture:
  // the edit is stored in its sidecar.
  EXPECT_TRUE(EditStoredIn(*session_, window, SidecarPathFor(picture).string(), 30, s))
      << "the brightness slider did not answer at a scale of " << s << "\n"
      << session_->Log();

  // The toolbar's 100 % button: the picture then takes as many of the
  // screen's pixels as it has.
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + g->width - 463 * s),
                  std::to_string(g->y + g->height - strip + 11 * s), "click", "1"});
  EXPECT_TRUE(session_->WaitForScreen(window, 30s,
                                      [&](const Screenshot& shot) {
                                        box = PictureIn(shot, view);
                                        return ShownPixelForPixel(box, view);
                                      }))
      << "after a click on 1:1 the picture shows as " << BoxText(box) << " in a view of " << Text(view);

  // The second picture's thumbnail, drawn at the desktop's scale, opens it.
  // The pointer waits over the picture, away from the strip's magnifier.
  session_->Tool({"xdotool", "mousemove", std::to_string(g->x + view.width / 2), std::to_string(g->y + 10 * s)});
  const int thumbnail_x = int(1.5 * 100 * kStripHeight / 123.0) * s, thumbnail_y = g->height - strip + 65 * s;
  Rgb seen;
  EXPECT_TRUE(session_->WaitForScreen(window, 30s,
                                      [&](const Screenshot& shot) {
                                        seen = shot.Mean(thumbnail_x - 3 * s, thumbnail_y - 3 * s, thumbnail_x + 3 * s,
                                                         thumbnail_y + 3 * s);
                                        return EntryOfColor(seen) == 1;
                                      }))
      << "the strip shows " << seen.r << "," << seen.g << "," << seen.b << " where b.dng's thumbnail belongs";
  session_->Tool(
      {"xdotool", "mousemove", std::to_string(g->x + thumbnail_x), std::to_string(g->y + thumbnail_y), "click", "1"});
  EXPECT_TRUE(session_->WaitForTitle(std::string("b.dng - ") + kProductTitle, 30s))
      << "a click on b.dng's thumbnail left " << session_->MainTitle();

  EXPECT_EQ(CloseFault(*session_, window), "");
}

// A window stored by a run on the same screen unscaled (its size in the
// screen's pixels) still fits once the desktop scales twice.
TEST(DesktopScaleWindowStored, AWindowStoredUnscaledFitsTheScaledDesktop) {
  const Desktop d = kDesktops[0];
  XServer server(d.width, d.height, d.dots_per_inch);
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  session.SetEnvironment("GDK_DPI_SCALE", "1");
  session.SetEnvironment("GDK_SCALE", "1");
  ASSERT_TRUE(session.Start({}));
  unsigned long window = session.WaitForMainWindow(30s);
  ASSERT_NE(window, 0u) << session.Log();
  std::optional<WindowGeometry> g;
  ASSERT_TRUE(session.Until(20s, [&] { return (g = session.Geometry(window)) && g->width > d.width / 2; }));
  ASSERT_EQ(CloseFault(session, window), "");
  // Wider than the scaled desktop's units reach.
  const std::string stored = ReadFile(session.config_file());
  const size_t at = stored.find("WindowSizeX=");
  ASSERT_NE(at, std::string::npos) << stored;
  ASSERT_GT(std::atoi(stored.c_str() + at + 12), d.width / d.scale) << stored;

  session.SetEnvironment("GDK_SCALE", std::to_string(d.scale));
  ASSERT_TRUE(session.StartAgain({}));
  window = session.WaitForMainWindow(30s);
  ASSERT_NE(window, 0u) << session.Log();
  const auto fits = [&] { return (g = Framed(session, window)) && OnTheScreen(*g, d); };
  EXPECT_TRUE(session.Until(20s, fits)) << "the framed window is " << (g ? Text(*g) : "not there") << " on a screen of "
                                        << d.width << "x" << d.height << " scaled twice, after\n"
                                        << stored;
  EXPECT_EQ(CloseFault(session, window), "");
}

// A small screen at a large scale (1280 x 800 pixels, 640 x 400 units at a
// scale of 2) has less room than the window's least size: the window still
// fits it.
TEST(DesktopScaleWindowStored, TheWindowFitsASmallScreenScaledTwice) {
  const Desktop d{"Small", 2, false, 1280, 800, 192};
  XServer server(d.width, d.height, d.dots_per_inch);
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  session.SetEnvironment("GDK_DPI_SCALE", "1");
  session.SetEnvironment("GDK_SCALE", std::to_string(d.scale));
  ASSERT_TRUE(session.Start({}));
  const unsigned long window = session.WaitForMainWindow(30s);
  ASSERT_NE(window, 0u) << session.Log();
  std::optional<WindowGeometry> g;
  const auto fits = [&] { return (g = Framed(session, window)) && OnTheScreen(*g, d); };
  EXPECT_TRUE(session.Until(20s, fits)) << "the framed window is " << (g ? Text(*g) : "not there") << " on a screen of "
                                        << d.width << "x" << d.height << " scaled twice";
  EXPECT_EQ(CloseFault(session, window), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopScaleWindow, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return info.param.name; });

}  // namespace
}  // namespace halvex::gui_test
