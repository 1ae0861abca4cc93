// The controller driving an engine that draws into a window: its frames give
// the engine its display, the export waits for the display's sharpened
// full-size image, and quarter turns reach the display.
#include <gtest/gtest.h>

#include "rawconverterlib/engine/render_controller.h"

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/display_test_support.h"
#include "support/engine_files.h"
#include "support/export_files.h"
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

// A small raw image of the synthetic scene, padded to the smallest size of
// a raw file that the engine opens.
fs::path SmallDng(const fs::path& path) {
  test_support::TestDngOptions options;
  options.cols = 96;
  options.rows = 64;
  test_support::WriteBytes(path, test_support::MakeTestDng(options));
  fs::resize_file(path, std::max<uintmax_t>(fs::file_size(path), 300000));
  return path;
}

// Loads the image and saves it through a controller, with frames into the
// surface or, without one, headless; false when the save did not finish.
bool LoadAndSave(const fs::path& image, const fs::path& output, test::TestSurface* surface) {
  RenderWindow* engine = CreateRenderWindow();
  RenderController controller;
  controller.SetRenderWindow(engine);
  controller.Render(surface);
  controller.QueueLoadImage(image, 0);
  controller.QueueSaveImage(output);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!controller.IsIdle() && std::chrono::steady_clock::now() < deadline) {
    controller.ApplyChanges();
    controller.Render(surface);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool idle = controller.IsIdle();
  DestroyRenderWindow(engine);
  return idle;
}

// The same raw file saved by an engine drawing into a window and by one
// without a display (the driver's way) is the same picture.
TEST(RenderControllerWithDisplay, ASaveIsTheSamePictureWithAndWithoutADisplay) {
  test::GlTestContext gl;
  HALVEX_REQUIRE_GL(gl);
  test::TestSurface surface(gl);
  testing::ScratchFolder folder;
  const fs::path image = SmallDng(folder.path() / "scene.dng");

  const fs::path windowed = folder.path() / "windowed.png", headless = folder.path() / "headless.png";
  ASSERT_TRUE(LoadAndSave(image, windowed, &surface));
  const auto createDisplay = g_renderWindowHooks.createDisplay;
  g_renderWindowHooks.createDisplay = nullptr;
  const bool saved = LoadAndSave(image, headless, nullptr);
  g_renderWindowHooks.createDisplay = createDisplay;
  ASSERT_TRUE(saved);

  testing::LoadedPicture a, b;
  ASSERT_TRUE(a.Load(windowed));
  ASSERT_TRUE(b.Load(headless));
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  int differing = 0;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) differing += a.Sample(x, y, c) != b.Sample(x, y, c);
  EXPECT_EQ(differing, 0);
}

// A change of the crop ratio reshapes the crop: it reaches the sidecar
// like any other edit, though no other edit follows it. Opening the image
// and drawing it write nothing.
TEST(RenderControllerWithDisplay, ACropRatioChangeReachesTheSidecar) {
  test::GlTestContext gl;
  HALVEX_REQUIRE_GL(gl);
  test::TestSurface surface(gl);
  testing::ScratchFolder folder;
  const fs::path image = SmallDng(folder.path() / "scene.dng");
  // A square crop in the middle.
  testing::WriteSidecarFor(image,
                           "<qvx:Version>2</qvx:Version><qvx:Selection>True</qvx:Selection>"
                           "<qvx:CenterX>40</qvx:CenterX><qvx:CenterY>24</qvx:CenterY>"
                           "<qvx:ClipWidth>30</qvx:ClipWidth><qvx:ClipHeight>30</qvx:ClipHeight>");
  const fs::path sidecar = SidecarPathFor(image);
  auto contents = [&] {
    std::ifstream in(sidecar, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = contents();

  RenderWindow* engine = CreateRenderWindow();
  RenderController controller;
  controller.SetRenderWindow(engine);
  controller.SetInitialCanvasSize(gl.width(), gl.height());
  controller.Render(&surface);
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      controller.ApplyChanges();
      controller.Render(&surface);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  controller.QueueLoadImage(image, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!g_bFullVersionInterpolatedAndSharpened || !controller.IsIdle()) &&
         std::chrono::steady_clock::now() < deadline) {
    frames(1);
  }
  frames(20);
  EXPECT_EQ(contents(), before);

  controller.SetCropRatio(3.0f, 2.0f);
  frames(5);
  ColorProcessor processor;
  SidecarFields fields;
  SidecarFound found;
  std::shared_ptr<SidecarDocument> held;
  ASSERT_EQ(ReadSidecarFile(image, processor, fields, found, held, nullptr), SidecarReadResult::kRead);
  ASSERT_TRUE(found.cropSize) << contents();
  EXPECT_NEAR(fields.cropWidth / fields.cropHeight, 1.5, 0.05) << contents();
  DestroyRenderWindow(engine);
}

}  // namespace
}  // namespace halvex
