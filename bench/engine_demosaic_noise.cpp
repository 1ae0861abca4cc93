// The engine's own demosaic methods and the noise filter at its default
// strength on a 24-megapixel frame (6000 x 4000), on one thread and on 8;
// the figure is megapixels per second of wall time ("MP/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "mosaic_scene.h"
#include "rawconverterlib/engine/engine_demosaic.h"
#include "rawconverterlib/engine/noise_reduction.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"

namespace {

using namespace halvex;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr uint32_t kBayer = 0x94949494u;
const std::atomic<bool> kNoAbort{false};

// A scaled R G / G B mosaic.
struct Scene : MosaicScene {
  Scene() : MosaicScene(kWidth, kHeight, kBayer) {}
};

Scene& SharedScene() {
  static Scene scene;
  return scene;
}

void SetRate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

// Method 0 ("Quillan"), 1 ("Quillan X2") or 5 ("Hybrid") as the pipeline runs
// it: bilinear estimate, margins, passes; "Hybrid" first makes the decoder's
// PPG result, masks the mosaic again, and blends at the end.
void Method(benchmark::State& state, int method) {
  omp_set_num_threads(int(state.range(0)));
  Scene& scene = SharedScene();
  Decoder& d = *scene.d;
  for (auto _ : state) {
    state.PauseTiming();
    scene.reset();
    auto full = MakeFullImageBuffer(kWidth, kHeight);
    std::shared_ptr<PixelBuffer> decoderResult;
    state.ResumeTiming();
    if (method == 5) {
      decoderResult = MakeFullImageBuffer(kWidth, kHeight);
      d.ppg_interpolate();
      PixelBufferLock lock(*decoderResult);
#pragma omp parallel for schedule(static)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          for (int c = 0; c < 3; ++c)
            lock.pixels()[size_t(y) * (decoderResult->rowStride / 2) + x * 3 + c] = d.image[size_t(y) * kWidth + x][c];
#pragma omp parallel for schedule(static)
      // The mosaic again: each pixel keeps its own colour.
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const int f = d.filter_color(y, x);
          for (int c = 0; c < 4; ++c)
            if (c != f) d.image[size_t(y) * kWidth + x][c] = 0;
        }
    }
    {
      PixelBufferLock lock(*full);
      DemosaicBilinear(d, lock.pixels(), kWidth, kHeight, full->rowStride, kNoAbort);
      full->MirrorMargins();
    }
    RunRefinementPasses(full, RefinementPassCount(method, kBayer), kBayer, kNoAbort);
    if (method == 5) BlendDecoderResult(*full, *decoderResult);
    benchmark::DoNotOptimize(full->data);
  }
  SetRate(state);
  omp_set_num_threads(omp_get_num_procs());
}

void BM_Quillan(benchmark::State& s) { Method(s, 0); }
void BM_QuillanX2(benchmark::State& s) { Method(s, 1); }
void BM_Hybrid(benchmark::State& s) { Method(s, 5); }

// The bilinear estimate alone.
void BM_BilinearEstimate(benchmark::State& state) {
  omp_set_num_threads(int(state.range(0)));
  Scene& scene = SharedScene();
  scene.reset();
  auto out = MakeFullImageBuffer(kWidth, kHeight);
  for (auto _ : state) BilinearConvolve(scene.d->image, kWidth, kHeight, out->Visible(), out->rowStride);
  SetRate(state);
  omp_set_num_threads(omp_get_num_procs());
}

// One refinement pass alone.
void BM_RefinementPass(benchmark::State& state) {
  omp_set_num_threads(int(state.range(0)));
  Scene& scene = SharedScene();
  scene.reset();
  auto estimate = MakeFullImageBuffer(kWidth, kHeight), out = MakeFullImageBuffer(kWidth, kHeight);
  DemosaicBilinear(*scene.d, estimate->Visible(), kWidth, kHeight, estimate->rowStride, kNoAbort);
  for (auto _ : state)
    RefineDemosaic(out->Visible(), out->rowStride, estimate->Visible(), estimate->rowStride, kWidth, kHeight, kBayer,
                   kNoAbort);
  SetRate(state);
  omp_set_num_threads(omp_get_num_procs());
}

// The filter as the pipeline runs it, at the strength of an unlisted camera
// at ISO 100 on this frame size.
void BM_NoiseFilter(benchmark::State& state) {
  omp_set_num_threads(int(state.range(0)));
  Scene& scene = SharedScene();
  scene.reset();
  auto full = MakeFullImageBuffer(kWidth, kHeight);
  DemosaicBilinear(*scene.d, full->Visible(), kWidth, kHeight, full->rowStride, kNoAbort);
  full->MirrorMargins();
  PixelBuffer denoised(kWidth + 17, kHeight + 17, 8, 8, kWidth, kHeight);
  DecoderState camera;
  camera.width = kWidth;
  camera.height = kHeight;
  camera.iso_speed = 100;
  const double strength = NoiseFilterStrength(EstimateNoiseLevel(camera));
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (auto _ : state)
    NonLocalMeansFilter(reinterpret_cast<const uint16_t*>(full->data), full->rowStride,
                        reinterpret_cast<uint16_t*>(denoised.data), denoised.rowStride, 0, 0, kWidth + 8, kHeight + 8,
                        6, strength, 0, 0, 0, identity, 2, kNoAbort);
  state.counters["strength"] = strength;
  SetRate(state);
  omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

BENCHMARK(BM_Quillan)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuillanX2)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hybrid)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilinearEstimate)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefinementPass)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseFilter)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
