/*
 * Turns on two mode bits in the calling thread's SSE control register, keeping its other bits, and
 * tests whether both are set.
 */
#include "platform/fp_control.h"

#include <xmmintrin.h>

namespace halvex::platform {
namespace {
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
}  // namespace

void enable_denormals_are_zero() { _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero); }

bool denormals_are_zero_enabled() {
  const unsigned csr = _mm_getcsr();
  return (csr & kFlushToZero) && (csr & kDenormalsAreZero);
}

}  // namespace halvex::platform
