// The side panel in the running program: it draws its tabs and sections, and
// dragging a slider, a double click and a typed value reach the controller
// (the value shown is the controller's) and the picture when one shows.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"
#include "support/export_files.h"

namespace halvex::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pixels of the panel's column from the window's right edge.
constexpr int kPanelWidth = 269;

int Luminance(const Rgb& c) { return (c.r * 3 + c.g * 6 + c.b) / 10; }

// Starts the program on the picture and gives its window 1200 x 800 pixels;
// the window, or 0 when none came.
unsigned long StartAt1200By800(HalvexSession& session, const std::string& picture) {
  if (!session.Start({picture})) return 0;
  const unsigned long window = session.WaitForMainWindow(20s);
  if (window == 0) return 0;
  session.SizeWindow(window, 1200, 800);
  // The new size taken and drawn whole.
  session.Until(15s, [&] {
    const auto g = session.Geometry(window);
    return g && g->width == 1200 && g->height == 800;
  });
  session.WaitForDrawn(window, 15s, 1200);
  return window;
}

TEST(SidePanelWindow, AdjustmentsTabSlidersDragResetAndTakeATypedValue) {
  const std::string sample = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  if (!fs::exists(sample)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/panel.dng";
  CopyFile(sample, picture);
  const unsigned long window = StartAt1200By800(session, picture);
  ASSERT_NE(window, 0u) << session.Log();
  auto geometry = session.Geometry(window);
  ASSERT_TRUE(geometry.has_value());
  const int left = geometry->width - kPanelWidth;

  // The tab bar is drawn at the top of the column.
  auto before = session.Capture(window);
  ASSERT_TRUE(before.has_value());
  EXPECT_GT(Luminance(before->Mean(left + 10, 2, left + 200, 14)), 20) << "no tab bar in the side panel";

  // On the folder tab the folder tree (black, no slider tracks) fills the
  // column below the tab bar.
  auto folder_tab = [&](const Screenshot& shot) {
    return shot.ShareNear(left + 190, 90, left + 219, 180, Rgb{230, 0, 0}, 60) < 0.005 &&
           shot.ShareNear(left + 20, 100, left + 250, 400, Rgb{0, 0, 0}, 10) > 0.6;
  };
  // The tree may be filled after the window is first drawn.
  EXPECT_TRUE(session.WaitForScreen(window, 15s, folder_tab)) << "no folder tree below the tabs";

  // The adjustments tab (the second, 56 pixels on) shows the sliders: their
  // tracks end in red; the folder place is gone.
  session.Drag(window, left + 85, 8, left + 85, 8);
  const bool sliders = session.WaitForScreen(window, 5s, [&](const Screenshot& shot) {
    return shot.ShareNear(left + 190, 90, left + 219, 180, Rgb{230, 0, 0}, 60) > 0.02;
  });
  ASSERT_TRUE(sliders) << "no slider tracks on the adjustments tab";
  if (auto shot = session.Capture(window)) {
    EXPECT_FALSE(folder_tab(*shot));
  }

  // Wait for the picture, settled, then drag the brightness handle to the right.
  const int image_right = left - 20;
  // Brightening shows as a brighter mean of the picture.
  const int image_bottom = geometry->height - 170;
  std::optional<Screenshot> shown;
  session.WaitForStill(
      window, 20s, [&](const Screenshot& shot) { return shot.Crop(10, 10, image_right, image_bottom); },
      [&](const Screenshot& shot) {
        shown = shot;
        return shot.ShareNear(10, 10, image_right, image_bottom, Rgb{0, 0, 0}, 8) < 0.9;
      });
  if (!shown) shown = session.Capture(window);
  ASSERT_TRUE(shown.has_value());
  const double dark_before = shown->ShareNear(10, 10, image_right, image_bottom, Rgb{0, 0, 0}, 8);
  const double mean_before = Luminance(shown->Mean(10, 10, image_right, image_bottom));
  const Screenshot value_before = shown->Crop(left + 222, 88, left + 268, 106);
  const int brightness_y = 97;
  session.Drag(window, left + 158, brightness_y, left + 205, brightness_y);
  // The value shown is the controller's: a changed text means the drag
  // reached the controller.
  Screenshot value_after;
  const bool moved = session.WaitForScreen(window, 5s, [&](const Screenshot& shot) {
    value_after = shot.Crop(left + 222, 88, left + 268, 106);
    return value_after.pixels != value_before.pixels;
  });
  EXPECT_TRUE(moved) << "the brightness value shown did not change";
  if (dark_before < 0.9) {
    double mean_after = mean_before;
    const bool brighter = session.WaitForScreen(window, 15s, [&](const Screenshot& shot) {
      mean_after = Luminance(shot.Mean(10, 10, image_right, image_bottom));
      return mean_after > mean_before + 3;
    });
    EXPECT_TRUE(brighter) << "mean brightness of the picture " << mean_before << " -> " << mean_after;
  } else {
    std::printf("the image view shows no picture here; the picture check was not made\n");
  }

  // Double-clicking the slider resets it: the value shown is the first again.
  auto click = [&](int x, int y, int count) {
    session.Tool({"xdotool", "mousemove", std::to_string(geometry->x + x), std::to_string(geometry->y + y), "click",
                  "--repeat", std::to_string(count), "--delay", "80", "1"});
  };
  click(left + 130, brightness_y, 2);
  const bool reset = session.WaitForScreen(window, 5s, [&](const Screenshot& shot) {
    return shot.Crop(left + 222, 88, left + 268, 106).pixels == value_before.pixels;
  });
  EXPECT_TRUE(reset) << "a double click did not reset the brightness";

  // A typed value: the hot spot over the value opens the field; 2 and Return.
  const std::vector<unsigned long> popups = session.ShownPopups();
  click(left + 240, brightness_y, 1);
  EXPECT_TRUE(session.WaitForScreen(window, 5s, [&](const Screenshot& shot) {
    return shot.Crop(left + 222, 88, left + 268, 106).pixels != value_before.pixels;
  })) << "no field over the brightness value";
  const std::vector<unsigned long> field = session.PopupsSince(popups);
  EXPECT_FALSE(field.empty()) << "the field is no popup window";
  session.Tool({"xdotool", "type", "--delay", "50", "2"});
  session.Tool({"xdotool", "key", "Return"});
  // The field shows the typed value until it closes: the click on the tab
  // below waits for the close, which gives the pointer back.
  EXPECT_TRUE(session.WaitUntilHidden(field, 10s)) << "the field stayed open";
  const bool typed = session.WaitForScreen(window, 5s, [&](const Screenshot& shot) {
    const Screenshot value = shot.Crop(left + 222, 88, left + 268, 106);
    return value.pixels != value_before.pixels && value.pixels != value_after.pixels;
  });
  EXPECT_TRUE(typed) << "the typed brightness did not show";
  // Back on the folder tab the folder place returns below the tab bar.
  session.Drag(window, left + 30, 8, left + 30, 8);
  const bool folders = session.WaitForScreen(window, 15s, folder_tab);
  EXPECT_TRUE(folders) << "the folder tab did not bring the folder place back";
  session.CloseByWindowManager(window);
  EXPECT_TRUE(session.WaitExit(5s).has_value());
}

// A quick drag of the brightness handle made while the program is held, as a
// busy machine holds it: the program handles the press, the moves and the
// release only after the hand has let go. The handle still ends where the
// hand let go: the picture stores the brightness the same drag gives a
// program that keeps up with it.
TEST(SidePanelWindow, ADragHandledAfterTheHandLetGoEndsWhereItLetGo) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  for (const char* name : {"a.dng", "b.dng"})
    test_support::WriteBytes(session.pictures() + "/" + name, test_support::MakeTestDng(options));
  const unsigned long window = StartAt1200By800(session, session.pictures() + "/a.dng");
  ASSERT_NE(window, 0u) << session.Log();
  ASSERT_TRUE(session.WaitForTitle(std::string("a.dng - ") + kProductTitle, 20s)) << session.MainTitle();
  ASSERT_TRUE(ShowAdjustmentsTab(session, window)) << "no adjustments tab\n" << session.Log();
  const auto g = session.Geometry(window);
  ASSERT_TRUE(g.has_value());
  const int left = g->width - kPanelWidth;

  // Held from the press on the handle to the release 42 pixels to its right.
  session.Signal(SIGSTOP);
  session.Drag(window, left + 158, 97, left + 200, 97);
  session.Signal(SIGCONT);

  // The same drag on the next picture, the program running.
  session.Key(window, "Right");
  ASSERT_TRUE(session.WaitForTitle(std::string("b.dng - ") + kProductTitle, 20s)) << session.MainTitle();
  ASSERT_TRUE(session.WaitForDrawn(window, 20s, 1200));
  const auto value = [&](const Screenshot& shot) { return shot.Crop(left + 222, 88, left + 268, 106).pixels; };
  const auto before = session.Capture(window);
  ASSERT_TRUE(before.has_value());
  session.Drag(window, left + 158, 97, left + 200, 97);
  EXPECT_TRUE(session.WaitForScreen(window, 10s, [&](const Screenshot& shot) { return value(shot) != value(*before); }))
      << "the drag did not move the brightness";

  // Closed, the program has stored every edit: each sidecar holds its
  // picture's last brightness, whatever it wrote on the way.
  session.CloseByWindowManager(window);
  ASSERT_TRUE(session.WaitExit(15s).has_value()) << "still running after the close";
  const std::string held = StoredBrightness(session.pictures() + "/a.xmp");
  const std::string running = StoredBrightness(session.pictures() + "/b.xmp");
  ASSERT_NE(running, "") << "the drag stored no brightness\n" << session.Log();
  EXPECT_EQ(held, running) << "the held drag ended elsewhere than the hand let go\n" << session.Log();
}

// A slider dragged back and forth while the next picture, a large one, loads
// and is demosaiced, so that the adjustments keep coming in the frame that
// takes its full-size image: once the slider is let go the full-size picture
// is there, and Save writes it whole without a word.
TEST(SidePanelWindow, ASliderMovedWhileALargePictureLoadsLeavesTheFullSizeToSave) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  options.bits = 16;
  const std::string first = session.pictures() + "/a-small.dng";
  test_support::WriteBytes(first, test_support::MakeTestDng(options));
  // 24 megapixels and a slow demosaic: a while between preview and full size.
  options.cols = 6016;
  options.rows = 4016;
  options.bits = 14;
  options.lossless = true;
  test_support::WriteBytes(session.pictures() + "/b-large.dng", test_support::MakeTestDng(options));
  fs::create_directories(fs::path(session.config_file()).parent_path());
  std::ofstream(session.config_file()) << "OutputDirectory=Converted\nDemosaicMethod=4\n";
  const unsigned long window = StartAt1200By800(session, first);
  ASSERT_NE(window, 0u) << session.Log();
  const auto geometry = session.Geometry(window);
  ASSERT_TRUE(geometry.has_value());
  const int left = geometry->width - kPanelWidth, image_right = left - 20, image_bottom = geometry->height - 170;
  // The adjustments tab: its slider tracks end in red. A click that came
  // before the panel was ready is repeated.
  bool sliders = false;
  for (int attempt = 0; attempt < 3 && !sliders; ++attempt) {
    session.Drag(window, left + 85, 8, left + 85, 8);
    sliders = session.WaitForScreen(window, 5s, [&](const Screenshot& shot) {
      return shot.ShareNear(left + 190, 90, left + 219, 180, Rgb{230, 0, 0}, 60) > 0.02;
    });
  }
  ASSERT_TRUE(sliders) << "no slider tracks on the adjustments tab";

  // The brightness handle dragged to and fro for about 15 s, a move every few
  // milliseconds (faster than the frames, so that every frame has a change),
  // and the next picture asked for with the Right key meanwhile.
  const int brightness_y = 97;
  auto at = [&](int x) {
    return std::vector<std::string>{std::to_string(geometry->x + x), std::to_string(geometry->y + brightness_y)};
  };
  std::vector<std::string> drag = {"xdotool", "mousemove"};
  for (const std::string& word : at(left + 158)) drag.push_back(word);
  for (const char* word : {"mousedown", "1"}) drag.push_back(word);
  for (int i = 0; i < 3000; ++i) {
    drag.push_back("mousemove");
    for (const std::string& word : at(left + 150 + (i % 10 < 5 ? i % 5 : 5 - i % 5) * 8)) drag.push_back(word);
    for (const char* word : {"sleep", "0.004"}) drag.push_back(word);
  }
  for (const char* word : {"mouseup", "1"}) drag.push_back(word);
  const auto value = [&](const Screenshot& shot) { return shot.Crop(left + 222, 88, left + 268, 106); };
  const auto still = session.Capture(window);
  ASSERT_TRUE(still.has_value());
  std::thread dragging([&] { EXPECT_EQ(session.Tool(drag, 120s).status, 0); });
  // Right once the drag is seen moving the value.
  EXPECT_TRUE(session.WaitForScreen(window, 10s, [&](const Screenshot& shot) {
    return value(shot).pixels != value(*still).pixels;
  })) << "the drag did not move the brightness";
  session.Tool({"xdotool", "key", "Right"});
  dragging.join();
  ASSERT_TRUE(session.WaitForTitle(std::string("b-large.dng - ") + kProductTitle, 5s)) << session.MainTitle();
  EXPECT_TRUE(session.WaitForScreen(window, 60s,
                                    [&](const Screenshot& shot) {
                                      return shot.ShareNear(10, 10, image_right, image_bottom, Rgb{0, 0, 0}, 8) < 0.9;
                                    }))
      << "no picture in the image view\n"
      << session.Log();

  // Save, from the strip's toolbar.
  const std::string saved = session.pictures() + "/Converted/b-large.jpg";
  const int top = geometry->height - kStripHeight;
  auto click_save = [&] {
    session.Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                  std::to_string(geometry->x + 3 + 8), std::to_string(geometry->y + top + 3 + 8), "click", "1"});
  };
  auto written = [&](milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until && !fs::exists(saved) && session.FindWindow("Warning") == 0) {
      HalvexSession::Pause(100ms);
    }
    return fs::exists(saved);
  };
  // The window manager now and then keeps the first click on the strip: a
  // person clicks again when nothing came of it for a long while. On a busy
  // machine the first save may still be written then, and the second click
  // finds its file and asks whether to replace it; No, the default, keeps it
  // (a box left open would hold the close).
  click_save();
  const bool clicked_again = !written(60s) && session.FindWindow("Warning") == 0;
  if (clicked_again) click_save();
  EXPECT_TRUE(written(180s)) << "no saved picture\n" << session.Log();
  if (clicked_again) {
    if (const unsigned long question = session.WaitForWindow("Quillan Halvex", 5s)) session.Key(question, "Return");
  }
  EXPECT_EQ(session.FindWindow("Warning"), 0u) << session.Log();
  const CommandResult size = session.Tool({"identify", "-format", "%w %h", saved}, 60s);
  EXPECT_EQ(size.output, "6000 4000") << size.output;
  session.CloseByWindowManager(window);
  EXPECT_TRUE(session.WaitExit(15s).has_value()) << "still running a minute after the close; a box titled Warning: "
                                                 << (session.FindWindow("Warning") != 0 ? "shown" : "none") << "\n"
                                                 << session.Log();
}

// The brightness slider moved while a picture loads: at the start, after
// Right, and after Right with Right pressed again before that picture has
// loaded. The program is held before its first frame, so that the picture is
// still loading whatever the machine's pace. The edit is the picture's whose
// name the window showed: shown on its slider once it has loaded and stored
// in its sidecar; the picture shown next starts from its own values, and
// every other picture is left without a sidecar.
TEST(SidePanelWindow, ASliderMovedWhileAPictureLoadsIsThatPicturesEditShownAndStored) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  struct Row {
    const char* what;
    int rights;   // Right presses before the drag
    bool onward;  // Right pressed again after the drag
    const char* edited;
  };
  const Row rows[] = {
      {"at the start", 0, false, "a"},
      {"after Right", 1, false, "b"},
      {"after Right, then Right again before it loaded", 1, true, "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HalvexSession session(server);
    const auto path = [&](const std::string& stem, const char* extension) {
      return session.pictures() + "/" + stem + extension;
    };
    for (const char* stem : {"a", "b", "c"}) {
      test_support::WriteBytes(path(stem, ".dng"), test_support::MakeTestDng(test_support::TestDngOptions{}));
    }
    const std::string held = session.home() + "/held";
    session.SetEnvironment("HALVEX_TEST_HOLD", "render-thread-started:" + held);
    ASSERT_TRUE(session.Start({path("a", ".dng")}));
    ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.Log();
    const unsigned long window = session.MainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(session.Until(20s, [&] { return FileExists(held); })) << "never held before the first frame";
    // The panel answers while the frames wait (a tab's change waits a few
    // seconds for a frame that does not come).
    ASSERT_TRUE(ShowAdjustmentsTab(session, window));
    const auto geometry = session.Geometry(window);
    ASSERT_TRUE(geometry.has_value());
    const int left = geometry->width - kPanelWidth;
    const auto value = [&](const Screenshot& shot) { return shot.Crop(left + 222, 88, left + 268, 106); };
    std::string stem = "a";
    for (int i = 0; i < row.rights; ++i) {
      session.Key(window, "Right");
      stem = stem == "a" ? "b" : "c";
      ASSERT_TRUE(session.WaitForTitle(stem + ".dng - " + kProductTitle, 20s)) << session.MainTitle();
    }
    const auto unedited = session.Capture(window);
    ASSERT_TRUE(unedited.has_value());
    ASSERT_TRUE(EditBrightness(session, window, 40));
    std::optional<Screenshot> edited;
    ASSERT_TRUE(session.WaitForScreen(window, 10s, [&](const Screenshot& shot) {
      if (value(shot).pixels == value(*unedited).pixels) return false;
      edited = value(shot);
      return true;
    })) << "the slider did not move";
    if (row.onward) {
      session.Key(window, "Right");
      ASSERT_TRUE(session.WaitForTitle("c.dng - " + std::string(kProductTitle), 20s)) << session.MainTitle();
    }
    fs::remove(held);

    const std::string sidecar = path(row.edited, ".xmp");
    EXPECT_TRUE(session.Until(20s, [&] { return !StoredBrightness(sidecar).empty(); }))
        << "the edit was not stored in " << sidecar << "\n"
        << session.Log();
    ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
    const auto shown = session.Capture(window);
    ASSERT_TRUE(shown.has_value());
    if (row.onward) {
      // The next picture shows its own brightness; back on the edited one,
      // its slider shows the edit.
      EXPECT_TRUE(value(*shown).pixels != edited->pixels) << "the next picture took the edit";
      session.Key(window, "Left");
      ASSERT_TRUE(session.WaitForTitle("b.dng - " + std::string(kProductTitle), 20s)) << session.MainTitle();
      ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
    }
    EXPECT_TRUE(session.WaitForScreen(window, 10s, [&](const Screenshot& shot) {
      return value(shot).pixels == edited->pixels;
    })) << "the picture's slider does not show the edit";
    EXPECT_EQ(CloseFault(session, window), "");
    // Once the close has stored what it stores.
    EXPECT_FALSE(StoredBrightness(sidecar).empty()) << sidecar;
    for (const char* other : {"a", "b", "c"}) {
      if (std::string(other) != row.edited) {
        EXPECT_FALSE(FileExists(path(other, ".xmp"))) << other << ".xmp";
      }
    }
  }
}

// Save asked for while a large picture is still being filtered, then the
// window closed: the close waits for the picture to be written whole. A
// terminate signal in the same state ends the program without waiting for it.
TEST(SidePanelWindow, ASaveAskedForBeforeTheWindowClosesIsWrittenWhole) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "terminate signal" : "closed by the window manager");
    HalvexSession session(server);
    test_support::TestDngOptions options;
    options.cols = 6016;
    options.rows = 4016;
    options.bits = 14;
    options.lossless = true;
    const std::string picture = session.pictures() + "/large.dng";
    test_support::WriteBytes(picture, test_support::MakeTestDng(options));
    // The save waits for the noise filter's pass over the full-size picture,
    // which comes well after the preview.
    testing::WriteSidecarFor(picture,
                             "<qvx:Version>2</qvx:Version><qvx:NoiseFilterLuminance>1</qvx:NoiseFilterLuminance>");
    fs::create_directories(fs::path(session.config_file()).parent_path());
    std::ofstream(session.config_file()) << "OutputDirectory=Converted\nDemosaicMethod=4\n";
    const unsigned long window = StartAt1200By800(session, picture);
    ASSERT_NE(window, 0u) << session.Log();
    const auto geometry = session.Geometry(window);
    ASSERT_TRUE(geometry.has_value());
    const int image_right = geometry->width - kPanelWidth - 20, image_bottom = geometry->height - 170;
    ASSERT_TRUE(session.WaitForScreen(window, 60s,
                                      [&](const Screenshot& shot) {
                                        return shot.ShareNear(10, 10, image_right, image_bottom, Rgb{0, 0, 0}, 8) < 0.9;
                                      }))
        << "no preview in the image view\n"
        << session.Log();
    // Save from the strip's toolbar, twice: the window manager now and then
    // keeps the first click on the strip.
    const std::string saved = session.pictures() + "/Converted/large.jpg";
    const int top = geometry->height - kStripHeight;
    for (int click = 0; click < 2; ++click) {
      session.Tool({"xdotool", "windowactivate", "--sync", std::to_string(window), "mousemove",
                    std::to_string(geometry->x + 3 + 8), std::to_string(geometry->y + top + 3 + 8), "click", "1"});
    }
    ASSERT_FALSE(fs::exists(saved)) << "the full-size picture came before the close";
    if (terminate) {
      session.Signal(SIGTERM);
      const auto status = session.WaitExit(5s);
      ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM\n" << session.Log();
      EXPECT_EQ(*status, 0) << session.Log();
      // Ended without waiting for the save, and left no piece of it.
      EXPECT_FALSE(fs::exists(saved)) << "the terminate signal waited for the save";
      if (fs::exists(fs::path(saved).parent_path())) {
        EXPECT_TRUE(fs::is_empty(fs::path(saved).parent_path())) << "a piece of the save is left";
      }
      continue;
    }
    session.CloseByWindowManager(window);
    const auto status = session.WaitExit(180s);
    ASSERT_TRUE(status.has_value()) << "still running 180 s after the close\n" << session.Log();
    EXPECT_EQ(*status, 0) << session.Log();
    ASSERT_TRUE(fs::exists(saved)) << "the save was lost at the close\n" << session.Log();
    const CommandResult size = session.Tool({"identify", "-format", "%w %h", saved}, 60s);
    EXPECT_EQ(size.output, "6000 4000") << size.output;
  }
}

}  // namespace
}  // namespace halvex::gui_test
