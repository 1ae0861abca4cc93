/*
 * Turns the desktop's profile bytes into a file path that other code reads from the globals. Both
 * globals are cleared first and set only after the whole file is written, so every early return
 * leaves the state for no monitor profile. A static object remembers the path for removal.
 */
#include "rawconverterlib/colour/monitor_profile_setup.h"

#include <lcms2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/app_globals.h"
#include "platform/monitor_profile.h"

namespace halvex {
namespace {

// The private copy of the monitor profile goes when the process ends.
struct ProfileFile {
  std::string path;
  ~ProfileFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Constructed on first use; its destructor runs on a normal exit, but not after an abort or a kill
// signal.
ProfileFile& profile_file() {
  static ProfileFile file;
  return file;
}

// Writes the bytes to a new file that only this user can read; empty on failure.
std::string WritePrivateProfileFile(const std::vector<uint8_t>& profile) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::string pattern = (folder / "halvex-monitor-XXXXXX.icc").native();
  // The 4 is the length of ".icc", which mkstemps keeps while it replaces the six X characters
  // before it.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return {};
  size_t done = 0;
  // write may store fewer bytes than asked, so each round continues from the count already done.
  while (done < profile.size()) {
    const ssize_t n = ::write(fd, profile.data() + done, profile.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  if (done != profile.size()) {
    ::unlink(pattern.c_str());
    return {};
  }
  return pattern;
}

}  // namespace

bool IsNonSrgbMonitorProfile(const std::vector<uint8_t>& profile) {
  if (profile.empty()) return false;
  cmsHPROFILE h = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  if (!h) return false;
  char description[512] = {};
  cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", description, sizeof description);
  cmsCloseProfile(h);
  // The search is case-sensitive. A profile without a readable description leaves the zeroed
  // buffer empty and so counts as not sRGB.
  return std::string(description).find("sRGB") == std::string::npos;
}

bool DetectMonitorProfile() {
  g_bMonitorProfile = false;
  g_szMonitorProfilePath.clear();
  const std::vector<uint8_t> profile = platform::read_monitor_icc_profile();
  if (!IsNonSrgbMonitorProfile(profile)) return false;
  std::string path = WritePrivateProfileFile(profile);
  if (path.empty()) {
    std::fprintf(stderr, "The monitor profile could not be stored; colours are shown as sRGB.\n");
    return false;
  }
  // A repeated detection removes the earlier file here, because the destructor knows only the
  // latest path.
  if (!profile_file().path.empty()) ::unlink(profile_file().path.c_str());
  profile_file().path = path;
  g_szMonitorProfilePath = path;
  g_bMonitorProfile = true;
  return true;
}

}  // namespace halvex
