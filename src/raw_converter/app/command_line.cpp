/*
 * Turns the arguments into an action and an image, and answers whatever needs no window.
 * ParseCommandLine only sorts the arguments; AnswerCommandLine then prints the matching text and
 * gives the exit status, or tells the caller to go on. The help text is put together when asked
 * for, because it names the preferences file and thumbnail folder in use.
 */
#include "raw_converter/app/command_line.h"

#include <cstdio>

#include "platform/file_names.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/browse/thumbnail_cache.h"
#include "rawconverterlib/settings/preferences.h"

namespace halvex {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  // Two separate switches: options ends at "--", after which "-a.dng" is a file name, while
  // decided is set by the first option and fixes the action.
  bool options = true;
  bool decided = false;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      options = false;
      continue;
    }
    // The size test lets a lone "-" through as a file name and guards the index against an empty
    // argument.
    if (options && argument.size() > 1 && argument[0] == '-') {
      // Later options are dropped, even unknown ones: "--help --bad" prints the help and is no
      // usage error.
      if (decided) continue;
      decided = true;
      if (argument == "--help") {
        result.action = CommandLine::Action::kHelp;
      } else if (argument == "--version") {
        result.action = CommandLine::Action::kVersion;
      } else {
        result.action = CommandLine::Action::kUsageError;
        result.unknown_option = argument;
      }
      continue;
    }
    // Further names are ignored without an error. An empty argument leaves the image empty, so the
    // next name can still take its place.
    if (result.image.empty()) result.image = argument;
  }
  return result;
}

std::string VersionText() { return std::string(kProductTitle) + "\n"; }

std::string UsageText() {
  const std::string preferences = platform::DisplayName(PreferencesStore::DefaultUserFile());
  std::string text;
  text += "Usage: halvex [IMAGE]\n";
  text += "       halvex --help | --version\n";
  text += "\n";
  text += std::string(kProductTitle) + ", a raw-photo converter. It opens IMAGE (a camera raw file,\n";
  text += "or a JPEG, PNG, EXR or HDR picture) and shows the raw files of its folder in the\n";
  text += "strip; without IMAGE it shows its start page and the folder browsed last.\n";
  text += "\n";
  text += "Keys in the image view:\n";
  text += "  Left, Right      the previous or next raw file of the folder\n";
  text += "  Space            the picture alone on the full screen, and back\n";
  text += "  Esc              leaves the picture-only full screen\n";
  text += "  Alt+Enter        full screen\n";
  text += "  Delete           moves the picture and its sidecar to the trash (asks first)\n";
  text += "  O                opens the picture's folder in the file manager\n";
  text += "  D                shows diagnostics\n";
  text += "  Ctrl+C, Ctrl+V   copy and paste the adjustments\n";
  text += "\n";
  text += "Files:\n";
  // The path is empty when there is no place for the file, and the line says so instead of ending
  // blank.
  text += "  preferences      " + (preferences.empty() ? std::string("(no home folder)") : preferences) + "\n";
  text += "  thumbnail cache  " + platform::DisplayText(ThumbnailCacheFolder()) + "\n";
  text += "  adjustments      a sidecar beside each picture: its name with the extension .xmp\n";
  text += "\n";
  text += "Options:\n";
  text += "  --help           prints this text and ends\n";
  text += "  --version        prints the version and ends\n";
  text += "  --               ends the options: the next argument is the image\n";
  return text;
}

std::string UsageErrorText(const std::string& option) {
  return "halvex: unknown option '" + option + "'\nTry 'halvex --help' for more information.\n";
}

int AnswerCommandLine(const CommandLine& command_line) {
  switch (command_line.action) {
    case CommandLine::Action::kRun:
      // Lies outside the exit statuses 0, 1 and 2 given below, so the caller can tell "go on" from
      // an answer.
      return -1;
    case CommandLine::Action::kHelp:
      // The result of fputs is not looked at here: a failed write marks the stream, and the check
      // after the switch reads that mark for both the help and the version.
      std::fputs(UsageText().c_str(), stdout);
      break;
    case CommandLine::Action::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      break;
    case CommandLine::Action::kUsageError:
      std::fputs(UsageErrorText(command_line.unknown_option).c_str(), stderr);
      // Returns before that check, which concerns standard output only: a usage error gives 2
      // whether or not its text could be printed.
      return 2;
  }
  // A full disk or a closed pipe is a failure to print, not a success.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace halvex
