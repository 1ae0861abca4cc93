/*
 * Checks which profile bytes count as a monitor profile other than sRGB, and what detection leaves
 * in g_bMonitorProfile and g_szMonitorProfilePath with and without an X display. The display test
 * publishes a profile as a property of the root window, then lets the detection find it there. It
 * loads Xlib at run time and skips itself when the display, the library or a free property is
 * lacking. The property is visible to the whole display, so the test deletes it at the end.
 */
#include "rawconverterlib/colour/monitor_profile_setup.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/app_globals.h"
#include "platform/monitor_profile.h"

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace halvex {
namespace {

// The first save, without a buffer, only reports the size; the second fills the bytes. The profile
// is closed here, so a caller can pass a newly created one directly and must not use it again.
std::vector<uint8_t> Serialise(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

TEST(MonitorProfileSetup, SrgbAndInvalidProfilesNeedNoTransform) {
  EXPECT_FALSE(IsNonSrgbMonitorProfile({}));
  // Bytes that cannot be parsed as a profile are treated like sRGB, not reported as an error.
  EXPECT_FALSE(IsNonSrgbMonitorProfile(std::vector<uint8_t>(300, 0x41)));
  EXPECT_FALSE(IsNonSrgbMonitorProfile(Serialise(cmsCreate_sRGBProfile())));

  const std::string path = g_strDataFolder.native() + "/AdobeRGB1998.icc";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> adobe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An empty vector yields false, as checked above, so a missing file has to be told apart from a
  // wrong verdict.
  ASSERT_FALSE(adobe.empty()) << path;
  EXPECT_TRUE(IsNonSrgbMonitorProfile(adobe));
}

TEST(MonitorProfileSetup, WithoutADisplayTheMonitorIsSrgb) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because unsetenv may invalidate the string getenv returned. Afterwards the pointer only
  // tells whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  // Both globals start with leftovers, so the checks below show that a failed detection clears
  // them.
  g_bMonitorProfile = true;
  g_szMonitorProfilePath = "stale";
  EXPECT_FALSE(DetectMonitorProfile());
  EXPECT_FALSE(g_bMonitorProfile);
  EXPECT_TRUE(g_szMonitorProfilePath.empty());
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// With a display (the test run's virtual one), a profile published on the
// root window is found, stored in a private file and chosen for the monitor.

struct XApi {
  // Null when the library is absent; get then returns null for every name and the test skips.
  void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  // F comes from decltype of the Xlib declaration, so calls are type-checked although the symbol
  // is looked up by name.
  template <typename F>
  F get(const char* name) const {
    return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
  }
  // Pointers obtained from get are invalid after this, so the object has to outlive their last
  // use.
  ~XApi() {
    if (lib) ::dlclose(lib);
  }
};

TEST(MonitorProfileSetup, FindsTheProfilePublishedOnTheRootWindow) {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) GTEST_SKIP() << "no display";
  XApi x;
  auto open = x.get<decltype(&XOpenDisplay)>("XOpenDisplay");
  auto close = x.get<decltype(&XCloseDisplay)>("XCloseDisplay");
  auto intern = x.get<decltype(&XInternAtom)>("XInternAtom");
  auto change = x.get<decltype(&XChangeProperty)>("XChangeProperty");
  auto remove = x.get<decltype(&XDeleteProperty)>("XDeleteProperty");
  auto get = x.get<decltype(&XGetWindowProperty)>("XGetWindowProperty");
  auto xfree = x.get<decltype(&XFree)>("XFree");
  auto sync = x.get<decltype(&XSync)>("XSync");
  if (!open || !close || !intern || !change || !remove || !get || !xfree || !sync) GTEST_SKIP() << "no libX11";
  Display* display = open(nullptr);
  if (!display) GTEST_SKIP() << "display cannot be opened";
  const Window root = DefaultRootWindow(display);
  const Atom atom = intern(display, "_ICC_PROFILE", False);
  // Leave a desktop's own profile alone.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  get(display, root, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &remaining, &data);
  if (data) xfree(data);
  // Xlib reports the type None for a property that does not exist, so asking for a single 32-bit
  // unit was enough.
  if (type != None) {
    close(display);
    GTEST_SKIP() << "the display already publishes a profile";
  }

  const std::string path = g_strDataFolder.native() + "/AdobeRGB1998.icc";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> adobe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(adobe.empty());
  change(display, root, atom, XA_CARDINAL, 8, PropModeReplace, adobe.data(), int(adobe.size()));
  // Waits until the server has handled the change, since the reader below is not given this
  // connection.
  sync(display, False);

  EXPECT_EQ(platform::read_monitor_icc_profile(), adobe);
  EXPECT_TRUE(DetectMonitorProfile());
  EXPECT_TRUE(g_bMonitorProfile);
  std::ifstream stored(g_szMonitorProfilePath, std::ios::binary);
  const std::vector<uint8_t> copy{std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()};
  EXPECT_EQ(copy, adobe);
  struct stat st {};
  ASSERT_EQ(::stat(g_szMonitorProfilePath.c_str(), &st), 0);
  // The mask drops the file-type bits; 0600 lets only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  remove(display, root, atom);
  sync(display, False);
  close(display);
  g_bMonitorProfile = false;
  g_szMonitorProfilePath.clear();
}

}  // namespace
}  // namespace halvex
