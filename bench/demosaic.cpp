// Each demosaic method on a synthetic 12-megapixel mosaic (4000 x 3000),
// parallel and serial; the figure is megapixels per second of wall time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"

namespace {

using halvex::Decoder;

constexpr int kWidth = 4000, kHeight = 3000;
constexpr uint8_t kXtrans[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                   {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};

struct Scene {
  explicit Scene(bool xtrans) : d(std::make_unique<Decoder>(halvex::DecoderInstanceKind::main)) {
    mosaic.assign(size_t(kWidth) * kHeight * 4, 0);
    work.resize(mosaic.size());
    d->width = d->image_width = kWidth;
    d->height = d->image_height = kHeight;
    d->image = reinterpret_cast<uint16_t(*)[4]>(work.data());
    d->image_capacity = size_t(kWidth) * kHeight;
    d->channel_count = 3;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) d->rgb_from_camera[r][c] = r == c ? 1.0f : 0.0f;
    d->cfa_pattern = xtrans ? 9 : 0x94949494u;
    std::memcpy(d->xtrans_pattern, kXtrans, sizeof kXtrans);
    // Smooth shading with texture and noise, like a real scene.
    std::mt19937 rng(1);
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c) {
        const int f = d->filter_color(r, c);
        const int base = 4000 + 3 * r + 2 * c + ((r / 37 + c / 41) & 1) * 6000 + f * 900;
        mosaic[(size_t(r) * kWidth + c) * 4 + f] = uint16_t(base + int(rng() % 400));
      }
  }
  void reset() { std::memcpy(work.data(), mosaic.data(), mosaic.size() * sizeof(uint16_t)); }
  std::unique_ptr<Decoder> d;
  std::vector<uint16_t> mosaic, work;
};

template <class Run>
void run_method(benchmark::State& state, bool xtrans, Run run) {
  Scene scene(xtrans);
  for (auto _ : state) {
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
    run(*scene.d);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_PreInterpolate(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) {
    d.cfa_pattern = 0xb4b4b4b4u;  // second green coded 3
    d.pre_interpolate();
  });
}
void BM_Bilinear(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.bilinear_interpolate(); }); }
void BM_BilinearSerial(benchmark::State& s) {
  run_method(s, false, [](Decoder& d) { d.bilinear_interpolate_serial(); });
}
void BM_Vng(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.vng_interpolate(); }); }
void BM_VngSerial(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.vng_interpolate_serial(); }); }
void BM_Ppg(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.ppg_interpolate(); }); }
void BM_PpgSerial(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.ppg_interpolate_serial(); }); }
void BM_Ahd(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.ahd_interpolate(); }); }
void BM_AhdSerial(benchmark::State& s) { run_method(s, false, [](Decoder& d) { d.ahd_interpolate_serial(); }); }
void BM_Xtrans(benchmark::State& s) { run_method(s, true, [](Decoder& d) { d.xtrans_interpolate(1); }); }
void BM_XtransSerial(benchmark::State& s) {
  run_method(s, true, [](Decoder& d) { d.xtrans_interpolate_serial(1); });
}

}  // namespace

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
