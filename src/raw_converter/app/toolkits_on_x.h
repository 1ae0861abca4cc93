// The program on a Wayland desktop. Its image view draws with GLX, which
// needs X: the desktop's XWayland gives it that. Such desktops often set
// GDK_BACKEND=wayland and QT_QPA_PLATFORM=wayland for every program, which
// ended the window toolkit's start and Qt's (with a message suggesting a
// reinstall), and their session type sent Qt looking for a Wayland plugin
// on every start. The toolkits are put on X for this process alone: what
// it starts (the file manager, the browser) gets those variables as the
// desktop set them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "raw_converter/app/gl_shader_cache.h"

namespace halvex {

// The variables that choose a toolkit's display system, with what they are
// set to for this process.
struct ToolkitVariable {
  const char* name;
  const char* on_x;
};
inline constexpr ToolkitVariable kToolkitVariables[] = {{"GDK_BACKEND", "x11"}, {"QT_QPA_PLATFORM", "xcb"}};

// A variable's value as the desktop set it; none when it was unset.
struct DesktopValue {
  std::string name;
  std::optional<std::string> value;
};

// Why the program cannot start for want of an X display on a Wayland
// desktop (DISPLAY unset or empty, WAYLAND_DISPLAY set), in one line
// without its end; empty otherwise (an X display named, or no desktop at
// all, which the start says in its own words).
std::string NoXDisplayOnWayland(const EnvironmentVariable& variable);

// The command line that runs `command` with the variables as the desktop
// set them (through env(1), each value as its bytes): an unset one is
// unset, a set one has its value again.
std::vector<std::string> WithDesktopValues(const std::vector<std::string>& command,
                                           const std::vector<DesktopValue>& values);

// First in main, with one thread: false, having said why in one line on
// the error stream, when a Wayland desktop gives no X display; otherwise
// keeps the desktop's values of the toolkit variables and puts both
// toolkits on X.
bool PutTheToolkitsOnX();

// Starts a program of the desktop (its opener) as the desktop would: with
// the toolkit variables as the desktop set them. `failed` runs on the GUI
// thread when the program cannot be started or ends with a failure.
void StartDesktopProgram(const std::vector<std::string>& command, const std::function<void()>& failed);

}  // namespace halvex
