// Lossless-JPEG decoding of a synthetic 24-megapixel frame (6000 x 4000,
// 14 bits, two samples per position, predictor 1), through ljpeg_load_raw
// and through the DNG loader with 256 x 256 tiles; reports megapixels per
// second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "support/dng_writer.h"
#include "support/ljpeg_encoder.h"
#include "support/loader_harness.h"

namespace {

constexpr int kCols = 6000;
constexpr int kRows = 4000;

// The picture is built on the first call and then shared: both benchmarks encode it inside their
// own static initialisers, before the timed loop starts.
const halvex::test_support::RawImage& frame() {
  static const halvex::test_support::RawImage img{kRows, kCols, 1,
                                                  halvex::test_support::test_picture(kRows, kCols, 1, 14)};
  return img;
}

void run(benchmark::State& state, const std::vector<uint8_t>& data, bool dng) {
  halvex::test_support::LoaderHarness h(data);
  h.geometry(kCols, kRows, kCols, kRows);
  h.d->cfa_pattern = 0x94949494;
  // The harness is given these fields directly, so the tile size must equal the one the benchmark
  // encoded with. Tiles of 256 need 24 across (6144 columns) and 16 down (4096 rows), so the last
  // ones reach past the frame.
  if (dng) {
    h.d->dng_format_version = 0x01040000;
    h.d->byte_order = 0x4949;
    h.d->samples_per_pixel = 1;
    h.d->raw_image_count = 1;
    h.d->tile_cols = h.d->tile_rows = 256;
  }
  for (auto _ : state) {
    h.load(dng ? &halvex::Decoder::dng_ljpeg_load_raw : &halvex::Decoder::ljpeg_load_raw);
    benchmark::DoNotOptimize(h.buffer.data());
  }
  // The value is the total over all iterations, which kIsRate divides by the elapsed time: 10
  // passes in 2 s give 240 / 2 = 120.
  state.counters["MP/s"] =
      benchmark::Counter(double(kRows) * kCols / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LjpegLoadRaw24MP(benchmark::State& state) {
  static const std::vector<uint8_t> data = [] {
    halvex::test_support::LjpegFrame f;
    // A position holds two samples, so the coded width is halved: 3000 positions times 2
    // components give the 6000 samples of a row.
    f.width = kCols / 2;
    f.height = kRows;
    f.components = 2;
    f.precision = 14;
    f.samples = frame().data;
    return halvex::test_support::encode_ljpeg(f);
  }();
  run(state, data, false);
}
BENCHMARK(BM_LjpegLoadRaw24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DngLosslessTiles24MP(benchmark::State& state) {
  static const std::vector<uint8_t> data = [] {
    halvex::test_support::LosslessLayout layout;
    layout.tile_cols = layout.tile_rows = 256;
    layout.precision = 14;
    return halvex::test_support::write_lossless_pieces(frame(), layout);
  }();
  run(state, data, true);
}
BENCHMARK(BM_DngLosslessTiles24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
