/*
 * Moves this process's toolkits to X while keeping the environment it found for the programs it
 * starts later. PutTheToolkitsOnX records each variable before overriding it, and
 * StartDesktopProgram hands the recorded values back through an env command line. Until the first
 * has run, nothing is recorded and a started program simply inherits the environment.
 */
#include "raw_converter/app/toolkits_on_x.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <wx/process.h>
#include <wx/utils.h>

namespace halvex {

namespace {

// Kept by PutTheToolkitsOnX before it changes them; read on the GUI thread.
std::vector<DesktopValue>& DesktopValues() {
  static std::vector<DesktopValue> values;
  return values;
}

// A program's end, told by its exit status.
class ProgramEnd : public wxProcess {
 public:
  explicit ProgramEnd(std::function<void()> failed) : m_failed(std::move(failed)) {}
  void OnTerminate(int, int status) override {
    if (status != 0) m_failed();
    // Nobody else holds the object once its program has started, so it ends itself here.
    delete this;
  }

 private:
  std::function<void()> m_failed;
};

}  // namespace

std::string NoXDisplayOnWayland(const EnvironmentVariable& variable) {
  const char* display = variable("DISPLAY");
  const char* wayland = variable("WAYLAND_DISPLAY");
  if ((display != nullptr && display[0] != 0) || wayland == nullptr || wayland[0] == 0) return {};
  return std::string("Halvex: no X display to open: DISPLAY is ") + (display == nullptr ? "not set" : "empty") +
         "; on a Wayland desktop Halvex needs the desktop's XWayland.";
}

std::vector<std::string> WithDesktopValues(const std::vector<std::string>& command,
                                           const std::vector<DesktopValue>& values) {
  std::vector<std::string> line = {"env"};
  // The -u options come before the assignments because env reads its options first. With
  // GDK_BACKEND recorded as wayland and QT_QPA_PLATFORM unset, the line is env -u QT_QPA_PLATFORM
  // GDK_BACKEND=wayland and then the command.
  for (const DesktopValue& unset : values)
    if (!unset.value) line.insert(line.end(), {"-u", unset.name});
  for (const DesktopValue& set : values)
    if (set.value) line.push_back(set.name + "=" + *set.value);
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

bool PutTheToolkitsOnX() {
  const std::string no_display = NoXDisplayOnWayland([](const char* name) { return std::getenv(name); });
  if (!no_display.empty()) {
    std::fprintf(stderr, "%s\n", no_display.c_str());
    return false;
  }
  for (const ToolkitVariable& variable : kToolkitVariables) {
    const char* value = std::getenv(variable.name);
    // Copied into a string before setenv, which may invalidate getenv's pointer.
    DesktopValues().push_back({variable.name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    setenv(variable.name, variable.on_x, 1);
  }
  return true;
}

void StartDesktopProgram(const std::vector<std::string>& command, const std::function<void()>& failed) {
  std::vector<std::string> line = WithDesktopValues(command, DesktopValues());
  std::vector<char*> argv;
  // The pointers lead into the strings of `line`, which must stay unchanged until wxExecute has
  // returned.
  for (std::string& word : line) argv.push_back(word.data());
  argv.push_back(nullptr);
  auto* end = new ProgramEnd(failed);
  // Zero means nothing was started and no OnTerminate will follow. A command that env cannot find
  // still starts env, which ends with a failure status and reaches `failed` through ProgramEnd.
  if (wxExecute(argv.data(), wxEXEC_ASYNC, end) == 0) {
    delete end;
    failed();
  }
}

}  // namespace halvex
