// The command line: what is an option and what is the image, and the
// program's answers to --help, --version and unknown options, given on the
// terminal without a window.
#include "raw_converter/app/command_line.h"

#include <gtest/gtest.h>

#include <memory>

#include "raw_converter/gui_session.h"

namespace halvex {
namespace {

TEST(CommandLine, OptionsComeBeforeTheDoubleDashAndTheFirstFileIsTheImage) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    const char* image;
    const char* unknown;
  } cases[] = {
      {{}, Action::kRun, "", ""},
      {{"shot.dng"}, Action::kRun, "shot.dng", ""},
      {{"a.dng", "b.dng"}, Action::kRun, "a.dng", ""},
      {{"--help"}, Action::kHelp, "", ""},
      {{"--version"}, Action::kVersion, "", ""},
      {{"shot.dng", "--version"}, Action::kVersion, "shot.dng", ""},
      {{"--help", "--version"}, Action::kHelp, "", ""},
      {{"-x"}, Action::kUsageError, "", "-x"},
      {{"--helpful"}, Action::kUsageError, "", "--helpful"},
      {{"-h"}, Action::kUsageError, "", "-h"},
      {{"--bogus", "--help"}, Action::kUsageError, "", "--bogus"},
      {{"--", "--help"}, Action::kRun, "--help", ""},
      {{"--", "-x.dng"}, Action::kRun, "-x.dng", ""},
      {{"-"}, Action::kRun, "-", ""},
      {{"my picture.dng"}, Action::kRun, "my picture.dng", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    const CommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action) << shown;
    EXPECT_EQ(parsed.image, c.image) << shown;
    EXPECT_EQ(parsed.unknown_option, c.unknown) << shown;
  }
}

}  // namespace

namespace gui_test {
namespace {

using namespace std::chrono_literals;

// halvex --help and --version answer on standard output with status 0 and
// open no window; an unknown option is a usage error on standard error with
// status 2. Under a running X server, as a person types them in a terminal.
TEST(CommandLineWindow, HelpVersionAndUnknownOptionsAnswerOnTheTerminalWithoutAWindow) {
  XServer server;
  if (!server.failure().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.failure();
  HalvexSession session(server);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> out;  // texts standard output holds
    std::vector<std::string> err;  // texts standard error holds
  } cases[] = {
      {{"--help"},
       0,
       {"Usage: halvex [IMAGE]", "Left, Right", "Delete",
        session.home() + "/.config/Quillan Halvex/Quillan Halvex.conf", session.home() + "/.cache/Quillan Halvex",
        ".xmp"},
       {}},
      {{"--version"}, 0, {"Quillan Halvex 2.28\n"}, {}},
      {{"-x"}, 2, {}, {"halvex: unknown option '-x'", "halvex --help"}},
      {{"--bogus", "picture.dng"}, 2, {}, {"'--bogus'"}},
  };
  const std::string err_file = session.home() + "/stderr.txt";
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR\"", HalvexExecutable()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult run = RunCommand(argv,
                                         {{"DISPLAY", server.display()},
                                          {"HOME", session.home()},
                                          {"XDG_CONFIG_HOME", session.home() + "/.config"},
                                          {"XDG_CACHE_HOME", session.home() + "/.cache"},
                                          {"ERR", err_file}},
                                         10s);
    const std::string err = ReadFile(err_file);
    SCOPED_TRACE(c.arguments.front());
    EXPECT_EQ(run.status, c.status) << "stdout:\n" << run.output << "stderr:\n" << err;
    for (const std::string& text : c.out)
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    for (const std::string& text : c.err) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    if (c.out.empty()) {
      EXPECT_EQ(run.output, "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    }
    // Nothing was shown on the screen.
    EXPECT_EQ(session.Tool({"wmctrl", "-l"}).output, "");
  }
}

}  // namespace
}  // namespace gui_test
}  // namespace halvex
