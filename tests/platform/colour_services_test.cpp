/*
 * Tests four small platform services: zeroing of denormal floats, the program's folder, pinned
 * memory and the display's ICC profile. The tests share no fixture. Two of them change state that
 * outlives a function call, the floating-point mode and the DISPLAY variable, so the first works
 * in threads of its own and the other puts the variable back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_path.h"
#include "platform/fp_control.h"
#include "platform/memory_lock.h"
#include "platform/monitor_profile.h"

namespace halvex::platform {
namespace {

TEST(FpControl, DenormalsBecomeZeroOnTheCallingThreadOnly) {
  std::thread([] {
    volatile float tiny = 1e-39f;  // a denormal
    volatile float one = 1.0f;
    EXPECT_NE(tiny * one, 0.0f);
    enable_denormals_are_zero();
    EXPECT_TRUE(denormals_are_zero_enabled());
    EXPECT_EQ(tiny * one, 0.0f);
  }).join();
  std::thread([] { EXPECT_FALSE(denormals_are_zero_enabled()); }).join();
}

TEST(ExecutablePath, IsTheFolderOfThisTestProgram) {
  const std::string folder = executable_folder();
  ASSERT_FALSE(folder.empty());
  // Only the root folder may end in a slash.
  EXPECT_EQ(folder.back() == '/', folder == "/");
  EXPECT_NE(folder.find("tests"), std::string::npos) << folder;
}

TEST(MemoryLock, PinningIsAHintThatNeverBreaksTheMemory) {
  std::vector<float> table(4096, 1.0f);
  const bool pinned = lock_memory(table.data(), table.size() * sizeof(float));
  table[17] = 2.0f;
  EXPECT_EQ(table[17], 2.0f);
  if (pinned) unlock_memory(table.data(), table.size() * sizeof(float));
  EXPECT_FALSE(lock_memory(nullptr, 16));
}

TEST(MonitorProfile, NoDisplayMeansNoProfile) {
  const char* saved = std::getenv("DISPLAY");
  // Copied first, because unsetenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_TRUE(read_monitor_icc_profile().empty());
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
  // With a display (the test run's virtual one) the call answers without failing.
  (void)read_monitor_icc_profile();
}

}  // namespace
}  // namespace halvex::platform
