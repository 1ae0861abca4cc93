// A fixture that runs one loader over a file built in memory, as the load
// pipeline does; the encoders and bit writers are shared with the benchmarks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "support/compact_encoders.h"
#include "support/guarded_loader_harness.h"

namespace halvex {
namespace testing_support {

constexpr uint32_t kBayer = 0x94949494;

class LoaderFixture : public ::testing::Test, protected LoaderHarness {
 protected:
  void SetUp() override {
    d->reset_identification_fields();
    d->cfa_pattern = kBayer;
  }
  // Runs a loader as the load pipeline does, over a buffer of the pipeline's
  // size followed by a guard area (checked by the test where it matters).
  void load(DecoderRoutine loader) {
    run_unchecked([this, loader] {
      d->load_raw = loader;
      d->load_raw_guarded();
    });
  }
  // The sample stored at a visible position.
  uint16_t at(int r, int c) const {
    return buffer[(size_t(r) * d->image_width + size_t(c)) * 4 + size_t(d->filter_color(r, c))];
  }
  // Visible samples that equal `expected` at their raw position (row-major,
  // raw_width a row); the first mismatch is reported.
  void expect_visible(const std::vector<uint32_t>& expected, int rows = -1) {
    if (rows < 0) rows = d->height;
    int mismatches = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < d->width; ++c) {
        const uint32_t want = expected[size_t(r + d->top_margin) * d->raw_width + size_t(c + d->left_margin)] & 0xFFFF;
        if (at(r, c) != want && mismatches++ == 0)
          ADD_FAILURE() << "first mismatch at " << r << "," << c << ": " << at(r, c) << " != " << want;
      }
    EXPECT_EQ(mismatches, 0);
  }
  // Counts visible rows that still hold what the pipeline put there.
  int untouched_rows() const {
    int n = 0;
    for (int r = 0; r < d->height; ++r) {
      bool all = true;
      for (int c = 0; c < d->width && all; ++c) all = at(r, c) == kUntouched;
      n += all;
    }
    return n;
  }
  std::mt19937 random{20261213};
};

}  // namespace testing_support
}  // namespace halvex
