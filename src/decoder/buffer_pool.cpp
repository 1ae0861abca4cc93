#include "decoder/buffer_pool.h"

#include <cstdlib>
#include <mutex>

namespace halvex {

namespace {
std::mutex& pool_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void* pool_alloc(uint64_t size) {
  if (size > UINT64_MAX - 15) return nullptr;
  const uint64_t rounded = (size + 15) & ~uint64_t{15};
  std::lock_guard<std::mutex> guard(pool_lock());
  // aligned_alloc wants a non-zero multiple of the alignment.
  return std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
}

void pool_free(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> guard(pool_lock());
  std::free(block);
}

}  // namespace halvex
