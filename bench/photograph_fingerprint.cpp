// What telling the picture from another photograph costs for a 24-megapixel
// raw file (6016 x 4016, 14-bit lossless-JPEG tiles, and the same in plain
// 16-bit rows): the fingerprint a load takes of its decoded raw data
// (load_ms, and the bytes it hashes), and the check of a file a follow makes
// (check_ms, and the bytes it reads from the file, the system's count of
// this process's reads): the file holding the photograph (decoded whole) and
// a file of another camera (its identification only). The file is in the
// system's cache, as after the load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"
#include "decoder/load_protocol.h"
#include "rawconverterlib/engine/photograph_fingerprint.h"
#include "support/engine_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bytes this process has read through the system so far.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct Files {
  halvex::test_support::RemovedAtEnd picture, other;
};

// The picture (lossless or plain) and another camera's picture of its size.
const Files& TestFiles(bool lossless) {
  auto make = [](bool isLossless, const char* model, const char* prefix) {
    halvex::test_support::TestDngOptions options;
    options.cols = 6016;
    options.rows = 4016;
    options.bits = 14;
    options.lossless = isLossless;
    options.model = model;
    options.dateTaken = "2024:05:01 10:00:00";
    const fs::path path = fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + ".dng");
    halvex::test_support::WriteBytes(path, halvex::test_support::MakeTestDng(options));
    return path;
  };
  if (lossless) {
    static const Files tiles{{make(true, "Bench 24", "halvex-bench-print-ljpeg-")},
                             {make(true, "Bench 24 Other", "halvex-bench-print-ljpeg-other-")}};
    return tiles;
  }
  static const Files rows{{make(false, "Bench 24", "halvex-bench-print-plain-")},
                          {make(false, "Bench 24 Other", "halvex-bench-print-plain-other-")}};
  return rows;
}

// A decoder holding the file's raw data as a load leaves it.
struct Decoded {
  std::unique_ptr<halvex::Decoder> decoder = std::make_unique<halvex::Decoder>(halvex::DecoderInstanceKind::main);
  halvex::RawFileStream* stream = nullptr;
  std::unique_ptr<halvex::LoadBuffer> buffer;
  uint64_t stored = 0;
  explicit Decoded(const fs::path& file) {
    using namespace halvex;
    stream = raw_stream_open_file(file);
    prepare_main_instance(*decoder);
    decoder->input = DecoderInput(stream);
    decoder->identify_guarded();
    stored = StoredRawHash(*decoder);
    buffer = std::make_unique<LoadBuffer>(*decoder);
    run_loader(*decoder);
  }
  ~Decoded() {
    buffer.reset();
    decoder->input = halvex::DecoderInput();
    halvex::raw_stream_close(stream);
  }
};

void BM_FingerprintAtLoad(benchmark::State& state) {
  Decoded decoded(TestFiles(state.range(0) != 0).picture.path);
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const halvex::PhotographFingerprint photograph = halvex::RawFingerprint(*decoded.decoder, decoded.stored);
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(photograph.hash);
  }
  state.counters["load_ms"] = total / double(state.iterations());
  state.counters["hashed_mb"] = double(decoded.decoder->image_capacity) * 8 / (1 << 20);
}
BENCHMARK(BM_FingerprintAtLoad)->ArgName("lossless")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CheckOfAFile(benchmark::State& state) {
  const Files& files = TestFiles(state.range(0) != 0);
  const bool same = state.range(1) != 0;
  const halvex::PhotographFingerprint photograph = [&] {
    Decoded decoded(files.picture.path);
    return halvex::RawFingerprint(*decoded.decoder, decoded.stored);
  }();
  const fs::path& candidate = same ? files.picture.path : files.other.path;
  double total = 0;
  uint64_t read = 0;
  bool wrong = false;
  for (auto _ : state) {
    const uint64_t before = BytesRead();
    const auto start = Clock::now();
    const bool holds = halvex::FileHoldsPhotograph(candidate, photograph);
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    read = BytesRead() - before;
    wrong = wrong || holds != same;
  }
  if (wrong) state.SkipWithError("the check told the files wrong");
  state.counters["check_ms"] = total / double(state.iterations());
  state.counters["read_mb"] = double(read) / (1 << 20);
  state.counters["file_mb"] = double(fs::file_size(candidate)) / (1 << 20);
}
BENCHMARK(BM_CheckOfAFile)
    ->ArgNames({"lossless", "same"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
