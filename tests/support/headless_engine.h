// The engine without a window, as the driver runs it: a controller and its
// engine, with frames run as the render thread runs them, and a small raw
// picture for it to open.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "support/engine_files.h"

namespace halvex::testing {

// Frames every 2 ms, as the render thread runs them, until nothing waits;
// false when the bound passes first.
inline bool RunFramesUntilIdle(RenderController& controller, RenderWindow& engine, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    controller.ApplyChanges();
    controller.Render(nullptr);
    if (controller.IsIdle() && engine.FinishedGeneration() == engine.RequestedGeneration()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A controller with an engine and no display.
class HeadlessEngine {
 public:
  HeadlessEngine() : usesDisplay_(RenderWindow::UsesDisplay()) {
    RenderWindow::UseDisplay(false);
    engine = CreateRenderWindow();
    controller.SetRenderWindow(engine);
  }
  ~HeadlessEngine() {
    DestroyRenderWindow(engine);
    RenderWindow::UseDisplay(usesDisplay_);
  }
  HeadlessEngine(const HeadlessEngine&) = delete;
  HeadlessEngine& operator=(const HeadlessEngine&) = delete;

  bool RunUntilIdle(int seconds = 60) { return RunFramesUntilIdle(controller, *engine, seconds); }

  RenderController controller;
  RenderWindow* engine = nullptr;

 private:
  bool usesDisplay_;
};

// A small raw picture of the synthetic scene, padded with a hole to the
// smallest size of a raw file that the engine opens.
inline std::filesystem::path WriteSmallDng(const std::filesystem::path& path, int cols = 96, int rows = 64) {
  test_support::TestDngOptions options;
  options.cols = cols;
  options.rows = rows;
  test_support::WriteBytes(path, test_support::MakeTestDng(options));
  std::filesystem::resize_file(path, std::max<uintmax_t>(std::filesystem::file_size(path), 300000));
  return path;
}

}  // namespace halvex::testing
