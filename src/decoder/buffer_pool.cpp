#include "decoder/buffer_pool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace halvex {

namespace {

// Blocks from this size on are mapped pages of their own (asked for as huge
// pages, which are far fewer faults to touch), and one of them is kept after
// release.
constexpr uint64_t kLargeBlock = uint64_t{32} << 20;

struct Pool {
  std::mutex lock;
  std::unordered_map<void*, uint64_t> large;  // live large blocks and their sizes
  void* kept = nullptr;
  uint64_t kept_size = 0;
};

Pool& pool() {
  static Pool p;
  return p;
}

void unmap(void* block, uint64_t size) { munmap(block, size_t(size)); }

}  // namespace

void* pool_alloc(uint64_t size) { return pool_alloc(size, nullptr); }

void* pool_alloc(uint64_t size, bool* zeroed) {
  if (zeroed) *zeroed = false;
  if (size > UINT64_MAX - 4095) return nullptr;
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (size >= kLargeBlock) {
    const uint64_t rounded = (size + 4095) & ~uint64_t{4095};
    // The kept block serves a request it holds without wasting more than
    // half of itself.
    if (p.kept && p.kept_size >= rounded && p.kept_size / 2 <= rounded) {
      void* block = p.kept;
      p.large[block] = p.kept_size;
      p.kept = nullptr;
      p.kept_size = 0;
      return block;
    }
    if (p.kept) {
      unmap(p.kept, p.kept_size);
      p.kept = nullptr;
      p.kept_size = 0;
    }
    if (rounded > uint64_t(SIZE_MAX)) return nullptr;
    void* block = mmap(nullptr, size_t(rounded), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    madvise(block, size_t(rounded), MADV_HUGEPAGE);
    p.large[block] = rounded;
    if (zeroed) *zeroed = true;
    return block;
  }
  const uint64_t rounded = (size + 15) & ~uint64_t{15};
  // aligned_alloc wants a non-zero multiple of the alignment.
  return std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
}

void pool_free(void* block) {
  if (!block) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  const auto it = p.large.find(block);
  if (it == p.large.end()) {
    std::free(block);
    return;
  }
  const uint64_t size = it->second;
  p.large.erase(it);
  // Keep the larger of this block and the one kept before.
  if (p.kept && p.kept_size >= size) {
    unmap(block, size);
    return;
  }
  if (p.kept) unmap(p.kept, p.kept_size);
  p.kept = block;
  p.kept_size = size;
}

void pool_trim() {
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.kept) unmap(p.kept, p.kept_size);
  p.kept = nullptr;
  p.kept_size = 0;
}

}  // namespace halvex
