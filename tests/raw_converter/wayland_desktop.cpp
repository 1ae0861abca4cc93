/*
 * Brings up a private weston desktop, and lists and closes windows on an X display. The
 * constructor checks the programs, makes a runtime folder, spawns weston as a client of the outer
 * X server, reads the display number from its log and then connects a first client so that
 * XWayland runs. A step that fails puts its reason in m_failure and returns; the destructor undoes
 * only what was reached. ManagedWindows and AskToClose need just a display name and open their own
 * connection for each call.
 */
#include "raw_converter/wayland_desktop.h"

// Last among the headers that X11's macros (None, Bool, Status) could meet.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace halvex::gui_test {

namespace {

// Whether the process has ended, leaving it unreaped: its process group
// stays its own until then.
bool Ended(pid_t pid) {
  // Cleared first, since with WNOHANG waitid also returns 0 while the child is still running;
  // si_pid then stays 0 and does not match.
  siginfo_t ended{};
  return waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
}

// The display number weston says its XWayland listens on, once the line is
// whole; empty before.
std::string ListeningDisplay(const std::string& log) {
  const std::string said = "xserver listening on display :";
  const size_t at = log.find(said);
  if (at == std::string::npos) return {};
  size_t end = at + said.size();
  while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
  // The log is read while weston writes it. From "display :1" without its line end the number
  // could still become 12, so digits count only once a line end follows them.
  if (end == at + said.size() || end >= log.size() || log[end] != '\n') return {};
  return log.substr(at + said.size(), end - at - said.size());
}

std::string LastLines(const std::string& text, int count) {
  size_t start = text.size();
  // The text's own last line end is not a line of its own.
  for (int line = 0; line <= count && start > 0; ++line) {
    // Each pass steps back over one line end, count + 1 at most. With "a\nb\nc\n" and count 2,
    // start goes 6, 5, 3, 1, and the text from 2 on is "b\nc\n".
    const size_t end = text.rfind('\n', start - 1);
    if (end == std::string::npos) return text;
    start = end;
  }
  // For an empty text start + 1 lies past the end, where substr would throw.
  return text.substr(start + 1 <= text.size() ? start + 1 : text.size());
}

}  // namespace

WaylandDesktop::WaylandDesktop() : XServer(Given{}) {
  m_xwayland = true;
  if (std::system("command -v weston >/dev/null 2>&1 && command -v Xwayland >/dev/null 2>&1") != 0) {
    m_failure = "weston or Xwayland is not installed";
    return;
  }
  if (!m_outer.failure().empty()) {
    m_failure = "no X server for weston's window: " + m_outer.failure();
    return;
  }
  // Weston wants a runtime folder only its user may enter, as mkdtemp makes it.
  char pattern[] = "/tmp/halvex-wayland-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    m_failure = "no runtime folder for weston";
    return;
  }
  m_runtime = pattern;
  const std::string log = m_runtime + "/weston.log", output_file = m_runtime + "/weston.out";
  const int output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // No idle time: the desktop would lock its screen over the program's
  // window after five minutes without input.
  m_weston = Spawn({"weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--no-config", "--idle-time=0",
                    "--socket=" + m_socket, "--width=1280", "--height=800", "--log=" + log},
                   {{"DISPLAY", m_outer.display()}, {"XDG_RUNTIME_DIR", m_runtime}}, output);
  if (output >= 0) close(output);
  const auto said = [&] { return "\n" + LastLines(ReadFile(output_file), 5) + LastLines(ReadFile(log), 5); };
  if (m_weston < 0) {
    m_failure = "weston could not be started";
    return;
  }
  std::string number;
  // Ends at the number, at the deadline or as soon as weston has ended, so a crash at the start
  // does not cost the full wait.
  for (const auto end = Clock::now() + Patient(milliseconds(15000));
       number.empty() && Clock::now() < end && !Ended(m_weston);) {
    number = ListeningDisplay(ReadFile(log));
    if (number.empty()) HalvexSession::Pause(milliseconds(50));
  }
  if (number.empty()) {
    m_failure = "weston did not start with its XWayland:" + said();
    return;
  }
  m_display = ":" + number;
  // XWayland starts with its first client.
  for (const auto end = Clock::now() + Patient(milliseconds(15000)); Clock::now() < end && !Ended(m_weston);) {
    // xwininfo is that first client; its success is the one way out that sets no failure.
    if (RunCommand({"xwininfo", "-root", "-display", m_display}, {}, Patient(milliseconds(5000))).status == 0) return;
    HalvexSession::Pause(milliseconds(100));
  }
  m_failure = "XWayland did not start on " + m_display + ":" + said();
}

// The members go after this body, so the X server of m_outer outlives weston, which is its client.
WaylandDesktop::~WaylandDesktop() {
  if (m_weston > 0) {
    // Asked to end, weston ends its XWayland and removes the display's lock
    // and socket; whatever of its group is left after a while is killed.
    kill(m_weston, SIGTERM);
    for (const auto end = Clock::now() + Patient(milliseconds(5000)); Clock::now() < end && !Ended(m_weston);)
      HalvexSession::Pause(milliseconds(20));
    KillAndReap(m_weston);
  }
  std::error_code ignored;
  // Comes after weston has been ended, which writes its log in this folder. The error code keeps a
  // failure from throwing out of the destructor.
  if (!m_runtime.empty()) std::filesystem::remove_all(m_runtime, ignored);
}

std::vector<std::pair<unsigned long, std::string>> ManagedWindows(const std::string& display) {
  std::vector<std::pair<unsigned long, std::string>> windows;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return windows;
  // A window that went away meanwhile is left out.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const auto property = [&](Window window, Atom name, Atom type, int format, std::string* value) {
    Atom got_type = 0;
    int got_format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // The length is counted in units of four bytes, so up to 256 KiB are read. A property of
    // another type or format counts as absent.
    const bool read = XGetWindowProperty(d, window, name, 0, 1 << 16, False, type, &got_type, &got_format, &items,
                                         &left, &data) == Success &&
                      data != nullptr && got_type == type && got_format == format;
    // Xlib hands out format 32 items as longs, eight bytes each on 64-bit Linux, not four.
    if (read) value->assign(reinterpret_cast<const char*>(data), items * (format == 32 ? sizeof(long) : 1));
    if (data != nullptr) XFree(data);
    return read;
  };
  const std::function<void(Window, int)> visit = [&](Window parent, int depth) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, parent, &root, &up, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
      std::string state;
      XWindowAttributes attributes;
      if (property(children[i], wm_state, wm_state, 32, &state) && state.size() >= sizeof(long) &&
          XGetWindowAttributes(d, children[i], &attributes) != 0) {
        const long kind = *reinterpret_cast<const long*>(state.data());
        std::string title;
        if (!property(children[i], net_name, utf8, 8, &title)) property(children[i], XA_WM_NAME, XA_STRING, 8, &title);
        // An iconic window counts whatever its map state; a normal one must be viewable.
        if (kind == IconicState || (kind == NormalState && attributes.map_state == IsViewable))
          windows.emplace_back(children[i], title);
      } else if (depth < 2) {
        // The root's children are looked at with depth 0, so the search ends three levels down. A
        // window with a readable WM_STATE is not searched further.
        visit(children[i], depth + 1);
      }
    }
    if (children != nullptr) XFree(children);
  };
  visit(DefaultRootWindow(d), 0);
  // Errors arrive later than the requests that cause them. The sync brings them in while the
  // handler that ignores them is still set; Xlib's default handler would end the program.
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return windows;
}

void AskToClose(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(window);
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which decides
  // itself whether to close.
  XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &event);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
}

}  // namespace halvex::gui_test
