// Pinning memory in physical RAM, so that the pages of small hot tables are
// never paged out. Pinning is a hint: a refusal (limits, permissions) is
// tolerated and the memory stays usable.
#pragma once

#include <cstddef>

namespace halvex::platform {

// True when the range is now pinned.
bool lock_memory(const void* address, std::size_t size);
void unlock_memory(const void* address, std::size_t size);

}  // namespace halvex::platform
