#include "platform/monitor_profile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace halvex::platform {
namespace {

// libX11 is loaded at run time, so that programs and tests run where it or a
// display is missing.
struct X11 {
  void* library = nullptr;
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XGetWindowProperty) get_window_property = nullptr;
  decltype(&XFree) free = nullptr;

  X11() {
    library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    open_display = reinterpret_cast<decltype(open_display)>(::dlsym(library, "XOpenDisplay"));
    close_display = reinterpret_cast<decltype(close_display)>(::dlsym(library, "XCloseDisplay"));
    intern_atom = reinterpret_cast<decltype(intern_atom)>(::dlsym(library, "XInternAtom"));
    get_window_property = reinterpret_cast<decltype(get_window_property)>(::dlsym(library, "XGetWindowProperty"));
    free = reinterpret_cast<decltype(free)>(::dlsym(library, "XFree"));
  }
  ~X11() {
    if (library) ::dlclose(library);
  }
  bool usable() const { return open_display && close_display && intern_atom && get_window_property && free; }
};

// ICC profiles are small; anything larger than this is not taken as one.
constexpr long kMaxProfileBytes = 16L * 1024 * 1024;

}  // namespace

std::vector<uint8_t> read_monitor_icc_profile() {
  std::vector<uint8_t> profile;
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return profile;
  X11 x;
  if (!x.usable()) return profile;
  Display* display = x.open_display(nullptr);
  if (!display) return profile;
  const Atom atom = x.intern_atom(display, "_ICC_PROFILE", True);
  if (atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = x.get_window_property(display, DefaultRootWindow(display), atom, 0, kMaxProfileBytes / 4, False,
                                             AnyPropertyType, &type, &format, &count, &remaining, &data);
    if (status == Success && data) {
      // An 8-bit property of the full length is the profile; a cut one is not used.
      if (format == 8 && remaining == 0 && count > 0) profile.assign(data, data + count);
      x.free(data);
    }
  }
  x.close_display(display);
  return profile;
}

}  // namespace halvex::platform
