// The GL toolkit's start as a desktop can meet it: the window manager
// replaced (`openbox --replace`) inside that start, after the toolkit read
// which window is the manager's check window and before it reads that
// window, which went with the old manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "raw_converter/gui_session.h"
#include "support/engine_files.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;

// The toolkit's read of the gone check window fails with BadWindow, which
// the start passes over: it waits for the new manager and starts the
// toolkit again. The program shows its picture and closes as always, having
// said nothing of X's errors.
TEST(GlToolkitStartWindow, AWindowManagerReplacedBetweenTheToolkitsReadsOfItsCheckWindowLeavesTheProgramRunning) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  const std::string picture = session.pictures() + "/a.dng";
  test_support::WriteBytes(picture, test_support::MakeTestDng(test_support::TestDngOptions{}));
  const std::string held = session.home() + "/held";
  session.SetEnvironment("LD_PRELOAD", std::string(HALVEX_BINARY_DIR) + "/tests/halvex-window-manager-check-hold.so");
  session.SetEnvironment("HALVEX_TEST_HOLD_WM_CHECK", held);
  ASSERT_TRUE(session.Start({picture}));
  ASSERT_TRUE(session.Until(20s, [&] { return FileExists(held); }))
      << "never held at the read of the window manager's check window\n"
      << session.EndReport();
  ASSERT_TRUE(server.ReplaceWindowManager()) << "openbox --replace did not take over";
  std::filesystem::remove(held);

  ASSERT_TRUE(session.WaitForTitle("a.dng - " + std::string(kProductTitle), 20s)) << session.EndReport();
  // A manager that has just come lists the windows it takes up one by one.
  const unsigned long window = session.WaitForMainWindow(20s);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(session.WaitForDrawn(window, 30s)) << session.EndReport();
  EXPECT_EQ(session.Log().find("X Error"), std::string::npos) << session.Log();
  EXPECT_EQ(CloseFault(session, window), "");
}

}  // namespace
}  // namespace halvex::gui_test
