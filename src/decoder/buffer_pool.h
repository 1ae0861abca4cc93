// The one allocator of the system's large buffers, shared by every thread.
#pragma once

#include <cstdint>

namespace halvex {

// Allocates size rounded up to a multiple of 16 bytes, aligned to 16 bytes;
// null when the heap has no room. The contents are not cleared.
void* pool_alloc(uint64_t size);
// Returns a block from pool_alloc; null does nothing.
void pool_free(void* block);

}  // namespace halvex
