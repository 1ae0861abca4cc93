// Running an installed command-line tool (exiftool, tiffinfo) on a file the
// test wrote, to check the file the way other programs read it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace halvex::testing {

// Whether the tool is on the search path.
inline bool ToolAvailable(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output (binary-safe), and its exit status in
// *status when given (-1 when it did not exit). The arguments are the test's
// own, never outside input; each is quoted.
inline std::string RunTool(const std::string& tool, const std::vector<std::string>& arguments, int* status = nullptr) {
  std::string command = tool;
  for (const std::string& argument : arguments) {
    std::string quoted = "'";
    for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  command += " 2>/dev/null";
  if (status != nullptr) *status = -1;
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int ended = ::pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  }
  return output;
}

// The non-empty lines of a tool's output.
inline std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

#ifdef HALVEX_BINARY_DIR
// The built headless engine driver.
inline std::string EngineDriver() { return std::string(HALVEX_BINARY_DIR) + "/tools/halvex-engine-run"; }
#endif

}  // namespace halvex::testing
