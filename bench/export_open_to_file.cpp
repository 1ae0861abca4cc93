// Open-to-file time of the export of a 24-megapixel DNG (6016 x 4016,
// 14 bits, lossless-JPEG tiles): the load and the save are queued through the
// controller and frames run every 5 ms as on the render thread, until the
// file is written. Also the export from the complete image on (export_ms)
// and its encode-and-write step alone (write_ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/export/export.h"
#include "support/engine_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Written on first use, removed at exit.
const fs::path& TestFile() {
  static const halvex::test_support::RemovedAtEnd file{
      halvex::test_support::Bench24MpLosslessDng("halvex-bench-export-")};
  return file.path;
}

void BM_ExportOpenToFile24MPDng(benchmark::State& state, const char* extension) {
  using namespace halvex;
  const fs::path& file = TestFile();
  const fs::path output =
      fs::temp_directory_path() / ("halvex-bench-export-" + std::to_string(::getpid()) + "." + extension);
  RenderWindow::UseDisplay(false);  // headless, as the driver runs
  RenderWindow* engine = CreateRenderWindow();
  double writeTotal = 0, exportTotal = 0;
  bool failed = false;
  {
    RenderController controller;
    controller.SetRenderWindow(engine);
    for (auto _ : state) {
      std::error_code ignored;
      fs::remove(output, ignored);
      const auto start = Clock::now();
      controller.QueueLoadImage(file, 0);
      controller.QueueSaveImage(output);
      Clock::time_point complete{};
      while (!controller.IsIdle()) {
        controller.ApplyChanges();
        controller.Render(nullptr);
        if (complete == Clock::time_point{} && g_bFullVersionInterpolatedAndSharpened) {
          complete = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const auto end = Clock::now();
      const double ms = std::chrono::duration<double, std::milli>(end - start).count();
      exportTotal += std::chrono::duration<double, std::milli>(end - complete).count();
      if (!fs::exists(output)) failed = true;
      writeTotal += g_exportTime;
      state.SetIterationTime(ms / 1000.0);
    }
  }
  DestroyRenderWindow(engine);
  std::error_code ignored;
  fs::remove(output, ignored);
  if (failed) state.SkipWithError("no file was written");
  state.counters["write_ms"] = writeTotal / double(state.iterations());
  // Goals on 8 cores: open to TIFF in 1 s, open to JPEG in 0.8 s.
  state.counters["goal_ms"] = std::string(extension) == "jpg" ? 800 : 1000;
  // From the complete full-size image to the written file.
  state.counters["export_ms"] = exportTotal / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_ExportOpenToFile24MPDng, tiff, "tif")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportOpenToFile24MPDng, jpeg, "jpg")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
