// The QuickTake 100 and Minolta RD175 loaders on their camera frames (640 x
// 480 and the 1534 x 986 frame of 1481 tiles) and on what a short or small
// input gives them: a small picture, a file of a few tiles, a narrow image
// of the whole tile frame. The counter MP is megapixels of the image per
// second, "errors" the data errors of one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "decoder/decoder.h"

namespace {

using halvex::Decoder;

struct Load {
  std::vector<uint8_t> file;
  std::vector<uint16_t> pixels;
  std::unique_ptr<Decoder> decoder = std::make_unique<Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = nullptr;

  Load(int raw_width, int raw_height, int width, int height, size_t file_bytes) {
    Decoder& d = *decoder;
    d.reset_identification_fields();
    d.raw_width = uint16_t(raw_width);
    d.raw_height = uint16_t(raw_height);
    d.width = d.image_width = uint16_t(width);
    d.height = d.image_height = uint16_t(height);
    d.cfa_pattern = 0x94949494;
    const size_t cells = size_t(std::max(raw_width, width)) * std::max(raw_height, height);
    pixels.assign(cells * 4, 0);
    d.image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    d.raw_image = pixels.data();
    d.image_capacity = cells;
    std::mt19937 random(11);
    file.resize(file_bytes);
    for (uint8_t& b : file) b = uint8_t(random());
    stream = halvex::raw_stream_open_memory(file.data(), int32_t(file.size()));
    d.input = halvex::DecoderInput(stream);
  }
  ~Load() {
    decoder->input = halvex::DecoderInput();
    halvex::raw_stream_close(stream);
  }
};

void run(benchmark::State& state, Load& load, void (Decoder::*loader)()) {
  Decoder& d = *load.decoder;
  for (auto _ : state) {
    d.data_error_count = 0;
    d.input.seek(0, SEEK_SET);
    (d.*loader)();
    benchmark::DoNotOptimize(load.pixels.data());
  }
  state.counters["MP"] =
      benchmark::Counter(double(d.width) * d.height / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["errors"] = double(d.data_error_count);
}

void BM_QuickTakeCameraFrame(benchmark::State& state) {
  Load load(640, 480, 640, 480, 640 * 480 / 2);
  run(state, load, &Decoder::quicktake_load_raw);
}
BENCHMARK(BM_QuickTakeCameraFrame)->Unit(benchmark::kMicrosecond);

void BM_QuickTakeSmallPicture(benchmark::State& state) {
  Load load(64, 48, 64, 48, 64 * 48 / 2);
  run(state, load, &Decoder::quicktake_load_raw);
}
BENCHMARK(BM_QuickTakeSmallPicture)->Unit(benchmark::kMicrosecond);

void BM_MinoltaRdWholeFile(benchmark::State& state) {
  Load load(1534, 986, 1534, 986, 1481 * 768);
  run(state, load, &Decoder::minolta_rd_tiles_load_raw);
}
BENCHMARK(BM_MinoltaRdWholeFile)->Unit(benchmark::kMicrosecond);

void BM_MinoltaRdTwentyTiles(benchmark::State& state) {
  Load load(1534, 986, 1534, 986, 20 * 768);
  run(state, load, &Decoder::minolta_rd_tiles_load_raw);
}
BENCHMARK(BM_MinoltaRdTwentyTiles)->Unit(benchmark::kMicrosecond);

void BM_MinoltaRdNarrowImage(benchmark::State& state) {
  Load load(60, 1000, 60, 1000, 1481 * 768);
  run(state, load, &Decoder::minolta_rd_tiles_load_raw);
}
BENCHMARK(BM_MinoltaRdNarrowImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
