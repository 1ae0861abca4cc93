#include "decoder/input/buffer_pool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "core/address_poison.h"

namespace halvex {

namespace {

// Blocks from this size on are mapped pages of their own (asked for as huge
// pages, which are far fewer faults to touch), and one of them is kept after
// release.
constexpr uint64_t kLargeBlock = uint64_t{32} << 20;
// Heap blocks from this size up to kLargeBlock: the largest one released is
// kept and serves any request it holds, so that loading small frames one
// after another reuses pages already touched instead of taking fresh ones
// from the system (and clearing them) every time.
constexpr uint64_t kKeptHeapBlock = uint64_t{64} << 10;

// Under the address sanitizer a kept block is poisoned while the pool holds
// it, and beyond the size asked for while it is lent out, so that a store
// past a request or into a released block is still caught.
struct Kept {
  void* block = nullptr;
  uint64_t size = 0;
};

struct Pool {
  std::mutex lock;
  std::unordered_map<void*, uint64_t> large;  // live large blocks and their sizes
  std::unordered_map<void*, uint64_t> heap;   // live heap blocks of kKeptHeapBlock and more
  Kept kept;                                  // a released large block
  Kept kept_heap;                             // a released heap block
  uint64_t obtained = 0;
};

Pool& pool() {
  static Pool p;
  return p;
}

void free_heap(Kept& k) {
  if (!k.block) return;
  unpoison_region(k.block, k.size);
  std::free(k.block);
  k = Kept{};
}

void unmap_kept(Kept& k) {
  if (!k.block) return;
  unmap_pages(k.block, k.size);
  k = Kept{};
}

void* allocate(uint64_t size, bool* zeroed, bool fresh) {
  if (zeroed) *zeroed = false;
  if (size > UINT64_MAX - 4095) return nullptr;
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (size >= kLargeBlock) {
    const uint64_t rounded = (size + 4095) & ~uint64_t{4095};
    // The kept block serves a request it holds without wasting more than
    // half of itself; its pages beyond the request are not held meanwhile.
    if (!fresh && p.kept.block && p.kept.size >= rounded && p.kept.size / 2 <= rounded) {
      void* block = p.kept.block;
      p.large[block] = p.kept.size;
      p.kept = Kept{};
      if (p.large[block] > rounded) {
        madvise(static_cast<uint8_t*>(block) + rounded, size_t(p.large[block] - rounded), MADV_DONTNEED);
      }
      return block;
    }
    // A fresh block leaves the kept one for the next request it serves.
    if (!fresh) unmap_kept(p.kept);
    void* block = map_pages(rounded);
    if (!block) return nullptr;
    p.large[block] = rounded;
    ++p.obtained;
    if (zeroed) *zeroed = true;
    return block;
  }
  const uint64_t rounded = (size + 15) & ~uint64_t{15};
  if (rounded >= kKeptHeapBlock) {
    if (p.kept_heap.block && p.kept_heap.size >= rounded) {
      void* block = p.kept_heap.block;
      p.heap[block] = p.kept_heap.size;
      unpoison_region(block, rounded);
      poison_region(static_cast<uint8_t*>(block) + rounded, p.kept_heap.size - rounded);
      p.kept_heap = Kept{};
      return block;
    }
    void* block = std::aligned_alloc(16, rounded);
    if (!block) return nullptr;
    p.heap[block] = rounded;
    ++p.obtained;
    return block;
  }
  ++p.obtained;
  // aligned_alloc wants a non-zero multiple of the alignment.
  return std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
}

}  // namespace

void* pool_alloc(uint64_t size) { return allocate(size, nullptr, false); }

void* pool_alloc(uint64_t size, bool* zeroed) { return allocate(size, zeroed, false); }

void* pool_alloc_fresh(uint64_t size) { return allocate(size, nullptr, true); }

void pool_free(void* block) {
  if (!block) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (const auto it = p.heap.find(block); it != p.heap.end()) {
    const uint64_t size = it->second;
    p.heap.erase(it);
    // Keep the larger of this block and the one kept before.
    if (p.kept_heap.block && p.kept_heap.size >= size) {
      unpoison_region(block, size);
      std::free(block);
      return;
    }
    free_heap(p.kept_heap);
    p.kept_heap = Kept{block, size};
    poison_region(block, size);
    return;
  }
  const auto it = p.large.find(block);
  if (it == p.large.end()) {
    std::free(block);
    return;
  }
  const uint64_t size = it->second;
  p.large.erase(it);
  // Keep the larger of this block and the one kept before.
  if (p.kept.block && p.kept.size >= size) {
    unmap_pages(block, size);
    return;
  }
  unmap_kept(p.kept);
  p.kept = Kept{block, size};
}

void pool_trim() {
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  unmap_kept(p.kept);
  free_heap(p.kept_heap);
}

void* map_pages(uint64_t bytes) {
  if (bytes == 0 || bytes > uint64_t(SIZE_MAX)) return nullptr;
  void* block = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, size_t(bytes), MADV_HUGEPAGE);
  return block;
}

void unmap_pages(void* block, uint64_t bytes) { munmap(block, size_t(bytes)); }

uint64_t pool_blocks_obtained() {
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  return p.obtained;
}

}  // namespace halvex
