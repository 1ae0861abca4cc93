// A Wayland desktop for the window tests: Debian's weston with its
// XWayland, in a runtime folder of the test's own. The program runs on the
// X server XWayland gives, as on a Wayland desktop.
//
// Weston's headless backend offers no seat (no pointer, no keyboard), and
// XWayland 22.1 dies of a segmentation fault on the first pointer motion it
// is given without one; so weston runs with its X11 backend in a private
// Xvfb, which gives its seat a pointer and a keyboard. xdotool drives the
// program through XWayland's own display, as the other window tests do.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "raw_converter/gui_session.h"

namespace halvex::gui_test {

class WaylandDesktop : public XServer {
 public:
  WaylandDesktop();
  ~WaylandDesktop() override;

  // The compositor's socket, as WAYLAND_DISPLAY names it inside the
  // runtime folder (XDG_RUNTIME_DIR).
  const std::string& wayland_display() const { return m_socket; }
  const std::string& runtime_folder() const { return m_runtime; }

 private:
  // The X server weston's own window is shown on.
  XServer m_outer;
  pid_t m_weston = -1;
  std::string m_runtime;
  std::string m_socket = "wayland-0";
};

// The windows XWayland's window manager keeps (WM_STATE Normal or Iconic),
// inside its frames or not, each with its title as set (_NET_WM_NAME, else
// WM_NAME).
std::vector<std::pair<unsigned long, std::string>> ManagedWindows(const std::string& display);

// Asks the window to close, as its window manager's close button does
// (WM_DELETE_WINDOW).
void AskToClose(const std::string& display, unsigned long window);

}  // namespace halvex::gui_test
