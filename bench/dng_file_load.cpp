// File to image for the three 24-megapixel DNG layouts (6000 x 4000, 14-bit
// RGGB mosaic), written by the test-side DNG writer to files: one
// lossless-JPEG strip, 256 x 256 lossless-JPEG tiles, and uncompressed 16-bit
// rows. Each iteration opens the file, identifies it and loads it through
// the load protocol the engine shares, as `halvex-probe --load` does; the
// argument is the thread count. The counter "MP/s" is megapixels per second
// of the whole run, "load_ms" the buffer and loader part alone (what the
// probe reports).
// DriverFirstDecode compares the engine's first decode in a fresh process
// (the "decode" time of `halvex-engine-run` on the tiled file, which leaves
// out the file's read; one process per iteration: a photographer's first
// picture) with this decoder's own figure for the same file on 8 threads in
// the same run: "ratio" to its whole load, "ratio_to_decode" to its load
// without the read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The times of one load of the file by the decoder, in milliseconds: the
// loader part (buffer and loader), the decode as the engine counts it
// (identification, buffer and loader: all but reading the file), and the
// whole load (BM_DngFileToImage's time). Negative when the file cannot be
// read or its data has errors.
struct LoadTimes {
  double loader = -1, decode = -1, whole = -1;
};

LoadTimes load_once(halvex::Decoder& d, const std::filesystem::path& path) {
  const auto begun = std::chrono::steady_clock::now();
  halvex::RawFileStream* stream = halvex::raw_stream_open_mapped(path, "rb");
  if (!stream) return {};
  const auto opened = std::chrono::steady_clock::now();
  d.input = halvex::DecoderInput(stream);
  halvex::prepare_main_instance(d);
  d.identify_guarded();
  LoadTimes times;
  {
    const auto start = std::chrono::steady_clock::now();
    halvex::LoadBuffer buffer(d);
    halvex::run_loader(d);
    const auto end = std::chrono::steady_clock::now();
    times.loader = std::chrono::duration<double, std::milli>(end - start).count();
    times.decode = std::chrono::duration<double, std::milli>(end - opened).count();
    times.whole = std::chrono::duration<double, std::milli>(end - begun).count();
    benchmark::DoNotOptimize(d.image);
  }
  d.input = halvex::DecoderInput();
  halvex::raw_stream_close(stream);
  return d.data_error_count != 0 ? LoadTimes{} : times;
}

void BM_DngFileToImage(benchmark::State& state, Layout layout) {
  const std::string& path = dng_file(layout);
  omp_set_num_threads(int(state.range(0)));
  auto d = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  double load_ms = 0;
  for (auto _ : state) {
    const double ms = load_once(*d, path).loader;
    if (ms < 0) {
      state.SkipWithError("the file did not load");
      break;
    }
    load_ms += ms;
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kRows) * kCols / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["load_ms"] = load_ms / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// The driver's output for the file, or empty when it could not be run.
std::string run_driver(const std::string& file) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = HALVEX_ENGINE_RUN;
  std::string argument = file;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_DriverFirstDecode(benchmark::State& state) {
  const std::string& path = dng_file(Layout::tiles);
  std::vector<double> driver;
  for (auto _ : state) {
    const std::string line = run_driver(path);
    const size_t at = line.find("\"decode\":");
    if (at == std::string::npos) {
      state.SkipWithError("the driver did not load the file");
      return;
    }
    driver.push_back(std::atof(line.c_str() + at + 9));
    state.SetIterationTime(driver.back() / 1000.0);
  }
  // The decoder's own figure, as BM_DngFileToImage measures it on 8 threads.
  omp_set_num_threads(8);
  auto d = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  std::vector<double> whole, decode;
  for (int i = 0; i < 12; ++i) {
    const LoadTimes times = load_once(*d, path);
    if (times.whole < 0) {
      state.SkipWithError("the file did not load");
      return;
    }
    // The first loads build what the decoder keeps; the benchmark's figure is of the later ones.
    if (i < 2) continue;
    whole.push_back(times.whole);
    decode.push_back(times.decode);
  }
  state.counters["driver_decode_ms"] = median(driver);
  state.counters["decoder_ms"] = median(whole);
  state.counters["ratio"] = median(driver) / median(whole);
  // Like for like: the decoder's decode without the file's read, as the driver counts it.
  state.counters["decoder_decode_ms"] = median(decode);
  state.counters["ratio_to_decode"] = median(driver) / median(decode);
  state.SetLabel("medians; goal: ratio <= 1.5");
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

BENCHMARK(BM_DriverFirstDecode)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
