// The controller driving an engine that draws into a window: its frames give
// the engine its display, the export waits for the display's sharpened
// full-size image, and quarter turns and the wheel reach the display.
#include <gtest/gtest.h>

#include "rawconverterlib/engine/render_controller.h"

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/tool_mode.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/opengl/display_image.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/display_test_support.h"
#include "support/engine_files.h"
#include "support/engine_gate.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/message_log.h"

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

  // Two notches turned before the renderer's next frame (a busy machine)
  // zoom by a step each.
  const float before = g_zoom;
  GLMouseState notch;
  notch.wheelRotation = 120;
  controller.OnMouseWheel(notch);
  controller.OnMouseWheel(notch);
  controller.ApplyChanges();
  controller.Render(&surface);
  EXPECT_NEAR(g_zoom / before, 0.81f, 1e-4f);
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
  const bool usesDisplay = RenderWindow::UsesDisplay();
  RenderWindow::UseDisplay(false);
  const bool saved = LoadAndSave(image, headless, nullptr);
  RenderWindow::UseDisplay(usesDisplay);
  ASSERT_TRUE(saved);

  testing::LoadedPicture a, b;
  ASSERT_TRUE(a.Load(windowed));
  ASSERT_TRUE(b.Load(headless));
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  EXPECT_EQ(testing::DifferingSamples(a, b), 0);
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

// A slider moved in every frame while the picture loads keeps its full-size
// image, taken by one of those frames, off the screen and unsharpened; the
// load ends (its noise filter done) before a frame without a move comes, as
// on a busy machine whose window lags behind the mouse. Save, asked for right
// after the last move, writes the picture a later save writes, without a word:
// it is not refused as a picture that did not load.
TEST(RenderControllerWithDisplay, ASaveAfterSliderMovesKeptTheFullSizeOffTheScreenWritesIt) {
  test::GlTestContext gl;
  HALVEX_REQUIRE_GL(gl);
  test::TestSurface surface(gl);
  testing::ScratchFolder folder;
  const fs::path image = SmallDng(folder.path() / "moved.dng");
  testing::MessageLog messages;
  const std::unique_ptr<RenderWindow, void (*)(RenderWindow*)> engine(CreateRenderWindow(), DestroyRenderWindow);
  RenderController controller;
  controller.SetRenderWindow(engine.get());
  controller.SetInitialCanvasSize(gl.width(), gl.height());
  controller.Render(&surface);
  int moves = 0;
  auto movedFrame = [&] {
    controller.SetBrightness(++moves % 2 == 0 ? 0.5f : 0.25f);
    controller.ApplyChanges();
    controller.Render(&surface);
  };
  auto saveUntilIdle = [&](const fs::path& output) {
    controller.QueueSaveImage(output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      controller.ApplyChanges();
      controller.Render(&surface);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (!controller.IsIdle() && std::chrono::steady_clock::now() < deadline);
    return controller.IsIdle();
  };
  {
    // The load's first frames come before its preview: the load stands
    // before its sidecar read meanwhile.
    testing::SidecarGate sidecarGate;
    testing::SidecarGate::Set(false);
    testing::FullSizeGate gate;
    controller.QueueLoadImage(image, 0);
    ASSERT_TRUE(testing::SidecarGate::AwaitReached(movedFrame)) << "the load never came to its sidecar";
    testing::SidecarGate::Set(true);
    ASSERT_TRUE(testing::FullSizeGate::WaitUntilReached()) << "the load never finished its full-size image";
    // The preview's frame, then the one that takes the full size.
    for (int frame = 0; frame < 2; ++frame) movedFrame();
    ASSERT_FALSE(g_bFullVersionReady) << "no frame took the full-size image";
    ASSERT_FALSE(g_bShowingFullSize);
  }
  // The load ends with no frame between.
  engine->WaitForLoad();
  ASSERT_EQ(engine->FinishedGeneration(), engine->RequestedGeneration());
  ASSERT_FALSE(g_bFullVersionInterpolatedAndSharpened) << "the moves did not keep the full size unsharpened";

  const fs::path saved = folder.path() / "moved.png", again = folder.path() / "again.png";
  EXPECT_TRUE(saveUntilIdle(saved));
  EXPECT_EQ(messages.Take(), std::vector<std::string>{});
  ASSERT_TRUE(fs::exists(saved)) << "the save was not written";
  ASSERT_TRUE(saveUntilIdle(again));
  testing::LoadedPicture a, b;
  ASSERT_TRUE(a.Load(saved));
  ASSERT_TRUE(b.Load(again));
  ASSERT_EQ(a.width(), 80);
  ASSERT_EQ(a.height(), 48);
  ASSERT_EQ(b.width(), a.width());
  ASSERT_EQ(b.height(), a.height());
  EXPECT_EQ(testing::DifferingSamples(a, b), 0);
}

// The view and the sidecar of the picture an edit was made on.
struct Edited {
  double angle = 0;  // radians, as the view holds it
  bool cropShown = false;
  float cropWidth = 0, cropHeight = 0;
  int32_t rating = 0;
  bool grey = false;
  float temperature = 0;  // the white balance's, in kelvin
};

// Every kind of edit made while the next picture loads reaches that picture,
// on its view and in its sidecar, as the sliders' adjustments do: turns
// clicked in the tool bar, a free angle or a crop drawn on the view, a crop
// ratio, the crop cleared, a rating, black and white, and a grey picked. An
// edit made on the shown picture just before the next is chosen stays with
// the shown one.
TEST(RenderControllerWithDisplay, EveryEditMadeWhileAPictureLoadsReachesIt) {
  test::GlTestContext gl;
  HALVEX_REQUIRE_GL(gl);
  test::TestSurface surface(gl);
  testing::ScratchFolder folder;
  const fs::path first = SmallDng(folder.path() / "first.dng");
  const fs::path second = SmallDng(folder.path() / "second.dng");
  RenderWindow* engine = CreateRenderWindow();
  RenderController controller;
  controller.SetRenderWindow(engine);
  controller.SetInitialCanvasSize(gl.width(), gl.height());
  controller.Render(&surface);
  testing::SidecarGate gate;
  const int toolMode = g_iToolMode;
  const float zoom = g_zoom;
  auto frame = [&] {
    controller.ApplyChanges();
    controller.Render(&surface);
  };
  // Until the last load's picture is set up in the view and nothing waits.
  auto settle = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while ((!controller.IsIdle() || engine->m_viewGeneration != engine->RequestedGeneration() ||
              engine->FinishedGeneration() != engine->RequestedGeneration()) &&
             std::chrono::steady_clock::now() < deadline);
    for (int i = 0; i < 5; ++i) frame();
    return controller.IsIdle();
  };
  auto shown = [&] {
    const DisplayImage& d = *engine->m_displayImage;
    return Edited{d.m_rotation,
                  d.m_cropMode,
                  d.m_cropWidth,
                  d.m_cropHeight,
                  controller.GetRating(),
                  controller.GetGrayscale() != 0,
                  engine->GetTemperature()};
  };
  auto saved = [&](const fs::path& image) {
    ColorProcessor processor;
    SidecarFields fields;
    SidecarFound found;
    std::shared_ptr<SidecarDocument> held;
    Edited e;
    if (ReadSidecarFile(image, processor, fields, found, held, nullptr) != SidecarReadResult::kRead) return e;
    return Edited{fields.angle,  fields.cropSelection,       fields.cropWidth,       fields.cropHeight,
                  fields.rating, processor.m_grayscale != 0, processor.m_temperature};
  };
  // A drag on the view with the tool; the view's middle is the turn's centre.
  const int cx = gl.width() / 2, cy = gl.height() / 2;
  auto drag = [&](int tool, int x0, int y0, int x1, int y1) {
    g_iToolMode = tool;
    GLMouseState m;
    m.leftDown = true;
    m.x = x0;
    m.y = y0;
    controller.OnMouseLeftDown(m);
    m.x = (x0 + x1) / 2;
    m.y = (y0 + y1) / 2;
    controller.OnMouseMove(m);
    m.x = x1;
    m.y = y1;
    controller.OnMouseMove(m);
    m.leftDown = false;
    controller.OnMouseLeftUp(m);
  };
  // A click with the grey picker on the point of the view the mouse moved to.
  auto pickGrey = [&](int x, int y) {
    g_iToolMode = kToolWhiteBalance;
    GLMouseState m;
    m.x = x;
    m.y = y;
    controller.OnMouseMove(m);
    m.leftDown = true;
    controller.OnMouseLeftDown(m);
    controller.RequestWhiteBalancePick();
    m.leftDown = false;
    controller.OnMouseLeftUp(m);
  };
  // The white balance a grey picked left of the middle gives the picture when
  // picked on it shown (both pictures are of one scene): a pick made while
  // it loads must give it too, within a step of the slider (the pick may
  // read the half-size picture, the reference the full size).
  const int greyX = cx - 30, greyY = cy + 10;
  controller.QueueLoadImage(second, 1);
  ASSERT_TRUE(settle());
  const float asShot = engine->GetTemperature();
  pickGrey(greyX, greyY);
  ASSERT_TRUE(settle());
  const float picked = engine->GetTemperature();
  ASSERT_GT(std::fabs(picked - asShot), 1000.0f) << "the grey picked is near the camera's white";
  g_iToolMode = kToolHand;
  controller.ResetTemperatureToAsShot();
  ASSERT_TRUE(settle());
  const double free = std::atan(0.25);  // the drag from right of the middle to below and right of it
  const std::string squareCrop =
      "<qvx:Selection>True</qvx:Selection><qvx:CenterX>40</qvx:CenterX><qvx:CenterY>24</qvx:CenterY>"
      "<qvx:ClipWidth>30</qvx:ClipWidth><qvx:ClipHeight>30</qvx:ClipHeight>";

  enum class When { kOnTheShownPicture, kBeforeTheLoadStarts, kWhileItReadsItsSidecar };
  struct Row {
    const char* what;
    When when;
    std::string sidecar;  // of the second picture, besides its version
    std::function<void()> edit;
    std::function<void(const Edited&, const char* where)> expect;  // on the edited picture
  };
  auto turned = [](double quarters) {
    return [quarters](const Edited& e, const char* where) {
      EXPECT_NEAR(std::cos(e.angle), std::cos(quarters * M_PI / 2), 1e-4) << where;
      EXPECT_NEAR(std::sin(e.angle), std::sin(quarters * M_PI / 2), 1e-4) << where;
    };
  };
  const Row rows[] = {
      {"a quarter turn right", When::kWhileItReadsItsSidecar, "", [&] { controller.RotateRight90(); }, turned(1)},
      {"a quarter turn right before the load starts", When::kBeforeTheLoadStarts, "",
       [&] { controller.RotateRight90(); }, turned(1)},
      {"two turns left and one right", When::kWhileItReadsItsSidecar, "",
       [&] {
         controller.RotateLeft90();
         controller.RotateLeft90();
         controller.RotateRight90();
       },
       turned(-1)},
      {"a quarter turn of the shown picture", When::kOnTheShownPicture, "", [&] { controller.RotateRight90(); },
       turned(1)},
      {"a free angle drawn with the rotate tool", When::kWhileItReadsItsSidecar, "",
       [&] { drag(kToolRotate, cx + 20, cy, cx + 20, cy + 5); },
       [&](const Edited& e, const char* where) {
         EXPECT_NEAR(std::cos(e.angle), std::cos(free), 1e-4) << where;
         EXPECT_NEAR(std::sin(e.angle), std::sin(free), 1e-4) << where;
       }},
      {"a crop drawn with the crop tool", When::kWhileItReadsItsSidecar, "",
       [&] { drag(kToolCrop, cx - 20, cy - 10, cx + 20, cy + 20); },
       [](const Edited& e, const char* where) {
         EXPECT_TRUE(e.cropShown) << where;
         ASSERT_GT(e.cropHeight, 0.0f) << where;
         EXPECT_NEAR(e.cropWidth / e.cropHeight, 40.0 / 30.0, 0.02) << where;
       }},
      {"a crop ratio", When::kWhileItReadsItsSidecar, squareCrop, [&] { controller.SetCropRatio(3.0f, 2.0f); },
       [](const Edited& e, const char* where) {
         EXPECT_TRUE(e.cropShown) << where;
         ASSERT_GT(e.cropHeight, 0.0f) << where;
         EXPECT_NEAR(e.cropWidth / e.cropHeight, 1.5, 0.02) << where;
       }},
      {"the crop cleared", When::kWhileItReadsItsSidecar, squareCrop, [&] { controller.ClearCropSelection(); },
       [](const Edited& e, const char* where) { EXPECT_FALSE(e.cropShown) << where; }},
      {"a rating", When::kWhileItReadsItsSidecar, "<xmp:Rating>2</xmp:Rating>", [&] { controller.SetRating(4); },
       [](const Edited& e, const char* where) { EXPECT_EQ(e.rating, 4) << where; }},
      {"black and white", When::kWhileItReadsItsSidecar, "", [&] { controller.SetGrayscale(1); },
       [](const Edited& e, const char* where) { EXPECT_TRUE(e.grey) << where; }},
      {"a grey picked", When::kWhileItReadsItsSidecar, "", [&] { pickGrey(greyX, greyY); },
       [&](const Edited& e, const char* where) { EXPECT_NEAR(e.temperature, picked, 150.0f) << where; }},
      {"a grey picked on the shown picture", When::kOnTheShownPicture, "", [&] { pickGrey(greyX, greyY); },
       [&](const Edited& e, const char* where) { EXPECT_NEAR(e.temperature, picked, 150.0f) << where; }},
      {"a grey picked before the load starts", When::kBeforeTheLoadStarts, "", [&] { pickGrey(greyX, greyY); },
       [&](const Edited& e, const char* where) { EXPECT_NEAR(e.temperature, picked, 150.0f) << where; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::WriteSidecarFor(first, "<qvx:Version>2</qvx:Version>");
    testing::WriteSidecarFor(second, "<qvx:Version>2</qvx:Version>" + row.sidecar);
    controller.QueueLoadImage(first, 0);
    ASSERT_TRUE(settle());
    g_iToolMode = kToolHand;
    if (row.when == When::kOnTheShownPicture) row.edit();
    if (row.when == When::kWhileItReadsItsSidecar) testing::SidecarGate::Set(false);
    controller.QueueLoadImage(second, 1);
    if (row.when == When::kBeforeTheLoadStarts) row.edit();
    if (row.when == When::kWhileItReadsItsSidecar) {
      ASSERT_TRUE(testing::SidecarGate::AwaitReached(frame));
      row.edit();
      frame();
      testing::SidecarGate::Set(true);
    }
    ASSERT_TRUE(settle());
    // The picture it was made on: its view now, its sidecar once the next
    // load has written it.
    const fs::path& edited = row.when == When::kOnTheShownPicture ? first : second;
    if (row.when != When::kOnTheShownPicture) row.expect(shown(), "view");
    controller.QueueLoadImage(edited == first ? second : first, 0);
    ASSERT_TRUE(settle());
    row.expect(saved(edited), "sidecar");
    if (row.when == When::kOnTheShownPicture) {
      // The next picture keeps its own view and white balance.
      EXPECT_NEAR(saved(second).angle, 0.0f, 1e-6);
      EXPECT_GT(std::fabs(saved(second).temperature - picked), 1000.0f);
    }
    // Back to a fresh view for the next row.
    g_iToolMode = kToolHand;
    controller.SetRating(0);
    if (controller.GetGrayscale() != 0) controller.SetGrayscale(0);
  }
  g_iToolMode = toolMode;
  g_zoom = zoom;
  DestroyRenderWindow(engine);
}

}  // namespace
}  // namespace halvex
