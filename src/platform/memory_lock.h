// Pinning memory in physical RAM, so that the pages of small hot tables are
// never paged out. Pinning is a hint: a refusal (limits, permissions) is
// tolerated and the memory stays usable.
#pragma once

#include <cstddef>

namespace halvex::platform {

// True when the range is now pinned.
bool lock_memory(const void* address, std::size_t size);
// Faults the pages of the range in for writing, leaving their contents as
// they are, so that pinning them later finds them present. False when the
// system cannot (the range is then faulted in as it is used).
bool prefault_memory(const void* address, std::size_t size);
void unlock_memory(const void* address, std::size_t size);

}  // namespace halvex::platform
