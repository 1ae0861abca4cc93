// The guarded loader harness and the bit writer the loader tests share.
#pragma once

#include <cstdint>
#include <vector>

#include "support/guarded_loader_harness.h"

namespace halvex {

// Most significant bit first, no stuffing.
class MsbBitWriter {
 public:
  void put(uint64_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      byte_ = uint8_t(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) {
        bytes.push_back(byte_);
        filled_ = 0;
      }
    }
  }
  void finish() {
    while (filled_) put(0, 1);
  }
  std::vector<uint8_t> bytes;

 private:
  uint8_t byte_ = 0;
  int filled_ = 0;
};

}  // namespace halvex
