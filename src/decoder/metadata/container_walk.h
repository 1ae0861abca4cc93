// Bounds shared by the chunk and box walkers. Sizes come from the file: a
// hostile one can nest boxes as deep as its length allows, or give sizes that
// lead a walk back to where it was, so every walk has a depth limit, a budget
// of chunks, and ends where the data ends. The budget starts afresh whenever
// an outermost walk begins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "decoder/decoder_state.h"

namespace halvex {

inline constexpr int32_t kMaxContainerDepth = 32;
inline constexpr int64_t kMaxContainerRecords = 65536;

// Length of the input in bytes (0 when it cannot be told); the position is kept.
inline int64_t container_input_length(DecoderInput& input) {
  const int64_t length = input_length(input);
  return length < 0 ? 0 : length;
}

class ContainerWalkGuard {
 public:
  explicit ContainerWalkGuard(DecoderState& state) : state_(state) {
    if (state_.container_walk_depth++ <= 0) {
      state_.container_walk_depth = 1;
      state_.container_records_left = kMaxContainerRecords;
      state_.container_data_end = container_input_length(state_.input);
    }
  }
  ~ContainerWalkGuard() { --state_.container_walk_depth; }
  ContainerWalkGuard(const ContainerWalkGuard&) = delete;
  ContainerWalkGuard& operator=(const ContainerWalkGuard&) = delete;

  // False when this level nests deeper than any real file does.
  bool depth_allowed() const { return state_.container_walk_depth <= kMaxContainerDepth; }
  // True when one more chunk may be visited.
  bool take_record() {
    if (state_.container_records_left <= 0) return false;
    --state_.container_records_left;
    return true;
  }
  // The end of a walk: the end its container gives, but never past the data.
  int64_t clamp_end(int64_t end) const { return std::min(end, state_.container_data_end); }
  int64_t data_end() const { return state_.container_data_end; }

 private:
  DecoderState& state_;
};

// A file offset as the 32-bit argument the walkers take; offsets beyond it
// are past any data the decoder reads.
inline int32_t container_offset(int64_t offset) { return int32_t(std::clamp<int64_t>(offset, 0, INT32_MAX)); }

}  // namespace halvex
