// How much memory a large allocation can still get, so that work too large
// for it is refused before it starts instead of ending in a failed or
// swapping allocation halfway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex::platform {

// The memory free for this process in bytes: what the system reports as
// available (with free swap), held to the room left under the process's
// address-space limit and its control group's memory limit. None when the
// system says nothing of it.
std::optional<uint64_t> free_memory_bytes();

// The system's available memory and free swap from the text of
// /proc/meminfo; none without a "MemAvailable" line.
std::optional<uint64_t> meminfo_free_bytes(const std::string& meminfo);

}  // namespace halvex::platform
