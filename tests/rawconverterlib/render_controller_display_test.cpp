// The controller driving an engine that draws into a window: its frames give
// the engine its display, the export waits for the display's sharpened
// full-size image, and quarter turns reach the display.
#include <gtest/gtest.h>

#include "rawconverterlib/render_controller.h"

#include <FreeImage.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "opengl/display_test_support.h"
#include "support/file_faults.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

TEST(RenderControllerWithDisplay, FramesIntoAWindowShowExportAndTurnThroughTheDisplay) {
  test::GlTestContext gl;
  HALVEX_REQUIRE_GL(gl);
  test::TestSurface surface(gl);
  testing::ScratchFolder folder;
  const fs::path image = folder.path() / "window.jpg";
  FIBITMAP* bitmap = FreeImage_Allocate(96, 64, 24);
  for (unsigned y = 0; y < 64; ++y) {
    uint8_t* row = FreeImage_GetScanLine(bitmap, y);
    for (unsigned x = 0; x < 96 * 3; ++x) row[x] = uint8_t(x + y);
  }
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, bitmap, image.c_str(), 90));
  FreeImage_Unload(bitmap);

  RenderWindow* engine = CreateRenderWindow();
  RenderController controller;
  controller.SetRenderWindow(engine);
  controller.SetInitialCanvasSize(gl.width(), gl.height());
  controller.Render(&surface);  // the first frame, before any image
  const fs::path output = folder.path() / "window.png";
  controller.QueueLoadImage(image, 0);
  controller.QueueSaveImage(output);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!controller.IsIdle() && std::chrono::steady_clock::now() < deadline) {
    controller.ApplyChanges();
    controller.Render(&surface);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_NE(engine->m_displayImage, nullptr);
  EXPECT_TRUE(fs::exists(output));
  EXPECT_GT(surface.swaps, 0);

  controller.RotateRight90();
  controller.ApplyChanges();
  controller.Render(&surface);
  EXPECT_NEAR(engine->GetRotation(), M_PI / 2, 1e-6);
  EXPECT_NEAR(controller.GetRotatedImageWidth(), 64.0f, 1.0f);
  DestroyRenderWindow(engine);
}

}  // namespace
}  // namespace halvex
