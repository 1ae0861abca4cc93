// Bounds shared by the directory-shaped parsers: a hostile file can point
// directories at themselves or at each other in loops, and repeat tags whose
// values fill the whole file, so every walk has a depth limit and a budget of
// directories, entries and bulk bytes. The budget starts afresh whenever an
// outermost walk begins.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace halvex {

inline constexpr int32_t kMaxTiffWalkDepth = 16;
inline constexpr uint32_t kMaxTiffWalkDirectories = 128;
inline constexpr uint32_t kMaxTiffWalkEntries = 16384;
inline constexpr uint64_t kMaxTiffWalkBulkBytes = uint64_t{64} << 20;

class TiffWalkGuard {
 public:
  explicit TiffWalkGuard(DecoderState& state) : state_(state) {
    if (state_.tiff_parse_depth++ <= 0) {
      state_.tiff_parse_depth = 1;
      state_.tiff_directories_visited = 0;
      state_.tiff_entries_visited = 0;
      state_.tiff_bulk_bytes = 0;
      state_.canon_color_scan_count = 0;
      state_.tiff_walked_header_count = 0;
    }
  }
  ~TiffWalkGuard() { --state_.tiff_parse_depth; }
  TiffWalkGuard(const TiffWalkGuard&) = delete;
  TiffWalkGuard& operator=(const TiffWalkGuard&) = delete;

  // True when one more directory may be read at this depth.
  bool enter_directory() {
    if (state_.tiff_parse_depth > kMaxTiffWalkDepth) return false;
    if (state_.tiff_directories_visited >= kMaxTiffWalkDirectories) return false;
    ++state_.tiff_directories_visited;
    return true;
  }
  // True when one more entry may be read.
  bool take_entry() {
    if (state_.tiff_entries_visited >= kMaxTiffWalkEntries) return false;
    ++state_.tiff_entries_visited;
    return true;
  }
  // take_entry for an entry at the input's position: false also once that
  // is at or past `end` (the end of the input or of the area walked) or
  // before the start of the input (an offset that wrapped below zero);
  // outside the input entries read as all ones, do nothing and would only
  // spend the budget the later directories need.
  bool take_entry_before(int64_t end) {
    const int64_t at = state_.input.tell();
    return at >= 0 && at < end && take_entry();
  }

 private:
  DecoderState& state_;
};

// True when a table of this many bytes may still be read in the current walk.
inline bool take_bulk_budget(DecoderState& state, uint64_t bytes) {
  if (bytes > kMaxTiffWalkBulkBytes - state.tiff_bulk_bytes) return false;
  state.tiff_bulk_bytes += bytes;
  return true;
}

}  // namespace halvex
