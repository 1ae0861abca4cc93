// File to image for the three 24-megapixel DNG layouts (6000 x 4000, 14-bit
// RGGB mosaic), written by the test-side DNG writer to files: one
// lossless-JPEG strip, 256 x 256 lossless-JPEG tiles, and uncompressed 16-bit
// rows. Each iteration opens the file, identifies it and loads it through
// the load protocol the engine shares, as `halvex-probe --load` does; the
// argument is the thread count. The counter "MP/s" is megapixels per second
// of the whole run, "load_ms" the buffer and loader part alone (what the
// probe reports).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/load_protocol.h"
#include "support/dng_writer.h"
#include "support/loader_harness.h"
#include "support/tiff_builder.h"

namespace {

using halvex::test_support::LosslessLayout;
using halvex::test_support::RawImage;

constexpr int kCols = 6000;
constexpr int kRows = 4000;
constexpr uint32_t kDataAt = 4096;

enum class Layout { strip, tiles, uncompressed };

const RawImage& picture() {
  static const RawImage img{kRows, kCols, 1, halvex::test_support::test_picture(kRows, kCols, 1, 14)};
  return img;
}

std::vector<uint8_t> dng_bytes(Layout layout) {
  halvex::testing::TiffBuilder t;
  halvex::testing::TiffDir& e = t.ifd();
  e.longs(254, {0})
      .longs(256, {kCols})
      .longs(257, {kRows})
      .shorts(258, {uint16_t(layout == Layout::uncompressed ? 16 : 14)});
  e.shorts(259, {uint16_t(layout == Layout::uncompressed ? 1 : 7)});
  e.shorts(262, {32803}).ascii(271, "Maker").ascii(272, "Bench").shorts(277, {1});
  std::vector<uint8_t> data;
  if (layout == Layout::uncompressed) {
    data = halvex::test_support::write_u16_rows(picture(), true);
    e.longs(273, {kDataAt}).longs(278, {kRows}).longs(279, {uint32_t(data.size())});
  } else if (layout == Layout::strip) {
    LosslessLayout l;
    l.precision = 14;
    data = halvex::test_support::write_lossless_pieces(picture(), l);
    e.longs(273, {kDataAt}).longs(278, {kRows}).longs(279, {uint32_t(data.size())});
  } else {
    LosslessLayout l;
    l.tile_cols = l.tile_rows = 256;
    l.precision = 14;
    data = halvex::test_support::write_lossless_pieces(picture(), l, kDataAt);
    // The writer puts the offset table first; the file lists the offsets.
    const size_t tiles = size_t((kCols + 255) / 256) * ((kRows + 255) / 256);
    std::vector<uint32_t> offsets, lengths;
    for (size_t i = 0; i < tiles; ++i) {
      const uint8_t* b = data.data() + 4 * i;
      offsets.push_back(uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
    }
    for (size_t i = 0; i < tiles; ++i)
      lengths.push_back((i + 1 < tiles ? offsets[i + 1] : kDataAt + uint32_t(data.size())) - offsets[i]);
    e.longs(322, {256}).longs(323, {256}).longs(324, offsets).longs(325, lengths);
  }
  e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
  e.bytes(50706, {1, 4, 0, 0});
  t.blob(kDataAt, data);
  return t.build();
}

// The file of a layout, written once per run beside the other temporary
// files; its path is printed so that the probe can load the same file.
const std::string& dng_file(Layout layout) {
  static std::string paths[3];
  std::string& path = paths[int(layout)];
  if (path.empty()) {
    static const char* names[] = {"strip", "tiles", "uncompressed16"};
    path = (std::filesystem::temp_directory_path() / ("halvex-bench-24mp-" + std::string(names[int(layout)]) + ".dng"))
               .string();
    const std::vector<uint8_t> bytes = dng_bytes(layout);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::fprintf(stderr, "wrote %s\n", path.c_str());
  }
  return path;
}

void BM_DngFileToImage(benchmark::State& state, Layout layout) {
  const std::string& path = dng_file(layout);
  const std::wstring wide = std::filesystem::path(path).wstring();
  omp_set_num_threads(int(state.range(0)));
  auto d = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  double load_ms = 0;
  for (auto _ : state) {
    halvex::RawFileStream* stream = halvex::raw_stream_open_mapped(wide.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot map the file");
      break;
    }
    d->input = halvex::DecoderInput(stream);
    halvex::prepare_main_instance(*d);
    d->identify_guarded();
    {
      const auto start = std::chrono::steady_clock::now();
      halvex::LoadBuffer buffer(*d);
      halvex::run_loader(*d);
      load_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(d->image);
    }
    d->input = halvex::DecoderInput();
    halvex::raw_stream_close(stream);
    if (d->data_error_count != 0) state.SkipWithError("data errors");
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kRows) * kCols / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["load_ms"] = load_ms / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

BENCHMARK_CAPTURE(BM_DngFileToImage, lossless_strip, Layout::strip)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);
BENCHMARK_CAPTURE(BM_DngFileToImage, lossless_tiles_256, Layout::tiles)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);
BENCHMARK_CAPTURE(BM_DngFileToImage, uncompressed_16bit, Layout::uncompressed)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

}  // namespace

BENCHMARK_MAIN();
