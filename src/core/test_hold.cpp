#include "core/test_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace halvex {

void HoldForTest(const char* point) {
  static const std::string asked = [] {
    const char* value = std::getenv("HALVEX_TEST_HOLD");
    return value ? std::string(value) : std::string();
  }();
  // Points are reached on several threads (the GUI thread, the render thread).
  static std::atomic<bool> held{false};
  const std::string prefix = std::string(point) + ":";
  if (asked.rfind(prefix, 0) != 0 || held.exchange(true)) return;
  const std::string file = asked.substr(prefix.size());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  // Ten minutes: far longer than a test on a busy machine does its part
  // while the program is held, which may take more than a minute there.
  for (int i = 0; i < 60000 && ::access(file.c_str(), F_OK) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Then the hold ends by itself, and the test sees it end.
  ::unlink(file.c_str());
}

}  // namespace halvex
