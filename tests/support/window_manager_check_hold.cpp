// A library the window tests preload into the program (LD_PRELOAD) to hold
// it inside the GL toolkit's start, between the toolkit's two reads of the
// window manager's check window: the first time the root window is asked
// which window that is, the answer is taken, and the asking thread then
// waits while the file HALVEX_TEST_HOLD_WM_CHECK names exists (at most a
// minute). A window manager replaced meanwhile leaves the toolkit holding
// the name of a window that has gone, as a replacement that falls between
// the two reads does on a desktop.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

// Last: its macros (None, Bool, Status) break other headers.
#include <X11/Xlib.h>

namespace {

void HoldWhileTheFileExists(const char* file) {
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  const timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && ::access(file, F_OK) == 0; ++i) nanosleep(&step, nullptr);
  ::unlink(file);
}

}  // namespace

extern "C" int XGetWindowProperty(Display* display, Window window, Atom property, long offset, long length, Bool remove,
                                  Atom type, Atom* actual_type, int* actual_format, unsigned long* items,
                                  unsigned long* bytes_after, unsigned char** value) {
  using Real = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                       unsigned char**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XGetWindowProperty"));
  const int status = real(display, window, property, offset, length, remove, type, actual_type, actual_format, items,
                          bytes_after, value);
  static std::atomic<bool> held{false};
  const char* file = std::getenv("HALVEX_TEST_HOLD_WM_CHECK");
  if (file == nullptr || held.load() || status != Success) return status;
  bool root = false;
  for (int screen = 0; screen < ScreenCount(display); ++screen) root = root || RootWindow(display, screen) == window;
  if (!root || property != XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True) || held.exchange(true)) return status;
  HoldWhileTheFileExists(file);
  return status;
}
