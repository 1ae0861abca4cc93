// The program ends with _exit, which runs no exit handlers: in a build with
// the address sanitizer, the leak check it would run at exit runs here
// instead. Other builds do nothing.
#pragma once

#include "core/address_poison.h"  // HALVEX_ADDRESS_SANITIZER

#ifdef HALVEX_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace halvex {

// Memory lost (no longer reachable) is reported, and the process then ends
// with a failure status.
inline void CheckForLeaksBeforeExit() {
#ifdef HALVEX_ADDRESS_SANITIZER
  __lsan_do_leak_check();
#endif
}

}  // namespace halvex
