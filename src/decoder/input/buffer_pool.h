// The one allocator of the system's large buffers, shared by every thread.
#pragma once

#include <cstdint>

namespace halvex {

// Allocates size rounded up to a multiple of 16 bytes, aligned to 16 bytes;
// null when the heap has no room. The contents are not cleared.
void* pool_alloc(uint64_t size);
// As pool_alloc; *zeroed tells whether the block is known to hold zeros
// (fresh pages from the system), so that the caller need not clear it.
void* pool_alloc(uint64_t size, bool* zeroed);
// As pool_alloc, but a large block is always fresh pages from the system,
// never the kept block: it takes no memory until it is written. For buffers
// that another step fills later, so that the kept block, whose pages are
// there already, goes to one filled at once.
void* pool_alloc_fresh(uint64_t size);
// Returns a block from pool_alloc; null does nothing. The last large block
// returned is kept for the next large request that it fits, and the largest
// block of 64 KiB up to the large size for the next request of that range it
// holds: loading one image after another then reuses the pages it has
// already touched. A kept large block lent for a smaller request gives the
// pages beyond it back to the system.
void pool_free(void* block);
// Gives the kept blocks back.
void pool_trim();
// Blocks taken from the heap or the system so far (kept blocks served again
// are not counted).
uint64_t pool_blocks_obtained();

// Zeroed pages of their own for `bytes` bytes (a multiple of 4096), asked
// for as huge pages, which are far fewer faults to touch; null when the
// system has none. Given back with unmap_pages.
void* map_pages(uint64_t bytes);
void unmap_pages(void* block, uint64_t bytes);

}  // namespace halvex
