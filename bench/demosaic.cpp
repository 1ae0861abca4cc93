// Each demosaic method on a synthetic 12-megapixel mosaic (4000 x 3000),
// parallel and serial; the figure is megapixels per second of wall time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "mosaic_scene.h"

namespace {

using halvex::Decoder;

constexpr int kWidth = 4000, kHeight = 3000;
// Colour codes of the repeating 6 x 6 cell: 20 of the 36 sites are green (1), with 8 each of 0 and
// 2.
constexpr uint8_t kXtrans[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                   {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};

// Every scene carries the X-Trans pattern; only the X-Trans code (9) reads it.
struct Scene : MosaicScene {
  explicit Scene(bool xtrans) : MosaicScene(kWidth, kHeight, xtrans ? 9 : 0x94949494u, kXtrans) {
    // An identity matrix with a zero fourth column: the first three camera channels pass through
    // unchanged and a fourth adds nothing.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) d->rgb_from_camera[r][c] = r == c ? 1.0f : 0.0f;
  }
};

// Builds the scene once, outside the timed loop, and runs the given method on it in each
// iteration.
template <class Run>
void run_method(benchmark::State& state, bool xtrans, Run run) {
  Scene scene(xtrans);
  for (auto _ : state) {
    // The reset happens with the clock stopped, so each pass begins from a reset scene without its
    // cost entering the figure.
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
    run(*scene.d);
    // Makes the compiler treat the written pixels as observed, so that the stores are not dropped.
    benchmark::ClobberMemory();
  }
  // Each pass counts as 12 megapixels, so a pass of 100 ms reads as 120 MP/s.
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_PreInterpolate(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) {
    // Read two bits at a time from the low end, 0xb4 gives 0, 1, 3, 2, where the scene's 0x94
    // gives 0, 1, 1, 2. It is set in every pass, after the reset.
    d.cfa_pattern = 0xb4b4b4b4u;  // second green coded 3
    d.pre_interpolate();
  });
}
// This and the other Bayer benchmarks keep the scene's pattern, in which both greens have code 1;
// a parallel and serial pair differs only in the method called.
void BM_Bilinear(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.bilinear_interpolate(); });
}
void BM_BilinearSerial(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.bilinear_interpolate_serial(); });
}
void BM_Vng(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.vng_interpolate(); });
}
void BM_VngSerial(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.vng_interpolate_serial(); });
}
void BM_Ppg(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.ppg_interpolate(); });
}
void BM_PpgSerial(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.ppg_interpolate_serial(); });
}
void BM_Ahd(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.ahd_interpolate(); });
}
void BM_AhdSerial(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.ahd_interpolate_serial(); });
}
// Passing true selects pattern code 9; both X-Trans variants get the same argument, so their
// figures compare directly.
void BM_Xtrans(benchmark::State& s) {
  run_method(s, true, [](Decoder& d) { d.xtrans_interpolate(1); });
}
void BM_XtransSerial(benchmark::State& s) {
  run_method(s, true, [](Decoder& d) { d.xtrans_interpolate_serial(1); });
}

}  // namespace

// Wall time is needed here because the default CPU time covers the main thread alone and would
// miss work done on other threads.
BENCHMARK(BM_PreInterpolate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilinearSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VngSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ppg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PpgSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ahd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AhdSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Xtrans)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XtransSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
