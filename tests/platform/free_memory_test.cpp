#include "platform/free_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace halvex::platform {
namespace {

TEST(FreeMemory, AvailableMemoryAndFreeSwapComeFromMeminfo) {
  const struct {
    const char* text;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"MemTotal:       24000000 kB\nMemAvailable:    2048 kB\nSwapTotal: 0 kB\nSwapFree:        1024 kB\n",
       3072 * 1024},
      {"MemAvailable:\t10 kB\n", 10 * 1024},
      // Without swap lines only the memory counts.
      {"MemFree: 7 kB\nMemAvailable: 5 kB\n", 5 * 1024},
      // A kernel older than MemAvailable, or a text that is not the file.
      {"MemTotal: 5 kB\nMemFree: 4 kB\n", std::nullopt},
      {"", std::nullopt},
      {"MemAvailable: many kB\n", std::nullopt},
      {"MemAvailableX: 5 kB\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meminfo_free_bytes(c.text), c.bytes) << c.text;
}

// A process under an address-space limit can have no more than the room
// left under it, whatever the machine has free. The limit is set in a child
// process: it stays for the rest of a process.
TEST(FreeMemory, AnAddressSpaceLimitHoldsTheFreeMemory) {
  const std::optional<uint64_t> unlimited = free_memory_bytes();
  ASSERT_TRUE(unlimited.has_value()) << "the system reports no available memory";
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 64 MiB above what the process holds now.
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    FILE* file = fopen("/proc/self/status", "r");
    char line[256];
    uint64_t used_kb = 0;
    while (file != nullptr && fgets(line, sizeof line, file) != nullptr) {
      if (sscanf(line, "VmSize: %lu kB", &used_kb) == 1) break;
    }
    if (file != nullptr) fclose(file);
    limit.rlim_cur = used_kb * 1024 + (64u << 20);
    uint64_t room = 0;
    if (used_kb > 0 && setrlimit(RLIMIT_AS, &limit) == 0) room = free_memory_bytes().value_or(0);
    const ssize_t written = write(pipe_ends[1], &room, sizeof room);
    _exit(written == sizeof room ? 0 : 1);
  }
  close(pipe_ends[1]);
  uint64_t room = 0;
  ASSERT_EQ(read(pipe_ends[0], &room, sizeof room), ssize_t(sizeof room));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(room, 32u << 20);
  EXPECT_LE(room, 64u << 20);
  EXPECT_LE(room, *unlimited);
}

}  // namespace
}  // namespace halvex::platform
