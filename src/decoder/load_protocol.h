// How a caller loads a file with the main decoder instance: the fields set
// before identification, the one buffer the image is decoded into, and the
// loader call. The engine's load pipeline and the probe share it.
#pragma once

#include <cstdint>

namespace halvex {

class Decoder;

// The main instance as opening a file for loading leaves it: the fields the
// engine sets before identification.
void prepare_main_instance(Decoder& decoder);

// The load pipeline's buffer for one load: max(rows) x max(cols) zeroed
// cells plus room for the loader's meta data, from the buffer pool, with the
// decoder's image pointers set to it. Releasing it clears the pointers.
// Throws std::runtime_error when the memory cannot be had.
class LoadBuffer {
 public:
  explicit LoadBuffer(Decoder& decoder);
  ~LoadBuffer();
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;
  // Pixels of the visible image (image_width x image_height).
  uint64_t visible_pixels() const { return visible_; }

 private:
  Decoder& d_;
  uint8_t* buffer_ = nullptr;
  uint64_t visible_ = 0;
};

// After identification: the input at data_offset, then load_raw under the
// guard, into a buffer the caller holds.
void run_loader(Decoder& decoder);

}  // namespace halvex
