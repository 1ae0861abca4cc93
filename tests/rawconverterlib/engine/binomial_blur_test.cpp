/*
 * Checks a 3 x 3 binomial blur on interleaved three-channel 16-bit images. The blur writes to a
 * separate buffer and leaves the outermost rows and columns alone, so outputs are filled
 * beforehand with a known value that reveals unwritten pixels. A serial version is the reference
 * for the parallel one.
 */
#include "rawconverterlib/engine/binomial_blur.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace halvex {
namespace {

// 48879, a value that none of the images compared with it can blur to.
constexpr uint16_t kUntouched = 0xBEEF;

struct Image {
  Image(int32_t w, int32_t h, uint16_t fill) : width(w), height(h), pixels(size_t(w) * h * 3, fill) {}
  int32_t width, height;
  std::vector<uint16_t> pixels;
  // In bytes, not samples: a row of 7 pixels takes 42.
  ptrdiff_t stride() const { return ptrdiff_t(width) * 3 * 2; }
  uint16_t& at(int32_t x, int32_t y, int k) { return pixels[(size_t(y) * width + x) * 3 + k]; }
};

TEST(BinomialBlur, ConstantImageStaysConstantInsideAndEdgesAreNotWritten) {
  Image source(7, 5, 1234), out(7, 5, kUntouched);
  BlurBinomial3x3(source.pixels.data(), source.stride(), out.pixels.data(), out.stride(), 7, 5);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 7; ++x) {
      const bool edge = x == 0 || y == 0 || x == 6 || y == 4;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out.at(x, y, k), edge ? kUntouched : 1234) << x << "," << y;
    }
  }
}

TEST(BinomialBlur, SinglePixelSpreadsAsTheKernel) {
  Image source(5, 5, 0), out(5, 5, kUntouched);
  // The kernel weights add up to 16, so an impulse of 16 makes each result equal its weight, 16 *
  // 4 / 16 = 4 at the centre. Only channel 1 is set, which shows that channels do not mix.
  source.at(2, 2, 1) = 16;
  BlurBinomial3x3(source.pixels.data(), source.stride(), out.pixels.data(), out.stride(), 5, 5);
  const int kernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      EXPECT_EQ(out.at(2 + dx, 2 + dy, 1), kernel[dy + 1][dx + 1]);
      EXPECT_EQ(out.at(2 + dx, 2 + dy, 0), 0);
      EXPECT_EQ(out.at(2 + dx, 2 + dy, 2), 0);
    }
  }
}

TEST(BinomialBlur, TwoRowImageIsLeftUntouched) {
  // With two rows no pixel has a neighbour both above and below.
  Image source(6, 2, 500), out(6, 2, kUntouched);
  BlurBinomial3x3(source.pixels.data(), source.stride(), out.pixels.data(), out.stride(), 6, 2);
  for (uint16_t v : out.pixels) EXPECT_EQ(v, kUntouched);
}

TEST(BinomialBlur, ParallelAgreesWithSerialOnNoiseAtFullRangeWithPaddedRows) {
  const int32_t w = 333, h = 257;
  // 2008 bytes per row, an even number, so each row still starts on a 16-bit boundary.
  const ptrdiff_t stride = ptrdiff_t(w) * 6 + 10;  // padded rows
  std::vector<uint8_t> source(size_t(stride) * h);
  std::mt19937 random(7);
  for (auto& byte : source) byte = uint8_t(random());
  std::vector<uint8_t> parallel(source.size(), 0x5A), serial(source.size(), 0x5A);
  auto* src = reinterpret_cast<const uint16_t*>(source.data());
  BlurBinomial3x3(src, stride, reinterpret_cast<uint16_t*>(parallel.data()), stride, w, h);
  BlurBinomial3x3Serial(src, stride, reinterpret_cast<uint16_t*>(serial.data()), stride, w, h);
  // Both outputs began as 0x5A, so this also compares the borders and the row padding.
  EXPECT_EQ(parallel, serial);
  // Full-range input does not overflow: all-65535 neighbourhoods give 65535.
  Image white(4, 4, 65535), out(4, 4, 0);
  // The weighted sum reaches 16 * 65535 = 1048560, far more than 16 bits hold.
  BlurBinomial3x3(white.pixels.data(), white.stride(), out.pixels.data(), out.stride(), 4, 4);
  EXPECT_EQ(out.at(1, 1, 0), 65535);
}

}  // namespace
}  // namespace halvex
