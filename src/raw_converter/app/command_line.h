// The program's command line: an optional image, --help and --version, read
// before anything opens the display, so that these answer without a window.
#pragma once

#include <string>
#include <vector>

namespace halvex {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // The image to open as given (not yet made absolute); empty without one.
  std::string image;
  // For a usage error: the argument that was not understood.
  std::string unknown_option;
};

// Options are read up to "--"; every later argument, and every argument not
// starting with "-" (a lone "-" included), names a file. The first file is the
// image; the first of --help, --version or an unknown option decides the action.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text --help prints: the image argument, the keys of the image view and
// where preferences, thumbnails and sidecars are kept on this machine.
std::string UsageText();
// What --version prints.
std::string VersionText();
// The two lines a usage error prints.
std::string UsageErrorText(const std::string& option);

// Answers --help, --version and usage errors on the standard streams and
// gives the exit status; -1 when the program is to run.
int AnswerCommandLine(const CommandLine& command_line);

}  // namespace halvex
