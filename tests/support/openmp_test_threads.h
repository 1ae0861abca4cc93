// Thread counts of the parallel loops in the engine's tests.
#pragma once

#include <omp.h>

namespace halvex {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// The OpenMP runtime is not built for ThreadSanitizer, which cannot see its
// barriers and would report every parallel loop. Under it the parallel
// loops run on the calling thread; the engine's own threads (load thread,
// render thread) stay real and are what the sanitizer checks.
inline int TestThreads(int threads) { return kThreadSanitizer ? 1 : threads; }
// For the calling thread's parallel loops (each thread has its own setting).
inline void UseTestThreads(int threads) { omp_set_num_threads(TestThreads(threads)); }

// The test program's main thread, before any test runs.
inline const bool kMainThreadTestThreads = [] {
  if (kThreadSanitizer) omp_set_num_threads(1);
  return true;
}();

}  // namespace halvex
