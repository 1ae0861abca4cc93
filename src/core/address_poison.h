// Memory the program holds but no buffer may touch (a block kept for reuse,
// the part of a lent block beyond the request) is marked for the address
// sanitizer, so that a store into it is still caught. Other builds do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef HALVEX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace halvex {

inline void poison_region(void* block, uint64_t bytes) {
#ifdef HALVEX_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(block, size_t(bytes));
#else
  (void)block, (void)bytes;
#endif
}

inline void unpoison_region(void* block, uint64_t bytes) {
#ifdef HALVEX_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(block, size_t(bytes));
#else
  (void)block, (void)bytes;
#endif
}

}  // namespace halvex
