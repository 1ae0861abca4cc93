// The main window minimized and restored by the window manager takes the crop
// dialog out of sight and brings it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;

// True once no window of the title is listed by the window manager: a
// minimized window is still listed, a hidden one is not.
bool WaitUntilGone(HalvexSession& session, const std::string& title, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  do {
    if (session.FindWindow(title) == 0) return true;
    HalvexSession::Pause(100ms);
  } while (Clock::now() < end);
  return false;
}

// The crop button of the strip's toolbar; a click that comes before the
// toolbar is built does nothing, so a person clicks again. The crop window,
// or 0.
unsigned long OpenCropDialog(HalvexSession& session, unsigned long window) {
  unsigned long dialog = 0;
  for (int attempt = 0; attempt < 5 && dialog == 0; ++attempt) {
    const auto g = session.Geometry(window);
    if (!g) return 0;
    session.Tool({"xdotool", "mousemove", std::to_string(g->x + g->width - 513),
                  std::to_string(g->y + g->height - 151 + 11), "click", "1"});
    dialog = session.WaitForWindow("Crop", 2s);
  }
  return dialog;
}

TEST(MainFrameWindow, CropDialogLeavesAndReturnsWithTheMinimizedWindow) {
  const std::string picture = SamplesFolder() + "/dng/rggb-10bit-ljpeg-tiles.dng";
  if (!std::filesystem::exists(picture)) GTEST_SKIP() << "no samples at " << SamplesFolder();
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  CopyFile(picture, session.pictures() + "/a.dng");
  ASSERT_TRUE(session.Start({session.pictures() + "/a.dng"}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - Quillan Halvex 2.28", 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);

  unsigned long dialog = OpenCropDialog(session, window);
  ASSERT_NE(dialog, 0u) << "the crop tool opened no dialog";

  session.Tool({"xdotool", "windowminimize", std::to_string(window)});
  EXPECT_TRUE(WaitUntilGone(session, "Crop", 5s)) << "the crop dialog stayed with the window minimized";
  // The minimized window itself is still listed.
  EXPECT_EQ(session.MainWindow(), window);

  session.Tool({"wmctrl", "-i", "-a", std::to_string(window)});
  dialog = session.WaitForWindow("Crop", 5s);
  ASSERT_NE(dialog, 0u) << "the crop dialog did not return with the window";
  // It returns drawn: its list and buttons, not an empty square.
  const bool drawn = session.WaitForScreen(dialog, 5s, [](const Screenshot& shot) {
    return shot.ShareNear(0, 0, shot.width, shot.height, shot.At(1, 1), 8) < 0.9;
  });
  EXPECT_TRUE(drawn) << "the returned crop dialog shows nothing";

  session.CloseByWindowManager(window);
  EXPECT_TRUE(session.WaitExit(10s).has_value());
}

// Closing the window with the crop tool open: the floating crop window goes
// with the main window, not some time after it while the program stops its
// threads.
TEST(MainFrameWindow, ClosingTakesTheCropWindowAwayWithTheMainWindow) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  // A large picture, whose full-size work is still going on at the close, and
  // a thumbnail cache of many old entries, which the close prunes: the
  // program takes its time to end.
  test_support::TestDngOptions options;
  options.cols = 6016;
  options.rows = 4016;
  test_support::WriteBytes(session.pictures() + "/a.dng", test_support::MakeTestDng(options));
  const std::string cache = session.home() + "/.cache/Quillan Halvex";
  std::filesystem::create_directories(cache);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  for (int i = 0; i < 20000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/Picturesold%05d-%016x.tm2", i, i);
    const std::string path = cache + name;
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(path, old);
  }
  ASSERT_TRUE(session.Start({session.pictures() + "/a.dng"}));
  ASSERT_TRUE(session.WaitForTitle("a.dng - Quillan Halvex 2.28", 20s)) << session.Log();
  const unsigned long window = session.MainWindow();
  ASSERT_NE(window, 0u);
  const unsigned long dialog = OpenCropDialog(session, window);
  ASSERT_NE(dialog, 0u) << "the crop tool opened no dialog";

  session.CloseByWindowManager(window);
  int polls_with_crop_alone = 0, polls = 0;
  const auto end = Clock::now() + 15s;
  while (session.Running() && Clock::now() < end) {
    const bool main_listed = session.FindWindow("a.dng - Quillan Halvex 2.28") != 0;
    const bool crop_listed = session.FindWindow("Crop") != 0;
    ++polls;
    if (!main_listed && crop_listed && session.Running()) ++polls_with_crop_alone;
  }
  EXPECT_EQ(polls_with_crop_alone, 0) << "the crop window stayed after the main window went, in "
                                      << polls_with_crop_alone << " of " << polls << " looks";
  const auto status = session.WaitExit(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace halvex::gui_test
