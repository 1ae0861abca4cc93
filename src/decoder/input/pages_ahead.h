// Faults the pages of an image buffer in ahead of a loader that fills it on
// one thread: the first write to a fresh page costs the system a page of
// zeros, and on the decoding thread those writes cost as much as a fast
// decode. Another thread faults them in, from the buffer's start on, while
// the loader works; the contents stay as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace halvex {

class PagesAhead {
 public:
  // Nothing is done for a buffer below `kLeast` bytes, or with one thread.
  PagesAhead(const void* begin, uint64_t bytes);
  // Stops at the next chunk and waits for the thread.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  static constexpr uint64_t kLeast = uint64_t{16} << 20;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace halvex
