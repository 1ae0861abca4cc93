#include "platform/memory_lock.h"

#include <sys/mman.h>

namespace halvex::platform {

bool lock_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0) return false;
  return ::mlock(address, size) == 0;
}

void unlock_memory(const void* address, std::size_t size) {
  if (address == nullptr || size == 0) return;
  ::munlock(address, size);
}

}  // namespace halvex::platform
