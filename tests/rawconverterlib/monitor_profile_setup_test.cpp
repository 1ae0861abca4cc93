/*
 * Checks when a monitor profile calls for a colour transform: not when it is empty, unreadable or
 * sRGB, but for Adobe RGB, and that detection without a DISPLAY clears the profile globals.
 */
#include "rawconverterlib/monitor_profile_setup.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/app_globals.h"

namespace halvex {
namespace {

// Takes over the profile and closes it. The first save has no buffer and only yields the size.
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
  EXPECT_FALSE(IsNonSrgbMonitorProfile(std::vector<uint8_t>(300, 0x41)));
  EXPECT_FALSE(IsNonSrgbMonitorProfile(Serialise(cmsCreate_sRGBProfile())));

  const std::string path = NarrowPath(g_strDataFolder) + "/AdobeRGB1998.icc";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> adobe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(adobe.empty()) << path;
  EXPECT_TRUE(IsNonSrgbMonitorProfile(adobe));
}

TEST(MonitorProfileSetup, WithoutADisplayTheMonitorIsSrgb) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because changing the environment may invalidate the pointer from getenv.
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  // Leftovers of an earlier detection, which the call has to clear.
  g_bMonitorProfile = true;
  g_szMonitorProfilePath = "stale";
  EXPECT_FALSE(DetectMonitorProfile());
  EXPECT_FALSE(g_bMonitorProfile);
  EXPECT_TRUE(g_szMonitorProfilePath.empty());
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
}  // namespace halvex
