// The RADC output step by reciprocal gives the division's quotient for every
// plane value and multiplier a file can hold.
#include <gtest/gtest.h>

#include <cstdint>

#include "decoder/loaders/radc_scale.h"

namespace halvex {
namespace {

TEST(RadcScale, MatchesTheDivisionForEveryValueAndMultiplier) {
  for (int multiplier = 1; multiplier < 64; ++multiplier) {
    const RadcScale scale(multiplier);
    int64_t mismatches = 0;
    for (int value = INT16_MIN; value <= INT16_MAX; ++value) {
      int quotient = value * 16 / multiplier;
      if (quotient < 0) quotient = 0;
      if (scale(int16_t(value)) != quotient && ++mismatches <= 3)
        ADD_FAILURE() << value << " * 16 / " << multiplier << ": " << scale(int16_t(value)) << " for " << quotient;
    }
    EXPECT_EQ(mismatches, 0) << "multiplier " << multiplier;
  }
}

}  // namespace
}  // namespace halvex
