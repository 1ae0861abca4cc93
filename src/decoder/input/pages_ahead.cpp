#include "decoder/input/pages_ahead.h"

#include <omp.h>

#include <algorithm>
#include <system_error>

#include "platform/memory_lock.h"

namespace halvex {

PagesAhead::PagesAhead(const void* begin, uint64_t bytes) {
  if (begin == nullptr || bytes < kLeast || omp_get_max_threads() < 2) return;
  try {
    thread_ = std::thread([this, base = static_cast<const uint8_t*>(begin), bytes] {
      // Whole huge pages at a time, well ahead of a loader's rows.
      constexpr uint64_t kChunk = uint64_t{4} << 20;
      for (uint64_t at = 0; at < bytes && !stop_.load(std::memory_order_relaxed); at += kChunk)
        if (!platform::prefault_memory(base + at, size_t(std::min(kChunk, bytes - at)))) break;
    });
  } catch (const std::system_error&) {
    // Without a thread the loader faults its pages in itself.
  }
}

PagesAhead::~PagesAhead() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvex
