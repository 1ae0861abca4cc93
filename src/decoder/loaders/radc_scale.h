// The RADC loader's output step: a plane value times 16 over the band's
// multiplier, negative results taken as 0. The multiplier is the same for a
// whole band, so the division at every sample becomes a multiply by a
// reciprocal worked out once per band.
#pragma once

#include <cstdint>

namespace halvex {

class RadcScale {
 public:
  // multiplier: 1 to 63 (six bits of the file; 0 is handled by the caller).
  explicit RadcScale(int multiplier)
      : reciprocal_(multiplier > 0 ? (uint64_t{1} << 32) / uint64_t(multiplier) + 1 : 0) {}

  // value * 16 / multiplier, or 0 when that is negative. For numerators
  // below 2^20 the reciprocal's excess stays below 1/64 of a step, too
  // little to move the quotient past the next integer.
  int operator()(int16_t value) const {
    const int numerator = value * 16;
    if (numerator <= 0) return 0;
    return int((uint64_t(numerator) * reciprocal_) >> 32);
  }

 private:
  uint64_t reciprocal_;
};

}  // namespace halvex
