// The window harness itself: a program that dies under a window test ends
// the test's wait at once, saying how it ended and what it logged, instead
// of leaving the wait to run out its bound; a server a test kills takes no
// other test's program with it.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "raw_converter/gui_session.h"

namespace halvex::gui_test {
namespace {

using namespace std::chrono_literals;

// Long enough that a wait ending on its bound is told apart from one ending
// at the program's end without reading a clock: only the end throws.
constexpr milliseconds kLongBound = 60s;

class HarnessWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XServer>();
    if (!server_->failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server_->failure();
    session_ = std::make_unique<HalvexSession>(*server_);
    // A picture that is not there: the program says so on its error stream
    // and in a box, so that its log holds a line of its own.
    missing_ = session_->pictures() + "/not-here.dng";
    ASSERT_TRUE(session_->Start({missing_}));
    box_ = session_->WaitForWindow("Quillan Halvex", 20s);
    ASSERT_NE(box_, 0u) << session_->Log();
    window_ = session_->WaitForMainWindow(20s);
    ASSERT_NE(window_, 0u) << session_->Log();
  }

  // Runs the wait and returns what the harness said when it ended; fails
  // the test when it ended any other way.
  std::string EndOf(const std::function<void()>& wait) {
    try {
      wait();
    } catch (const ProgramEnded& ended) {
      return ended.what();
    }
    ADD_FAILURE() << "the wait ended without saying that the program had ended\n" << session_->EndReport();
    return {};
  }

  void ExpectReportHasTheLog(const std::string& report) {
    EXPECT_NE(report.find("The file \"\u2068" + missing_ + "\u2069\" cannot be opened."), std::string::npos)
        << "the program's log is not in the report:\n"
        << report;
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<HalvexSession> session_;
  std::string missing_;
  unsigned long box_ = 0, window_ = 0;
};

// The program killed while the test waits for its screen to show something:
// the wait, with a bound of minutes, ends at the death and names the signal.
TEST_F(HarnessWaits, AWaitForTheScreenEndsWhenTheProgramIsKilledAndNamesTheSignal) {
  int looks = 0;
  const std::string report = EndOf([&] {
    session_->WaitForScreen(window_, kLongBound, [&](const Screenshot&) {
      if (++looks == 1) session_->Signal(SIGSEGV);
      return false;
    });
  });
  EXPECT_GE(looks, 1);
  EXPECT_NE(report.find("killed by SIGSEGV"), std::string::npos) << report;
  ExpectReportHasTheLog(report);
}

// Every kind of wait the tests use ends the same way.
TEST_F(HarnessWaits, EveryWaitEndsWhenTheProgramIsKilledAndNamesTheSignal) {
  const auto never = [](const Screenshot&) { return false; };
  const auto whole = [](const Screenshot& shot) { return shot; };
  const struct {
    const char* wait;
    std::function<void(HalvexSession&, unsigned long)> run;
  } waits[] = {
      {"a window", [](HalvexSession& s, unsigned long) { s.WaitForWindow("Never shown", kLongBound); }},
      {"a title", [](HalvexSession& s, unsigned long) { s.WaitForTitle("Never shown", kLongBound); }},
      {"the screen settled", [&](HalvexSession& s, unsigned long w) { s.WaitForStill(w, kLongBound, whole, never); }},
      {"a file written",
       [](HalvexSession& s, unsigned long) { WaitForFileWith(s, s.home() + "/never.txt", "never", kLongBound); }},
      {"a condition of the test's own",
       [](HalvexSession& s, unsigned long) { s.Until(kLongBound, [] { return false; }); }}};
  bool first = true;
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait.wait);
    if (!first) {
      ASSERT_TRUE(session_->StartAgain({missing_}));
      window_ = session_->WaitForMainWindow(20s);
      ASSERT_NE(window_, 0u) << session_->Log();
    }
    first = false;
    session_->Signal(SIGKILL);
    const std::string report = EndOf([&] { wait.run(*session_, window_); });
    EXPECT_NE(report.find("killed by SIGKILL"), std::string::npos) << report;
  }
}

// A program that ended of its own accord (here closed by the window
// manager) is told by its exit status.
TEST_F(HarnessWaits, AWaitAfterTheProgramEndedNamesItsExitStatus) {
  session_->Key(box_, "Return");
  ASSERT_TRUE(WaitUntilGone(*session_, "Quillan Halvex", 10s));
  session_->CloseByWindowManager(window_);
  const std::string report = EndOf([&] { session_->WaitForTitle("Never shown", kLongBound); });
  EXPECT_NE(report.find("exited with status 0"), std::string::npos) << report;
  ExpectReportHasTheLog(report);
}

// A program started just before its server is killed must find no server
// on its display, never the one another test starts next (servers take the
// lowest free number): it would run there unaware of the loss, covering
// that test's window.
TEST(HarnessServers, AKilledServersDisplayIsNotHandedToTheNextServer) {
  XServer killed;
  if (!killed.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << killed.failure();
  killed.Kill();
  XServer next;
  ASSERT_TRUE(next.failure().empty()) << next.failure();
  EXPECT_NE(next.display(), killed.display());
  const CommandResult client = RunCommand({"xwininfo", "-root"}, {{"DISPLAY", killed.display()}}, 20s);
  EXPECT_NE(client.output.find("unable to open display"), std::string::npos)
      << "a client on the killed server's display " << killed.display() << " (status " << client.status << "):\n"
      << client.output;
}

}  // namespace
}  // namespace halvex::gui_test
