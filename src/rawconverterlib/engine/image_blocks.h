// Memory of the engine's image buffers (pixel buffers, the final image, the
// noise filter's work buffers). Released blocks up to kKeptImageBlockBytes
// are kept, a few at a time, for the next buffers they hold: loading one
// small picture after another then reuses pages it has already touched,
// instead of taking fresh ones from the system (each page faulted in and
// cleared) and handing the old ones back (an unmapping interrupts every
// core). Larger blocks go back as soon as they are released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex {

// Blocks above this size are the buffer pool's, never kept here.
inline constexpr uint64_t kKeptImageBlockBytes = uint64_t{4} << 20;
// Kept blocks up to this size serve any request they hold; larger ones only
// requests of at least a quarter of their size.
inline constexpr uint64_t kAnyRequestImageBlockBytes = uint64_t{1} << 20;
// At most this many blocks of at most this many bytes in all are kept.
inline constexpr size_t kKeptImageBlocks = 8;
inline constexpr uint64_t kKeptImageBytes = uint64_t{16} << 20;

// A block of at least `bytes` bytes, its contents not cleared: up to
// kKeptImageBlockBytes the smallest kept block that holds it (and, above
// kAnyRequestImageBlockBytes, wastes no more than three quarters of itself),
// else a new one, aligned to 64 bytes; beyond, the buffer pool's (aligned to
// 16). Null when there is no room.
void* TakeImageBlock(uint64_t bytes);
// As TakeImageBlock, but a block beyond kKeptImageBlockBytes is fresh pages
// (pool_alloc_fresh), which hold no memory until written: for a buffer that
// a later step fills.
void* TakeFreshImageBlock(uint64_t bytes);
// Gives back a block from TakeImageBlock (any other block goes to
// pool_free); null does nothing.
void ReturnImageBlock(void* block);
// Blocks taken from the heap so far; kept blocks lent again are not counted.
uint64_t ImageBlocksObtained();
// Blocks kept now and their bytes.
size_t KeptImageBlocks();
uint64_t KeptImageBlockBytes();
// Frees the kept blocks.
void TrimImageBlocks();

// Pins the first `bytes` of an image buffer in physical memory; false when
// the system refuses (limits, permissions), the memory staying usable.
// Pinning faults every page in on the calling thread, one page after another;
// the pages of a large buffer are faulted in by all threads first, a chunk
// each, so that a fresh buffer's pages are cleared in parallel.
bool PinImageMemory(const void* address, uint64_t bytes);
void UnpinImageMemory(const void* address, uint64_t bytes);

}  // namespace halvex
