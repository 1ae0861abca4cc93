// Small helpers shared by the demosaic routines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace halvex::demosaic {

// The 2-bit code of a Bayer word at (row, col); rows repeat every 8, columns
// every 2. Negative positions continue the period.
inline int bayer_code(uint32_t word, int row, int col) {
  return int((word >> (((row & 7) << 2) | ((col & 1) << 1))) & 3);
}

// Below this many pixels a parallel loop costs more than it saves.
constexpr uint64_t kParallelMinPixels = uint64_t(1) << 18;
inline bool worth_parallel(bool parallel, uint64_t pixels) { return parallel && pixels >= kParallelMinPixels; }

inline int clip16(int v) { return std::clamp(v, 0, 65535); }

// Bytes of the work area the last AHD interpolation set up, for all its
// workers together.
size_t ahd_work_area_bytes();

// A zero-filled heap block that is released however the routine ends
// (check_allocation leaves by an exception).
struct HeapBlock {
  explicit HeapBlock(size_t bytes) : pointer(std::calloc(bytes ? bytes : 1, 1)) {}
  ~HeapBlock() { std::free(pointer); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  void release() {
    std::free(pointer);
    pointer = nullptr;
  }
  void* pointer;
};

}  // namespace halvex::demosaic
