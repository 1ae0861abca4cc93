// Open-to-preview and open-to-full-size time and peak memory of the engine
// for a 24-megapixel lossless-JPEG DNG (6016 x 4016, 14 bits, 256 x 256 tiles).
// full_ms runs to the end of the load's pipeline, the background noise filter
// included; full_image_ms to the full-size image; decode_ms is the engine's
// own decode time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "rawconverterlib/engine/render_window.h"
#include "support/engine_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Written on first use, removed at exit.
const fs::path& TestFile() {
  static const halvex::test_support::RemovedAtEnd file{
      halvex::test_support::Bench24MpLosslessDng("halvex-bench-24mp-")};
  return file.path;
}

void BM_EngineOpen24MPLosslessDng(benchmark::State& state) {
  using namespace halvex;
  const fs::path& file = TestFile();
  g_demosaicMethod = int32_t(state.range(0));
  RenderWindow* engine = CreateRenderWindow();
  double previewTotal = 0, imageTotal = 0, fullTotal = 0, decodeTotal = 0;
  bool failed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    engine->LoadImage(file, 0);
    double previewMs = -1, imageMs = -1;
    while (engine->FinishedGeneration() != engine->RequestedGeneration()) {
      const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (previewMs < 0 && g_bNewImageData) previewMs = now;
      if (imageMs < 0 && g_bFullVersionReady) imageMs = now;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double fullMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!engine->LastFailure().empty() || previewMs < 0) failed = true;
    previewTotal += previewMs;
    imageTotal += imageMs < 0 ? fullMs : imageMs;
    fullTotal += fullMs;
    decodeTotal += g_timeDecode;
    state.SetIterationTime(fullMs / 1000.0);
  }
  DestroyRenderWindow(engine);
  if (failed) state.SkipWithError("the test file did not load");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double n = double(state.iterations());
  state.counters["preview_ms"] = previewTotal / n;
  state.counters["full_image_ms"] = imageTotal / n;
  state.counters["full_ms"] = fullTotal / n;
  state.counters["decode_ms"] = decodeTotal / n;
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
  state.SetLabel("goals on 8 cores: preview <= 200 ms, full <= 600 ms, peak <= 450 MB");
}
BENCHMARK(BM_EngineOpen24MPLosslessDng)
    ->ArgName("method")
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
