#include "raw_converter/app/gl_toolkit_start.h"

#include <time.h>
#include <xcb/xcb.h>

#include <GL/freeglut.h>

#include <chrono>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/test_hold.h"
#include "raw_converter/app/display_loss.h"
#include "raw_converter/app/start_stages.h"
// Last: its macros (None, Bool, Status) break the toolkits' headers.
#include <X11/Xlib.h>

namespace halvex {

namespace {

// The toolkit's start is left through here when it fails: it would else
// end the process with exit(). Only its C frames and this file's stand
// between; nothing there is to be destroyed.
std::jmp_buf g_startFailed;
char g_toolkitSaid[512];
// A request of the start named a window that no longer exists.
bool g_bWindowWent = false;

void OnGlToolkitError(const char* format, va_list arguments) {
  // The toolkit could not open or ask the display: the server may have gone.
  EndIfTheServerHasGone();
  std::vsnprintf(g_toolkitSaid, sizeof g_toolkitSaid, format, arguments);
  std::longjmp(g_startFailed, 1);
}

int OnXErrorOfTheStart(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) {
    g_bWindowWent = true;
    return 0;
  }
  char text[160] = "";
  XGetErrorText(display, error->error_code, text, sizeof text);
  EndTheStart("Halvex: the X server " + std::string(DisplayString(display)) +
              " refused a request of the program's start: " + text + ".");
}

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Whether the window the root window names as its window manager's exists,
// or none is named.
bool WindowManagerIsThere(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t check) {
  const Owned<xcb_get_property_reply_t> named(
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr),
      &std::free);
  if (named == nullptr || xcb_get_property_value_length(named.get()) < 4) return true;
  xcb_window_t window = 0;
  std::memcpy(&window, xcb_get_property_value(named.get()), sizeof window);
  xcb_generic_error_t* error = nullptr;
  const Owned<xcb_get_window_attributes_reply_t> there(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error), &std::free);
  std::free(error);
  return there != nullptr;
}

// Waits up to `bound` for the display's window manager to be there (one
// replacing another sets its window once the last one's is gone); false
// when it is not by then.
bool AwaitTheWindowManager(std::chrono::milliseconds bound) {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  bool there = false;
  if (xcb_connection_has_error(connection) == 0) {
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && roots.rem != 0; ++i) xcb_screen_next(&roots);
    static constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
    const Owned<xcb_intern_atom_reply_t> check(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(kCheck), kCheck), nullptr),
        &std::free);
    const auto end = std::chrono::steady_clock::now() + bound;
    const timespec step = {0, 20 * 1000 * 1000};
    while (roots.rem != 0 && check != nullptr && xcb_connection_has_error(connection) == 0) {
      there = WindowManagerIsThere(connection, roots.data->root, check->atom);
      if (there || std::chrono::steady_clock::now() >= end) break;
      nanosleep(&step, nullptr);
    }
  }
  xcb_disconnect(connection);
  return there;
}

}  // namespace

void StartTheGlToolkit() {
  static int argc = 1;
  static char name[] = "halvex";
  static char* argv[] = {name, nullptr};
  // Static: kept across the jump back.
  static int tries = 0;
  constexpr int kTries = 3;
  glutInitErrorFunc(&OnGlToolkitError);
  const XErrorHandler before = XSetErrorHandler(&OnXErrorOfTheStart);
  if (setjmp(g_startFailed) != 0) {
    if (!g_bWindowWent || ++tries == kTries)
      EndTheStart(std::string("Halvex: OpenGL could not start on the display ") + XDisplayName(nullptr) + ": " +
                  g_toolkitSaid + ".");
    HoldForTest("window-manager-awaited");
    if (!AwaitTheWindowManager(std::chrono::seconds(5))) {
      EndTheStart(std::string("Halvex: the window manager of the display ") + XDisplayName(nullptr) +
                  " ended as Halvex started; start Halvex again once a window manager runs.");
    }
  }
  g_bWindowWent = false;
  glutInit(&argc, argv);
  glutInitErrorFunc(nullptr);
  XSetErrorHandler(before);
}

}  // namespace halvex
