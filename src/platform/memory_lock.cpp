/*
 * Thin wrappers over mlock, madvise and munlock that turn a null or empty range away before any
 * system call; the first two report a refusal as false.
 */
#include "platform/memory_lock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace halvex::platform {

bool lock_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0) return false;
  return ::mlock(address, size) == 0;
}

bool prefault_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0) return false;
#ifdef MADV_POPULATE_WRITE
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  // madvise takes only a page-aligned start, so it is rounded down: with 4096-byte pages, 0x12345
  // becomes 0x12000.
  const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(address) + size;
  return ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
}

void unlock_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0) return;
  ::munlock(address, size);
}

}  // namespace halvex::platform
