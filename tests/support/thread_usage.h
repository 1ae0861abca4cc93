// What the calling thread has done so far, from the kernel's own counts: for
// tests that show a call never waited or never read a large file, whatever
// else the machine is doing (a clock would measure the machine's load).
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace halvex::test_support {

// Times the thread gave up the processor of its own accord: a sleep, a wait
// for a lock or a blocking read each count one. Being preempted does not.
inline long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Bytes the process has read through read() and its kin; nothing where the
// kernel does not say, so that a test never compares two zeros.
inline std::optional<uint64_t> BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

}  // namespace halvex::test_support
