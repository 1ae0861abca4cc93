// Floating-point control of the calling thread.
#pragma once

namespace halvex::platform {

// Treats denormal inputs as zero and flushes denormal results to zero on the
// calling thread (SSE control register). Stays on until changed.
void enable_denormals_are_zero();
// True when both modes are on for the calling thread.
bool denormals_are_zero_enabled();

}  // namespace halvex::platform
