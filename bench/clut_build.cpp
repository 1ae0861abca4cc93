// The colour look-up table: the full 128^3 build (every cell in use, as for a
// busy image) with and without a display transform, the build for a small
// set of cells, the marking of the cells a picture uses, and the per-pixel
// lookup of the export.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/app_globals.h"
#include "decoder/decoder.h"
#include "rawconverterlib/colour/colorprocessor.h"

namespace {

constexpr size_t kEntries = size_t(halvex::kClutSize) * halvex::kClutSize * halvex::kClutSize;

struct Setup {
  std::unique_ptr<halvex::Decoder> decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  std::unique_ptr<halvex::RenderColorProcessor> processor;

  explicit Setup(int colorSpace) {
    halvex::g_nColorSpace = colorSpace;
    halvex::g_bMonitorProfile = false;
    // A plausible camera: XYZ to camera close to XYZ to sRGB.
    const float m[3][3] = {{3.2f, -1.5f, -0.5f}, {-0.95f, 1.85f, 0.04f}, {0.05f, -0.2f, 1.05f}};
    std::memcpy(decoder->color_matrix_1, m, sizeof m);
    std::memcpy(decoder->color_matrix_2, m, sizeof m);
    processor = std::make_unique<halvex::RenderColorProcessor>();
    processor->m_temperature = 5200.0f;
    processor->m_contrast = 0.2f;
    processor->m_vibrance = 0.3f;
    std::memset(processor->m_cellMask, 1, kEntries);
  }
};

void BM_BuildClutFull(benchmark::State& state) {
  Setup s(int(state.range(0)));
  for (auto _ : state) {
    s.processor->BuildClut(*s.decoder);
    benchmark::DoNotOptimize(s.processor->m_clut[4 * 12345]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEntries));
  state.SetLabel(state.range(0) == 0 ? "sRGB, no display transform" : "Adobe RGB through the display transform");
}
BENCHMARK(BM_BuildClutFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildClutPreviewCells(benchmark::State& state) {
  Setup s(0);
  std::memset(s.processor->m_cellMask, 0, kEntries);
  // The cells of a 1000 x 666 preview of smooth, noisy content.
  std::vector<uint16_t> image(1000 * 666 * 3);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  for (size_t i = 0; i < image.size(); ++i) {
    const float base = 4000.0f + 20000.0f * float((i / 3) % 1000) / 1000.0f * float(1 + i % 3) / 3.0f;
    image[i] = uint16_t(std::clamp(base + noise(rng), 0.0f, 65535.0f));
  }
  s.processor->FlagUsedCells(image.data(), 1000, 666);
  for (auto _ : state) {
    s.processor->BuildClut(*s.decoder);
    benchmark::DoNotOptimize(s.processor->m_clut[0]);
  }
}
BENCHMARK(BM_BuildClutPreviewCells)->Unit(benchmark::kMillisecond)->UseRealTime();

// Marking the cells of a 24-megapixel picture of smooth, noisy content: rows
// in parallel (argument 1) and pixel by pixel (0).
void BM_FlagUsedCells(benchmark::State& state) {
  Setup s(0);
  constexpr int32_t kWidth = 6000, kHeight = 4000;
  static const std::vector<uint16_t> image = [] {
    std::vector<uint16_t> pixels(size_t(kWidth) * kHeight * 3);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 300.0f);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
          const float base =
              3000.0f + 30000.0f * float(x) / kWidth * float(c + 1) / 3.0f + 15000.0f * float(y) / kHeight;
          pixels[(size_t(y) * kWidth + x) * 3 + c] = uint16_t(std::clamp(base + noise(rng), 0.0f, 65535.0f));
        }
    return pixels;
  }();
  for (auto _ : state) {
    s.processor->ClearUsedCells();
    if (state.range(0)) {
      s.processor->FlagUsedCells(image.data(), kWidth, kHeight);
    } else {
      s.processor->FlagUsedCellsSerial(image.data(), kWidth, kHeight);
    }
    benchmark::DoNotOptimize(s.processor->m_cellMask[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_FlagUsedCells)->Arg(1)->Arg(0)->ArgNames({"parallel"})->Unit(benchmark::kMillisecond)->UseRealTime();

// Pixels of random colours (argument 0), each in cells of its own, or of
// smooth shading (1), neighbours in the same cells as in a photograph.
void BM_LookupClut(benchmark::State& state) {
  Setup s(0);
  s.processor->BuildClut(*s.decoder);
  std::vector<uint16_t> pixels(3 << 16);
  std::mt19937 rng(3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = state.range(0) ? uint16_t(4000 + (i / 3) / 4 + (i % 3) * 7000 + rng() % 200) : uint16_t(rng());
  }
  for (auto _ : state) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
      uint16_t r, g, b;
      s.processor->LookupClut(&r, &g, &b, pixels[i], pixels[i + 1], pixels[i + 2]);
      sum += r + g + b;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels.size() / 3));
}
BENCHMARK(BM_LookupClut)->Arg(0)->Arg(1)->ArgNames({"smooth"});

}  // namespace

BENCHMARK_MAIN();
