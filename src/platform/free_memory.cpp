/*
 * Estimates the memory still available by taking the smallest of several figures read from the
 * system. free_memory_bytes starts with available memory plus free swap, then lowers that to the
 * room under the address-space limit and the control group's limit. A figure that cannot be read
 * is an empty optional and sets no bound, so a limit alone can still give the result.
 */
#include "platform/free_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halvex::platform {

namespace {

// A file that cannot be opened gives an empty string, which the parsers here turn into no value.
std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after "name:" of a "/proc" status text, in kB.
std::optional<uint64_t> KilobytesOf(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is part of the comparison, so a longer field name with the same beginning does not
    // match.
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    size_t at = name.size() + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    uint64_t kilobytes = 0;
    const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), kilobytes);
    if (error != std::errc() || end == line.data() + at) return std::nullopt;
    // The result is in bytes: "MemAvailable: 2048 kB" gives 2097152.
    return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> NumberIn(const char* path) {
  const std::string text = ReadText(path);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Room under a limit of the control group, as the process sees its own group
// (a container's view); none when there is no limit. Version 2 first, then
// the memory controller of version 1, which writes a huge number for none.
std::optional<uint64_t> ControlGroupRoom() {
  const struct {
    const char* limit;
    const char* usage;
  } files[] = {{"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
               {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.usage_in_bytes"}};
  for (const auto& f : files) {
    const std::optional<uint64_t> limit = NumberIn(f.limit);
    // A limit file holding "max" does not parse as a number, so it too moves on to the next pair.
    if (!limit || *limit >= (uint64_t(1) << 60)) continue;
    const uint64_t usage = NumberIn(f.usage).value_or(0);
    return *limit > usage ? *limit - usage : 0;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> meminfo_free_bytes(const std::string& meminfo) {
  const std::optional<uint64_t> available = KilobytesOf(meminfo, "MemAvailable");
  if (!available) return std::nullopt;
  return *available + KilobytesOf(meminfo, "SwapFree").value_or(0);
}

std::optional<uint64_t> free_memory_bytes() {
  std::optional<uint64_t> room = meminfo_free_bytes(ReadText("/proc/meminfo"));
  // Keeps the smaller figure, or takes this one when there is none yet.
  const auto hold = [&room](uint64_t bytes) { room = room ? std::min(*room, bytes) : bytes; };
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t used = KilobytesOf(ReadText("/proc/self/status"), "VmSize").value_or(0);
    // Usage at or above the limit gives 0, as the unsigned subtraction would wrap round to a huge
    // room.
    hold(limit.rlim_cur > used ? limit.rlim_cur - used : 0);
  }
  if (const std::optional<uint64_t> group = ControlGroupRoom()) hold(*group);
  return room;
}

}  // namespace halvex::platform
