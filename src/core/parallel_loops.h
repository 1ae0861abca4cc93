// When a loop of the pipeline is worth the OpenMP workers.
#pragma once

#include <cstdint>

namespace halvex {

// Loops over fewer pixels than this run on the calling thread: handing a
// loop to the workers and waiting for them all costs about as much as the
// loop's own work on a small picture. The loops' iterations are independent,
// so the results are the same either way.
inline constexpr int64_t kParallelLoopPixels = 16384;
inline bool ParallelWorthwhile(int64_t pixels) { return pixels >= kParallelLoopPixels; }

}  // namespace halvex
