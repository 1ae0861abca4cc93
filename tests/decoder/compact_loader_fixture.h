// A fixture that runs one loader over a file built in memory, as the load
// pipeline does, and the bit writers the test-side encoders share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "support/guarded_loader_harness.h"

namespace halvex {
namespace testing_support {

constexpr uint16_t kUntouched = 0xEEEE;
constexpr uint32_t kBayer = 0x94949494;

// Most significant bit first, packed into bytes.
class MsbBitWriter {
 public:
  void put(uint64_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      byte_ = uint8_t(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) {
        out.push_back(byte_);
        byte_ = 0;
        filled_ = 0;
      }
    }
  }
  // Pads the last byte with zeros; `extra` zero bytes follow for readers
  // that look ahead.
  std::vector<uint8_t> finish(int extra = 4) {
    while (filled_) put(0, 1);
    for (int i = 0; i < extra; ++i) out.push_back(0);
    return out;
  }
  std::vector<uint8_t> out;

 private:
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// A most-significant-first bit stream cut into 32-bit words, each stored
// least significant byte first (the word reader of little-endian files).
class WordBitWriter {
 public:
  void put(uint64_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      word_ = word_ << 1 | uint32_t((bits >> i) & 1);
      if (++filled_ == 32) flush();
    }
  }
  // Ends the current word as a reader reset discards its unread bits.
  void align() {
    while (filled_) put(0, 1);
  }
  std::vector<uint8_t> out;

 private:
  void flush() {
    for (int j = 0; j < 4; ++j) out.push_back(uint8_t(word_ >> (8 * j)));
    word_ = 0;
    filled_ = 0;
  }
  uint32_t word_ = 0;
  int filled_ = 0;
};

// Bits of the smallest two's-complement field holding v (0 for 0).
inline int signed_bits(int64_t v) {
  if (v == 0) return 0;
  int n = 1;
  while (v < -(int64_t(1) << (n - 1)) || v > (int64_t(1) << (n - 1)) - 1) ++n;
  return n;
}

// Bit length of |v| and the bits a lossless-JPEG difference stores.
inline int difference_length(int v) {
  int len = 0;
  for (int a = v < 0 ? -v : v; a; a >>= 1) ++len;
  return len;
}
inline uint32_t difference_bits(int v, int len) { return uint32_t(v < 0 ? v + (1 << len) - 1 : v) & ((1u << len) - 1); }

// Codes of a table listed as (length, symbol) pairs in code order: the code
// of the n-th pair is the running count shifted to its length.
struct Code {
  uint32_t bits = 0;
  int length = 0;
};
inline std::vector<Code> codes_from_pairs(const std::vector<std::pair<int, int>>& pairs, int width) {
  std::vector<Code> codes(256);
  uint32_t at = 0;
  for (auto [len, symbol] : pairs) {
    codes[size_t(symbol)] = {at >> (width - len), len};
    at += 1u << (width - len);
  }
  return codes;
}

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
        const uint32_t want =
            expected[size_t(r + d->top_margin) * d->raw_width + size_t(c + d->left_margin)] & 0xFFFF;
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
  // Writes bytes at an offset of the file, growing it as needed.
  void put_bytes(size_t offset, const std::vector<uint8_t>& bytes) {
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(offset));
  }

  std::mt19937 random{20261213};
};

}  // namespace testing_support
}  // namespace halvex
