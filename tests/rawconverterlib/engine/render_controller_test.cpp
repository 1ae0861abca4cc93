#include "rawconverterlib/engine/render_controller.h"

#include <gtest/gtest.h>

#include "rawconverterlib/settings/preferences.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>

#include "core/app_globals.h"
#include "platform/file_identity.h"
#include "platform/message_box.h"
#include "rawconverterlib/engine/noise_reduction.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/export/export.h"
#include "rawconverterlib/export/tiff_writer.h"
#include "rawconverterlib/opengl/display_image.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "support/engine_files.h"
#include "support/engine_gate.h"
#include "support/export_files.h"
#include "support/file_faults.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class RenderControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::set_message_box_handler([this](const std::string& text, const std::string&) {
      std::lock_guard<std::mutex> guard(lock_);
      messages_.push_back(text);
    });
    // Headless, as the driver runs the engine: no display, and the
    // controller's frame sharpens the full-size image for the export.
    usesDisplay_ = RenderWindow::UsesDisplay();
    RenderWindow::UseDisplay(false);
    engine_ = CreateRenderWindow();
    controller_.SetRenderWindow(engine_);
  }
  void TearDown() override {
    DestroyRenderWindow(engine_);
    RenderWindow::UseDisplay(usesDisplay_);
    platform::set_message_box_handler(previous_);
  }

  void SetViewRotation(double degrees) {
    std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
    engine_->m_exportView.rotation = degrees * M_PI / 180.0;
  }
  double ViewDegrees() {
    std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
    return engine_->m_exportView.rotation * 180.0 / M_PI;
  }

  // Frames every 2 ms, as the render thread runs them, until nothing waits.
  bool RunUntilIdle(int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      controller_.ApplyChanges();
      controller_.Render(nullptr);
      if (controller_.IsIdle() && engine_->FinishedGeneration() == engine_->RequestedGeneration()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

  // A small JPEG that the engine reads through the image library.
  fs::path MakeJpeg(const char* name) {
    const fs::path path = folder_.path() / name;
    EXPECT_TRUE(testing::SaveGradientPicture(path, FIF_JPEG, 90));
    return path;
  }

  // A small raw image of the synthetic scene, padded with a hole to the
  // smallest size of a raw file that the engine opens.
  fs::path MakeDng(const char* name, int cols = 96, int rows = 64) {
    const fs::path path = folder_.path() / name;
    test_support::TestDngOptions options;
    options.cols = cols;
    options.rows = rows;
    test_support::WriteBytes(path, test_support::MakeTestDng(options));
    fs::resize_file(path, std::max<uintmax_t>(fs::file_size(path), 300000));
    return path;
  }

  // Saves the image shown as a PNG and reads it back.
  bool Save(const char* name, testing::LoadedPicture& picture) {
    const fs::path output = folder_.path() / name;
    controller_.QueueSaveImage(output);
    return RunUntilIdle() && picture.Load(output);
  }

  testing::ScratchFolder folder_;
  RenderController controller_;
  RenderWindow* engine_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> messages_;
  platform::MessageBoxHandler previous_;
  bool usesDisplay_ = false;
};

TEST(RenderControllerAlone, WithoutAnEngineThePathIsEmptyAndFramesDoNothing) {
  RenderController controller;
  EXPECT_TRUE(controller.GetCurrentImagePath().empty());
  controller.SetBrightness(1.0f);
  controller.ApplyChanges();
  controller.Render(nullptr);
  EXPECT_EQ(controller.ChangeFlags(), uint32_t(kChangeColor));
  EXPECT_FLOAT_EQ(controller.GetBrightness(), 1.0f);
}

TEST_F(RenderControllerTest, SeveralMovesOfASliderReachTheEngineAsTheLastValue) {
  controller_.SetBrightness(0.5f);
  controller_.SetContrast(0.25f);
  controller_.SetBrightness(1.0f);
  EXPECT_EQ(controller_.ChangeFlags(), uint32_t(kChangeColor));
  controller_.ApplyChanges();
  EXPECT_NEAR(engine_->GetBrightness(), 1.0f, 1e-6);
  EXPECT_FLOAT_EQ(engine_->GetContrast(), 0.25f);
  EXPECT_EQ(controller_.ChangeFlags(), 0u);
  EXPECT_TRUE(engine_->m_bSidecarDirty);
}

TEST_F(RenderControllerTest, QuarterTurnsFromTheRotationInForce) {
  {
    std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
    engine_->m_exportView.cropWidth = 10.0f;
    engine_->m_exportView.cropHeight = 20.0f;
  }
  struct Case {
    double from;
    int right, left;
    double to;
    bool flipped;
  };
  // A turn is kept as its remainder of a full turn: a quarter to the left
  // of none is three quarters, and four quarters are none.
  for (const Case& c : {Case{0.0, 2, 1, 90.0, true}, Case{10.0, 1, 0, 90.0, true}, Case{10.0, 0, 1, 0.0, false},
                        Case{90.0, 1, 0, 180.0, true}, Case{0.0, 0, 1, 270.0, true}, Case{270.0, 1, 0, 0.0, true},
                        Case{0.0, 4, 0, 0.0, false}}) {
    SetViewRotation(c.from);
    float widthBefore;
    {
      std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
      widthBefore = engine_->m_exportView.cropWidth;
    }
    for (int i = 0; i < c.right; ++i) controller_.RotateRight90();
    for (int i = 0; i < c.left; ++i) controller_.RotateLeft90();
    controller_.ApplyChanges();
    EXPECT_NEAR(ViewDegrees(), c.to, 1e-4) << c.from << " " << c.right << " " << c.left;
    std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
    EXPECT_EQ(engine_->m_exportView.cropWidth != widthBefore, c.flipped) << c.from;
  }
}

TEST_F(RenderControllerTest, ResetAndReapplyBookkeeping) {
  // Reapply before any reset changes nothing.
  controller_.SetContrast(0.4f);
  controller_.ApplyChanges();
  controller_.ReapplySettings();
  EXPECT_EQ(controller_.ChangeFlags(), 0u);
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.4f);
  // Reset, reset, reapply restores the settings from before the first reset.
  controller_.ResetSettings();
  EXPECT_EQ(controller_.ChangeFlags(), 0x186C0u);
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.0f);
  controller_.ApplyChanges();
  controller_.ResetSettings();
  controller_.ApplyChanges();
  controller_.ReapplySettings();
  EXPECT_EQ(controller_.ChangeFlags(), 0x18600u);
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.4f);
  controller_.ApplyChanges();
  EXPECT_FLOAT_EQ(engine_->GetContrast(), 0.4f);
  // A new image request ends the reapply.
  controller_.ResetSettings();
  controller_.RequestLoad(folder_.path() / "none.dng", 0);
  controller_.ReapplySettings();
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.0f);
}

TEST_F(RenderControllerTest, PasteRaisesSharpenAndNoiseOnlyWhenTheyChange) {
  controller_.SetContrast(0.3f);
  controller_.CopySettings();
  controller_.ApplyChanges();
  controller_.PasteSettings();
  EXPECT_EQ(controller_.ChangeFlags(), 0x18000u);
  controller_.ApplyChanges();
  controller_.SetSharpen(0.9f);
  controller_.SetNoiseFilterChrominance(0.5f);
  controller_.ApplyChanges();
  controller_.PasteSettings();
  EXPECT_EQ(controller_.ChangeFlags(), 0x18000u | kChangeSharpen | kChangeNoise);
  EXPECT_FLOAT_EQ(controller_.GetSharpen(), 0.2f);
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.3f);
}

TEST_F(RenderControllerTest, QueuedLoadsStartInSuccessiveFrames) {
  const fs::path image = MakeJpeg("a.jpg");
  const uint64_t before = engine_->RequestedGeneration();
  for (int i = 0; i < 3; ++i) controller_.QueueLoadImage(image, i);
  for (int frame = 1; frame <= 3; ++frame) {
    controller_.ApplyChanges();
    EXPECT_EQ(engine_->RequestedGeneration(), before + uint64_t(frame));
  }
  EXPECT_TRUE(RunUntilIdle());
}

TEST_F(RenderControllerTest, ASaveOfAFailedLoadEndsWithAMessageAndTheNextLoadWorks) {
  const fs::path output = folder_.path() / "failed.png";
  controller_.QueueLoadImage(folder_.path() / "missing.dng", 0);
  controller_.QueueSaveImage(output);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_FALSE(fs::exists(output));
  std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), kSaveWithoutImageMessage);

  const fs::path next = folder_.path() / "next.png";
  controller_.QueueLoadImage(MakeJpeg("next.jpg"), 1);
  controller_.QueueSaveImage(next);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(fs::exists(next));
  EXPECT_EQ(Messages().size(), messages.size());
}

TEST_F(RenderControllerTest, ALoadQueuedAfterASaveStartsAfterTheExport) {
  const fs::path image = MakeJpeg("first.jpg");
  const fs::path output = folder_.path() / "first.tif";
  controller_.QueueLoadImage(image, 0);
  controller_.QueueSaveImage(output);
  controller_.QueueLoadImage(MakeJpeg("second.jpg"), 1);
  const uint64_t before = engine_->RequestedGeneration();
  bool loadedSecondBeforeExport = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!controller_.IsIdle() && std::chrono::steady_clock::now() < deadline) {
    controller_.ApplyChanges();
    controller_.Render(nullptr);
    if (engine_->RequestedGeneration() == before + 2 && !fs::exists(output)) {
      loadedSecondBeforeExport = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(loadedSecondBeforeExport);
  EXPECT_EQ(engine_->RequestedGeneration(), before + 2);
}

// Mean over all samples of the absolute difference of two pictures of one size.
double MeanDifference(const testing::LoadedPicture& a, const testing::LoadedPicture& b) {
  double sum = 0;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(a.Sample(x, y, c) - b.Sample(x, y, c));
  return sum / (3.0 * a.width() * a.height());
}

// Pictures that get no noise-filtered copy are saved with a luminance noise
// filter set all the same: the picture without the noise blend, and no
// message. Those read through the image library and raw ones without a
// colour filter get no filter; a Canon CRW at its lowest sensitivity, and any
// raw picture whose camera's noise figures give the same, get a filter that
// cannot run (the figures leave it no strength).
TEST_F(RenderControllerTest, ASaveWithANoiseFilterOfAPictureThatGetsNoFilteredCopyIsWritten) {
  struct Case {
    std::string name;
    fs::path image;
    bool fromSidecar;  // the filter's value comes with the picture, else from the slider after the load
  };
  test_support::TestDngOptions linear;
  linear.cols = 96;
  linear.rows = 64;
  linear.linear = true;
  const fs::path linearDng = folder_.path() / "linear.dng";
  test_support::WriteBytes(linearDng, test_support::MakeTestDng(linear));
  fs::resize_file(linearDng, std::max<uintmax_t>(fs::file_size(linearDng), 300000));
  // The noise figures of the PowerShot S40 at the sensitivity the file does
  // not give (0) estimate a negative noise.
  test_support::TestDngOptions figures;
  figures.make = "Canon";
  figures.model = "PowerShot S40";
  const fs::path figuresDng = folder_.path() / "s40.dng";
  test_support::WriteBytes(figuresDng, test_support::MakeTestDng(figures));
  std::vector<Case> cases = {{"a JPEG", MakeJpeg("library.jpg"), false},
                             {"a raw picture without a colour filter", linearDng, true},
                             {"a raw picture whose filter cannot run", figuresDng, false}};
  const fs::path crw = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (fs::exists(crw)) {
    fs::copy_file(crw, folder_.path() / "chart.crw");
    cases.push_back({"a Canon CRW at ISO 50", folder_.path() / "chart.crw", true});
  } else {
    std::printf("no sample CRW at %s: its case is left out\n", crw.c_str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoadedPicture plain, filtered;
    for (const float luminance : {0.0f, 0.5f}) {
      if (c.fromSidecar) {
        testing::WriteSidecarFor(c.image, "<qvx:Version>2</qvx:Version><qvx:NoiseFilterLuminance>" +
                                              std::to_string(luminance) + "</qvx:NoiseFilterLuminance>");
      }
      controller_.QueueLoadImage(c.image, 0);
      ASSERT_TRUE(RunUntilIdle());
      if (!c.fromSidecar) controller_.SetNoiseFilterLuminance(luminance);
      ASSERT_TRUE(RunUntilIdle());
      ASSERT_EQ(controller_.GetNoiseFilterLuminance(), luminance);
      ASSERT_TRUE(Save(luminance > 0 ? "filtered.png" : "plain.png", luminance > 0 ? filtered : plain));
    }
    EXPECT_FALSE(engine_->m_noiseFiltered) << "the picture got a filtered copy after all";
    EXPECT_TRUE(Messages().empty());
    ASSERT_EQ(filtered.width(), plain.width());
    ASSERT_EQ(filtered.height(), plain.height());
    EXPECT_EQ(MeanDifference(filtered, plain), 0.0);
  }
}

// The window's frame sharpens the full-size image before a save; a save
// without a display is the same picture, so the amount shows in it.
TEST_F(RenderControllerTest, AHeadlessSaveOfARawImageIsSharpenedByTheSharpenAmount) {
  controller_.QueueLoadImage(MakeDng("scene.dng"), 0);
  ASSERT_TRUE(RunUntilIdle());
  testing::LoadedPicture standard, none, full;
  ASSERT_EQ(controller_.GetSharpen(), 0.2f);
  ASSERT_TRUE(Save("standard.png", standard));
  // Each amount reaches the engine in a frame of its own before the save.
  controller_.SetSharpen(0.0f);
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(Save("none.png", none));
  controller_.SetSharpen(1.0f);
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_TRUE(Save("full.png", full));
  ASSERT_EQ(standard.width(), none.width());
  ASSERT_EQ(full.width(), none.width());
  const double standardChange = MeanDifference(standard, none), fullChange = MeanDifference(full, none);
  EXPECT_GT(standardChange, 5);
  EXPECT_GT(fullChange, standardChange + 5);
  EXPECT_TRUE(Messages().empty());
}

// A sidecar's luminance noise filter: the save waits for the filtered image
// and is made from it.
TEST_F(RenderControllerTest, AHeadlessSaveWithANoiseFilterWaitsForTheFilteredImage) {
  const fs::path image = MakeDng("noisy.dng");
  controller_.QueueLoadImage(image, 0);
  testing::LoadedPicture plain, filtered;
  ASSERT_TRUE(Save("plain.png", plain));
  testing::WriteSidecarFor(image, "<qvx:Version>2</qvx:Version><qvx:NoiseFilterLuminance>1</qvx:NoiseFilterLuminance>");
  controller_.QueueLoadImage(image, 1);
  ASSERT_TRUE(Save("filtered.png", filtered));
  EXPECT_TRUE(g_bFullVersionNoiseFiltered);
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(filtered.width(), plain.width());
  EXPECT_GT(MeanDifference(filtered, plain), 0.1);
}

// A save asked for while the image loads parks the background noise filter
// (it does not wait for it) from its first frame until the export has run,
// so that the filter leaves the cores to the sharpen pass and the export.
TEST_F(RenderControllerTest, ASaveParksTheBackgroundNoiseFilterUntilItsExportHasRun) {
  const fs::path output = folder_.path() / "parked.png";
  // Two tiles of the filter: a tile boundary comes after the request.
  controller_.QueueLoadImage(MakeDng("parked.dng", 1100, 640), 0);
  controller_.QueueSaveImage(output);
  // Frames that apply changes but draw nothing: the full-size image is not
  // sharpened yet, so the save goes on waiting.
  const uint64_t before = engine_->RequestedGeneration();
  bool parked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!parked && std::chrono::steady_clock::now() < deadline) {
    controller_.ApplyChanges();
    parked = g_bNoiseFilterPaused;
    // The load's pipeline has ended without a pause.
    if (engine_->RequestedGeneration() > before && engine_->FinishedGeneration() == engine_->RequestedGeneration()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(parked);
  EXPECT_FALSE(fs::exists(output));
  // Drawn frames sharpen the image; the export runs and lets the filter go on.
  while (!controller_.IsIdle() && std::chrono::steady_clock::now() < deadline) {
    controller_.ApplyChanges();
    controller_.Render(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(g_bNoiseFilterPauseRequest);
  EXPECT_FALSE(g_bNoiseFilterPaused);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RenderControllerTest, ANewImageStartsWithoutThePreviousImagesCropAndRotation) {
  {
    std::lock_guard<std::mutex> guard(engine_->m_exportViewLock);
    engine_->m_exportView = {1.0, true, 10.0f, 10.0f, 5.0f, 5.0f};
  }
  const fs::path output = folder_.path() / "whole.png";
  controller_.QueueLoadImage(MakeJpeg("whole.jpg"), 0);
  controller_.QueueSaveImage(output);
  ASSERT_TRUE(RunUntilIdle());
  FIBITMAP* bitmap = FreeImage_Load(FIF_PNG, output.c_str());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(bitmap), 64u);
  EXPECT_EQ(FreeImage_GetHeight(bitmap), 48u);
  FreeImage_Unload(bitmap);
}

TEST_F(RenderControllerTest, SettingsReadFromASidecarReachTheGetters) {
  const fs::path sample = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus" / "Canon_PowerShot_G2_CRW_0304.CRW";
  if (!fs::exists(sample)) GTEST_SKIP() << "sample folder absent";
  const fs::path image = folder_.path() / "photo.crw";
  fs::copy_file(sample, image);
  testing::WriteSidecarFor(image,
                           "<qvx:Version>2</qvx:Version><qvx:Contrast>0.5</qvx:Contrast><qvx:CARG>0.25</qvx:CARG>"
                           "<xmp:Rating>4</xmp:Rating>");
  controller_.QueueLoadImage(image, 0);
  ASSERT_TRUE(RunUntilIdle());
  controller_.ApplyChanges();
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.5f);
  EXPECT_FLOAT_EQ(controller_.GetCARG(), 0.25f);
  EXPECT_EQ(controller_.GetRating(), 4);
  EXPECT_GT(controller_.GetRotatedImageWidth(), 0.0f);
}

// Reads a file whole.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only this program's own white balance in a sidecar replaces the camera's:
// a sidecar another program wrote, or one that cannot be parsed, gives the
// picture of no sidecar at all, and an unreadable one is reported and left
// as it is.
TEST_F(RenderControllerTest, ASidecarWithoutTheProgramsWhiteBalanceLeavesTheAsShotOne) {
  const fs::path image = MakeDng("photo.dng");
  controller_.QueueLoadImage(image, 0);
  testing::LoadedPicture asShot;
  ASSERT_TRUE(Save("as-shot.png", asShot));
  const float asShotKelvin = controller_.GetTemperature();

  // Resource properties nested in each other, 100,000 deep (3.6 MB).
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<qvx:N rdf:parseType='Resource'>";
  for (int i = 0; i < 100000; ++i) nested += "</qvx:N>";
  const std::string deep = testing::SidecarPacket(nested);
  const std::string packet = testing::SidecarPacket("<xmp:Rating>2</xmp:Rating><qvx:Contrast>0.5</qvx:Contrast>");
  const struct {
    const char* what;
    std::string bytes;
    bool warned;
  } cases[] = {
      {"a rating only", testing::SidecarPacket("<xmp:Rating>2</xmp:Rating>"), false},
      {"not XML", "this is not xml", true},
      {"cut short", packet.substr(0, packet.size() - 40), true},
      {"binary", std::string("\0\1\2\3\xff\xfe\xfd<<>>", 11), true},
      {"nested 100,000 deep", deep, true},
  };
  int32_t stripIndex = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(SidecarPathFor(image), std::ios::binary) << c.bytes;
    const size_t messagesBefore = Messages().size();
    controller_.QueueLoadImage(image, stripIndex);
    testing::LoadedPicture picture;
    ASSERT_TRUE(Save((std::to_string(stripIndex++) + ".png").c_str(), picture));
    EXPECT_FLOAT_EQ(controller_.GetTemperature(), asShotKelvin);
    ASSERT_EQ(picture.width(), asShot.width());
    EXPECT_EQ(MeanDifference(picture, asShot), 0.0);
    const std::vector<std::string> messages = Messages();
    // The warning names the file and why it could not be read.
    const bool warned = messages.size() > messagesBefore && messages.back().starts_with(kSidecarReadWarning) &&
                        messages.back().ends_with(": " + SidecarPathFor(image).string());
    EXPECT_EQ(warned, c.warned);
    EXPECT_EQ(FileBytes(SidecarPathFor(image)), c.bytes);
  }

  // The program's own white balance does replace it.
  testing::WriteSidecarFor(image,
                           "<qvx:Version>2</qvx:Version><qvx:TemperatureR>1</qvx:TemperatureR>"
                           "<qvx:TemperatureG>0.7</qvx:TemperatureG><qvx:TemperatureB>0.35</qvx:TemperatureB>");
  controller_.QueueLoadImage(image, stripIndex);
  testing::LoadedPicture warm;
  ASSERT_TRUE(Save("warm.png", warm));
  EXPECT_LT(controller_.GetTemperature(), asShotKelvin - 1000);
  EXPECT_GT(MeanDifference(warm, asShot), 1.0);
}

// An edit of an image whose sidecar could not be read writes a new sidecar
// and keeps the unreadable one beside it, byte for byte.
TEST_F(RenderControllerTest, AnEditAfterAnUnreadableSidecarKeepsItAsideAndWritesANewOne) {
  const fs::path image = MakeDng("photo.dng");
  const fs::path sidecar = SidecarPathFor(image);
  const fs::path kept = sidecar.string() + ".bad";
  const std::string bytes = "this is not xml";
  std::ofstream(sidecar, std::ios::binary) << bytes;
  controller_.QueueLoadImage(image, 0);
  ASSERT_TRUE(RunUntilIdle());
  // Opening and looking write nothing.
  EXPECT_EQ(FileBytes(sidecar), bytes);
  EXPECT_FALSE(fs::exists(kept));
  controller_.SetContrast(0.5f);
  ASSERT_TRUE(RunUntilIdle());
  // Headless, the next load writes the edited image's sidecar.
  controller_.QueueLoadImage(MakeJpeg("next.jpg"), 1);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(FileBytes(kept), bytes);
  EXPECT_NE(FileBytes(sidecar).find("<qvx:Contrast>0.500000</qvx:Contrast>"), std::string::npos);
}

// A pick changes the temperature adjustment only: the temperature slider's
// reset and the Reset button return to the camera's as-shot value.
TEST_F(RenderControllerTest, AWhiteBalancePickLeavesTheAsShotTemperatureForTheResets) {
  controller_.QueueLoadImage(MakeDng("photo.dng"), 0);
  ASSERT_TRUE(RunUntilIdle());
  const float asShot = controller_.GetTemperature();
  auto pick = [&] {
    // A bluish grey: the pick warms the picture.
    g_pickedRed = 12000;
    g_pickedGreen = 20000;
    g_pickedBlue = 30000;
    controller_.RequestWhiteBalancePick();
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_GT(std::fabs(controller_.GetTemperature() - asShot), 500.0f);
  };
  pick();
  controller_.ResetTemperatureToAsShot();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_FLOAT_EQ(controller_.GetTemperature(), asShot);
  EXPECT_FLOAT_EQ(engine_->GetTemperature(), asShot);
  pick();
  controller_.ResetSettings();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_FLOAT_EQ(controller_.GetTemperature(), asShot);
  EXPECT_FLOAT_EQ(engine_->GetTemperature(), asShot);
}

// A JPEG opened after a raw image with aberration values and stars starts
// from neutral values: none of the raw image's carry over to the screen or
// the save.
TEST_F(RenderControllerTest, AJpegAfterARawImageStartsFromNeutralValues) {
  const fs::path jpeg = MakeJpeg("after.jpg");
  controller_.QueueLoadImage(jpeg, 0);
  testing::LoadedPicture alone, original;
  ASSERT_TRUE(Save("alone.png", alone));
  // The JPEG's own colours, through the default tone curve only.
  ASSERT_TRUE(original.Load(jpeg));
  ASSERT_EQ(alone.width(), original.width());
  EXPECT_LT(MeanDifference(alone, original), 12.0);

  const fs::path raw = MakeDng("photo.dng");
  testing::WriteSidecarFor(raw,
                           "<qvx:Version>2</qvx:Version><qvx:CARG>0.75</qvx:CARG><qvx:CAGB>-0.75</qvx:CAGB>"
                           "<xmp:Rating>4</xmp:Rating><qvx:NoiseFilterChrominance>0.5</qvx:NoiseFilterChrominance>");
  controller_.QueueLoadImage(raw, 1);
  ASSERT_TRUE(RunUntilIdle());
  controller_.ApplyChanges();
  ASSERT_FLOAT_EQ(controller_.GetCARG(), 0.75f);
  ASSERT_EQ(controller_.GetRating(), 4);

  controller_.QueueLoadImage(jpeg, 2);
  testing::LoadedPicture after;
  ASSERT_TRUE(Save("after.png", after));
  controller_.ApplyChanges();
  EXPECT_FLOAT_EQ(controller_.GetCARG(), 0.0f);
  EXPECT_FLOAT_EQ(controller_.GetCAGB(), 0.0f);
  EXPECT_EQ(controller_.GetRating(), 0);
  EXPECT_FLOAT_EQ(controller_.GetNoiseFilterChrominance(), 0.0f);
  ASSERT_EQ(after.width(), alone.width());
  EXPECT_EQ(MeanDifference(after, alone), 0.0);
}

// A save asked for in the frame that carries an adjustment has it.
TEST_F(RenderControllerTest, ASaveAskedForWithAnAdjustmentHasIt) {
  controller_.QueueLoadImage(MakeDng("photo.dng"), 0);
  ASSERT_TRUE(RunUntilIdle());
  struct Change {
    const char* what;
    std::function<void(float)> set;
    float before, after;
  };
  const Change changes[] = {
      {"contrast", [&](float v) { controller_.SetContrast(v); }, 0.0f, 0.8f},
      {"sharpen", [&](float v) { controller_.SetSharpen(v); }, 0.2f, 1.0f},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // The reference: the adjustment in a frame of its own, then the save.
    c.set(c.after);
    ASSERT_TRUE(RunUntilIdle());
    testing::LoadedPicture reference, together;
    ASSERT_TRUE(Save((std::string(c.what) + "-reference.png").c_str(), reference));
    c.set(c.before);
    ASSERT_TRUE(RunUntilIdle());
    // Now both between two frames.
    c.set(c.after);
    ASSERT_TRUE(Save((std::string(c.what) + "-together.png").c_str(), together));
    ASSERT_EQ(together.width(), reference.width());
    EXPECT_EQ(MeanDifference(together, reference), 0.0);
  }
}

// A paste or a typed value while the next picture loads applies to that
// picture over its sidecar's values and reaches its sidecar; one made on the
// shown picture just before the next is chosen stays with the shown one.
// Later pastes go on working.
TEST_F(RenderControllerTest, AnAdjustmentMadeWhileAPictureLoadsIsNotLost) {
  testing::SidecarGate gate;
  const fs::path first = MakeDng("first.dng");
  const fs::path second = MakeDng("second.dng");
  controller_.QueueLoadImage(first, 0);
  ASSERT_TRUE(RunUntilIdle());
  const float sharpen = controller_.GetSharpen();
  controller_.SetBrightness(0.5f);
  controller_.SetContrast(0.6f);
  controller_.SetSharpen(0.9f);
  ASSERT_TRUE(RunUntilIdle());
  controller_.CopySettings();
  controller_.ResetSettings();
  ASSERT_TRUE(RunUntilIdle());

  enum class When { kOnTheShownPicture, kBeforeTheLoadStarts, kWhileItReadsItsSidecar };
  struct Case {
    const char* what;
    When when;
    std::function<void()> adjust;
    float brightness, contrast, sharpen;  // of the second picture after its load
  };
  const Case cases[] = {
      {"pasted before the load starts", When::kBeforeTheLoadStarts, [&] { controller_.PasteSettings(); }, 0.5f, 0.6f,
       0.9f},
      {"pasted while the sidecar is read", When::kWhileItReadsItsSidecar, [&] { controller_.PasteSettings(); }, 0.5f,
       0.6f, 0.9f},
      {"typed while the sidecar is read", When::kWhileItReadsItsSidecar, [&] { controller_.SetBrightness(1.5f); }, 1.5f,
       0.3f, sharpen},
      {"typed on the shown picture", When::kOnTheShownPicture, [&] { controller_.SetContrast(0.8f); }, 0.0f, 0.3f,
       sharpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_.QueueLoadImage(first, 0);
    ASSERT_TRUE(RunUntilIdle());
    testing::WriteSidecarFor(second, "<qvx:Version>2</qvx:Version><qvx:Contrast>0.3</qvx:Contrast>");
    if (c.when == When::kOnTheShownPicture) c.adjust();
    if (c.when == When::kWhileItReadsItsSidecar) testing::SidecarGate::Set(false);
    controller_.QueueLoadImage(second, 1);
    if (c.when == When::kBeforeTheLoadStarts) c.adjust();
    if (c.when == When::kWhileItReadsItsSidecar) {
      ASSERT_TRUE(testing::SidecarGate::AwaitReached([&] { controller_.ApplyChanges(); }));
      c.adjust();
      controller_.ApplyChanges();
      testing::SidecarGate::Set(true);
    }
    ASSERT_TRUE(RunUntilIdle());
    controller_.ApplyChanges();
    EXPECT_FLOAT_EQ(controller_.GetBrightness(), c.brightness);
    EXPECT_FLOAT_EQ(controller_.GetContrast(), c.contrast);
    EXPECT_FLOAT_EQ(controller_.GetSharpen(), c.sharpen);
    EXPECT_NEAR(engine_->GetBrightness(), c.brightness, 1e-5f);
    EXPECT_FLOAT_EQ(engine_->GetContrast(), c.contrast);
    EXPECT_FLOAT_EQ(engine_->GetSharpen(), c.sharpen);
    if (c.when == When::kOnTheShownPicture) {
      EXPECT_NE(FileBytes(SidecarPathFor(first)).find("<qvx:Contrast>0.800000</qvx:Contrast>"), std::string::npos);
      controller_.SetContrast(0.0f);
    } else {
      // The next load writes the adjusted picture's sidecar.
      controller_.QueueLoadImage(first, 0);
      ASSERT_TRUE(RunUntilIdle());
      char contrast[64];
      std::snprintf(contrast, sizeof contrast, "<qvx:Contrast>%f</qvx:Contrast>", c.contrast);
      EXPECT_NE(FileBytes(SidecarPathFor(second)).find(contrast), std::string::npos)
          << FileBytes(SidecarPathFor(second));
    }
  }
  // Pastes go on working.
  controller_.QueueLoadImage(second, 1);
  ASSERT_TRUE(RunUntilIdle());
  controller_.SetContrast(-0.4f);
  ASSERT_TRUE(RunUntilIdle());
  controller_.PasteSettings();
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.6f);
  EXPECT_FLOAT_EQ(engine_->GetContrast(), 0.6f);
}

// An adjustment made on a picture that is still loading stays with it when
// the next picture is chosen before the first has loaded: it reaches that
// picture's own sidecar over the values the sidecar holds, and the next
// picture opens with its own values (and with what was done to it after it
// was chosen). A picture that cannot be loaded gives its adjustment to none.
TEST_F(RenderControllerTest, AnAdjustmentMadeWhileAPictureLoadsStaysWithItWhenTheNextIsChosen) {
  testing::SidecarGate gate;
  const fs::path first = MakeDng("first.dng");
  const fs::path second = MakeDng("second.dng");
  const fs::path third = MakeDng("third.dng");
  // Not a raw image: its load fails with a box.
  const fs::path broken = folder_.path() / "broken.dng";
  std::ofstream(broken, std::ios::binary) << std::string(300000, 'x');
  enum class When { kBeforeItsLoadStarts, kWhileItReadsItsSidecar };
  struct Case {
    const char* what;
    const fs::path& edited;
    When when;
    bool thirdEdited;  // an adjustment of the third once it is chosen
  };
  const Case cases[] = {
      {"made before its load starts", second, When::kBeforeItsLoadStarts, false},
      {"made while its sidecar is read", second, When::kWhileItReadsItsSidecar, false},
      {"made while its sidecar is read, the next picture adjusted too", second, When::kWhileItReadsItsSidecar, true},
      {"made on a picture that cannot be loaded", broken, When::kBeforeItsLoadStarts, true},
  };
  const std::string thirdSidecar = "<qvx:Version>2</qvx:Version><qvx:Contrast>-0.2</qvx:Contrast>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_.QueueLoadImage(first, 0);
    ASSERT_TRUE(RunUntilIdle());
    testing::WriteSidecarFor(second, "<qvx:Version>2</qvx:Version><qvx:Contrast>0.3</qvx:Contrast>");
    testing::WriteSidecarFor(third, thirdSidecar);
    const std::string thirdBefore = FileBytes(SidecarPathFor(third));
    fs::remove(SidecarPathFor(broken));
    if (c.when == When::kWhileItReadsItsSidecar) testing::SidecarGate::Set(false);
    controller_.QueueLoadImage(c.edited, 1);
    if (c.when == When::kWhileItReadsItsSidecar) {
      ASSERT_TRUE(testing::SidecarGate::AwaitReached([&] { controller_.ApplyChanges(); }));
    }
    controller_.SetBrightness(1.5f);
    controller_.QueueLoadImage(third, 2);
    if (c.thirdEdited) controller_.SetSaturation(1.4f);
    testing::SidecarGate::Set(true);
    ASSERT_TRUE(RunUntilIdle());
    // The third as its own sidecar has it, with its own adjustment only.
    controller_.ApplyChanges();
    EXPECT_FLOAT_EQ(controller_.GetBrightness(), 0.0f);
    EXPECT_NEAR(engine_->GetBrightness(), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(controller_.GetContrast(), -0.2f);
    EXPECT_FLOAT_EQ(controller_.GetSaturation(), c.thirdEdited ? 1.4f : 1.0f);
    EXPECT_FLOAT_EQ(engine_->GetSaturation(), c.thirdEdited ? 1.4f : 1.0f);
    // Each picture opens again as it was left.
    controller_.QueueLoadImage(first, 0);
    ASSERT_TRUE(RunUntilIdle());
    if (!c.thirdEdited) {
      EXPECT_TRUE(FileBytes(SidecarPathFor(third)) == thirdBefore) << "the third's sidecar was written";
    }
    if (c.edited == broken) {
      EXPECT_FALSE(fs::exists(SidecarPathFor(broken)));
    }
    controller_.QueueLoadImage(second, 1);
    ASSERT_TRUE(RunUntilIdle());
    controller_.ApplyChanges();
    EXPECT_FLOAT_EQ(controller_.GetBrightness(), c.edited == second ? 1.5f : 0.0f) << "the second's brightness";
    EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.3f) << "the second's contrast";
    EXPECT_FLOAT_EQ(controller_.GetSaturation(), 1.0f) << "the second's saturation";
    controller_.QueueLoadImage(third, 2);
    ASSERT_TRUE(RunUntilIdle());
    controller_.ApplyChanges();
    EXPECT_FLOAT_EQ(controller_.GetBrightness(), 0.0f) << "the third's brightness";
    EXPECT_FLOAT_EQ(controller_.GetContrast(), -0.2f) << "the third's contrast";
    EXPECT_FLOAT_EQ(controller_.GetSaturation(), c.thirdEdited ? 1.4f : 1.0f) << "the third's saturation";
    if (c.thirdEdited) {
      controller_.SetSaturation(1.0f);
      ASSERT_TRUE(RunUntilIdle());
    }
  }
}

// ---------------------------------------------------------------- threads

// The values the GUI thread and the render thread share, changed and read
// on both at once (the ThreadSanitizer build runs these).
class RenderControllerThreads : public RenderControllerTest {};

// The preferences' working space changes on the GUI thread while the render
// thread renders and saves the picture: every save is one space's pixels
// tagged with that space's profile.
TEST_F(RenderControllerThreads, TheWorkingSpaceChangesWhileAPictureRendersAndSaves) {
  const bool embed = g_bTiffEmbedIccProfile;
  g_bTiffEmbedIccProfile = true;
  const int32_t space = g_nColorSpace;
  controller_.QueueLoadImage(MakeDng("photo.dng"), 0);
  ASSERT_TRUE(RunUntilIdle());
  // The picture in each space, saved while nothing changes.
  testing::LoadedPicture in[2];
  for (int32_t s : {0, 1}) {
    g_nColorSpace = s;
    controller_.NotifyColorSpaceChanged();
    ASSERT_TRUE(Save(s == 0 ? "srgb.tif" : "adobe.tif", in[s]));
  }
  ASSERT_GT(MeanDifference(in[0], in[1]), 1.0);

  std::atomic<bool> stop{false};
  std::thread gui([&] {
    for (int32_t i = 0; !stop; ++i) {
      g_nColorSpace = i % 2;
      controller_.NotifyColorSpaceChanged();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<fs::path> saves;
  for (int i = 0; i < 6; ++i) {
    saves.push_back(folder_.path() / ("during" + std::to_string(i) + ".tif"));
    controller_.QueueSaveImage(saves.back());
  }
  const bool idle = RunUntilIdle();
  stop = true;
  gui.join();
  g_nColorSpace = space;
  g_bTiffEmbedIccProfile = embed;
  ASSERT_TRUE(idle);
  for (const fs::path& save : saves) {
    SCOPED_TRACE(save.filename().string());
    testing::LoadedPicture picture;
    ASSERT_TRUE(picture.Load(save));
    const FIICCPROFILE* embedded = FreeImage_GetICCProfile(picture.bitmap());
    const std::span<const uint8_t> adobe = EmbeddableIccProfile(1);
    const bool tagged = embedded != nullptr && embedded->size > 0;
    const bool adobeTag = tagged && size_t(embedded->size) == adobe.size() &&
                          std::memcmp(embedded->data, adobe.data(), adobe.size()) == 0;
    EXPECT_EQ(MeanDifference(picture, in[adobeTag ? 1 : 0]), 0.0) << (adobeTag ? "Adobe RGB" : "sRGB") << " tag";
  }
  EXPECT_TRUE(Messages().empty());
}

// The side panel reads the colour under the pointer while the render thread
// reads out one pixel after another.
TEST_F(RenderControllerThreads, APickedColorIsReadWhileTheRenderThreadReadsOutAnother) {
  // A display without a window: enough for the read-out, which draws nothing.
  constexpr int32_t kWidth = 80, kHeight = 64;
  engine_->m_displayImage = new DisplayImage();
  engine_->m_displayImage->SetImageSize(kWidth - 16, kHeight - 16);
  engine_->m_displayImage->SetViewportSize(kWidth - 16, kHeight - 16);
  engine_->m_width = kWidth;
  engine_->m_height = kHeight;
  engine_->m_halfImage = new PixelBuffer(kWidth / 2, kHeight / 2);
  {
    PixelBufferLock lock(*engine_->m_halfImage);
    for (int32_t i = 0; i < kWidth / 2 * kHeight / 2 * 3; ++i) lock.pixels()[i] = uint16_t(i * 97);
  }
  g_bPreviewReady = true;

  std::atomic<bool> stop{false};
  std::atomic<int32_t> opaque{0};
  std::thread gui([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int32_t i = 0; opaque < 500 && std::chrono::steady_clock::now() < deadline; ++i) {
      GLMouseState move;
      move.x = 10 + i % 40;
      move.y = 10 + i % 30;
      controller_.OnMouseMove(move);
      const std::array<float, 4> picked = controller_.GetPickedColor();
      if (picked[3] == 1.0f) ++opaque;
    }
    stop = true;
  });
  while (!stop) controller_.ApplyChanges();
  gui.join();
  controller_.ApplyChanges();
  EXPECT_EQ(opaque.load(), 500);
  EXPECT_EQ(controller_.GetPickedColor()[3], 1.0f);
  g_bPreviewReady = false;
  delete engine_->m_halfImage;
  engine_->m_halfImage = nullptr;
  delete engine_->m_displayImage;
  engine_->m_displayImage = nullptr;
}

// The sidecar write a frame makes after an edit, as the render thread's.
void WritePendingSidecar(RenderWindow& engine) {
  if (engine.m_bSidecarDirty.exchange(false) && RenderWindow::UsesSidecars()) engine.WriteSidecar();
}

platform::FileIdentity IdentityAt(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const platform::FileIdentity identity = platform::IdentityOfFile(fd);
  if (fd >= 0) ::close(fd);
  return identity;
}

// A file manager renames the picture shown and its sidecar (IMG_0010.dng to
// IMG_0010_best.dng), renames the picture alone, or moves both into a
// folder of picks, while the picture is edited. An edit made before the
// window has followed writes nothing (no sidecar beside no picture); once it
// follows, that edit and the next are stored beside the picture under its
// new name, with the label another program put into the sidecar. A sidecar
// left behind goes along with its picture, unless another picture of the
// old name (the raw file the DNG was made from) still reads it: it then
// stays as it was, and a copy goes along. A sidecar that is a link to a
// file several pictures share goes along as a link that still leads to
// that file, which stays where it is and takes the edits.
TEST_F(RenderControllerTest, APictureRenamedOrMovedElsewhereTakesItsSidecarAndItsEditsAlong) {
  const struct {
    const char* what;
    const char* renamed;  // relative to the folder
    bool sidecarMoves;
    const char* sharing = nullptr;  // another picture of the old name
    bool linked = false;            // the sidecar a relative link to a shared file
  } cases[] = {
      {"both renamed", "IMG_0010_best.dng", true},
      {"the picture alone renamed", "IMG_0010_best.dng", false},
      {"the picture alone moved into a folder", "picks/IMG_0010.dng", false},
      {"the picture alone renamed, its raw file beside it", "IMG_0010_best.dng", false, "IMG_0010.CR2"},
      {"both moved into a folder", "picks/IMG_0010.dng", true},
      {"the picture alone renamed, its sidecar a link", "IMG_0010_best.dng", false, nullptr, true},
      {"the picture alone moved into a folder, its sidecar a link", "picks/IMG_0010.dng", false, nullptr, true},
      {"the picture alone moved into a folder, its sidecar a link its raw file reads too", "picks/IMG_0010.dng", false,
       "IMG_0010.CR2", true},
  };
  const fs::path shared = folder_.path() / "shared" / "look.xmp";
  int32_t stripIndex = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = MakeDng("IMG_0010.dng");
    const fs::path sidecar = SidecarPathFor(image);
    if (c.sharing) std::ofstream(folder_.path() / c.sharing) << "the raw file";
    testing::WriteSidecarFor(image, "<xmp:Label>Red</xmp:Label>");
    if (c.linked) {
      fs::create_directories(shared.parent_path());
      fs::rename(sidecar, shared);
      fs::create_symlink("shared/look.xmp", sidecar);
    }
    controller_.QueueLoadImage(image, stripIndex++);
    ASSERT_TRUE(RunUntilIdle());
    controller_.SetContrast(0.5f);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    ASSERT_NE(FileBytes(sidecar).find("<qvx:Contrast>0.500000</qvx:Contrast>"), std::string::npos);

    const fs::path renamed = folder_.path() / c.renamed;
    fs::create_directories(renamed.parent_path());
    fs::rename(image, renamed);
    const fs::path renamedSidecar = SidecarPathFor(renamed);
    if (c.sidecarMoves) fs::rename(sidecar, renamedSidecar);
    const std::string left = c.sidecarMoves ? std::string() : FileBytes(sidecar);
    // Edited before the window follows: nothing is written anywhere.
    controller_.SetContrast(0.25f);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    EXPECT_EQ(fs::exists(sidecar), !c.sidecarMoves);
    if (!c.sidecarMoves) {
      EXPECT_EQ(FileBytes(sidecar), left);
    }
    EXPECT_EQ(fs::exists(renamedSidecar), c.sidecarMoves);

    controller_.FollowMovedImage(image, renamed, IdentityAt(renamed));
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    EXPECT_EQ(engine_->m_imageFile, renamed);
    std::string written = FileBytes(renamedSidecar);
    EXPECT_NE(written.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << written;
    EXPECT_NE(written.find("Red"), std::string::npos) << written;
    controller_.SetContrast(0.75f);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    written = FileBytes(renamedSidecar);
    EXPECT_NE(written.find("<qvx:Contrast>0.750000</qvx:Contrast>"), std::string::npos) << written;
    // The old name gets nothing: the sidecar left behind went along, or
    // stays unchanged for the other picture that reads it.
    EXPECT_EQ(fs::exists(fs::symlink_status(sidecar)), c.sharing != nullptr);
    if (c.sharing) {
      EXPECT_EQ(FileBytes(sidecar), left);
    }
    if (c.linked) {
      // The shared file stays, and the link at the new name leads to it;
      // where another picture reads the old link, that stays, and the
      // picture's own copy goes along.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared))) << "the shared file moved";
      EXPECT_EQ(fs::is_symlink(renamedSidecar), c.sharing == nullptr);
      if (!c.sharing) {
        EXPECT_TRUE(fs::equivalent(renamedSidecar, shared)) << fs::read_symlink(renamedSidecar);
      } else {
        EXPECT_TRUE(fs::equivalent(sidecar, shared));
        EXPECT_EQ(FileBytes(shared), left);
      }
    }
    // A reload (another demosaic) reads the picture under its new name.
    controller_.SetDemosaicMethod(3);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(engine_->LastFailure().empty()) << engine_->LastFailure();
    EXPECT_FLOAT_EQ(controller_.GetContrast(), 0.75f);
    for (const fs::path& file : {renamed, renamedSidecar, sidecar}) fs::remove(file);
    if (c.sharing) fs::remove(folder_.path() / c.sharing);
    fs::remove_all(shared.parent_path());
  }
}

// The picture shown deleted by another program while it is edited, and then
// the next picture opened: no sidecar is written for it, neither by the edit
// nor by the opening of the next, which writes the edited picture's sidecar.
TEST_F(RenderControllerTest, NothingIsWrittenForAPictureDeletedElsewhere) {
  const fs::path image = MakeDng("IMG_0011.dng");
  const fs::path sidecar = SidecarPathFor(image);
  controller_.QueueLoadImage(image, 0);
  ASSERT_TRUE(RunUntilIdle());
  fs::remove(image);
  controller_.SetContrast(0.5f);
  ASSERT_TRUE(RunUntilIdle());
  WritePendingSidecar(*engine_);
  EXPECT_FALSE(fs::exists(sidecar));
  controller_.ForgetDeletedImage(image);
  controller_.SetContrast(0.25f);
  ASSERT_TRUE(RunUntilIdle());
  controller_.QueueLoadImage(MakeJpeg("next.jpg"), 1);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

bool NamedUnsaved(const fs::path& image) {
  const std::vector<fs::path> unsaved = PicturesWithUnsavedAdjustments();
  return std::find(unsaved.begin(), unsaved.end(), image) != unsaved.end();
}

// A picture's sidecar is written only beside the file that was loaded, or
// one that holds its photograph. Another program renames the picture shown
// while a second photograph takes its name (a sync tool keeping both
// copies), writes it anew with its raw data moved (a metadata tool's new
// file renamed over it), copies another photograph over it (which keeps
// its number), renames another photograph over it, or deletes it, and the
// picture is edited: the frame's write leaves the name's sidecar alone until
// the window has looked for the picture. The window's answer (the new name,
// the file under the name, the picture gone) or else the picture's last
// write, as the next picture loads, puts the edit where the picture is now:
// beside the renamed file (its sidecar gone along with it), beside the
// metadata tool's file under its name.
// For one that is nowhere, another photograph under its name included, the
// engine says once that its adjustments are no longer saved when the window
// has not, nothing is written beside the other photograph, and the picture
// is named among those whose edits were not stored.
TEST_F(RenderControllerTest, APicturesSidecarIsWrittenOnlyBesideTheFileThatWasLoadedOrHoldsItsPhotograph) {
  const fs::path image = folder_.path() / "b.dng";
  const fs::path renamed = folder_.path() / "b_old.dng";
  const fs::path sidecar = SidecarPathFor(image);
  enum class Change {
    kRenamedAndReplaced,
    kRewrittenByAMetadataTool,
    kAnotherCopiedOver,
    kAnotherRenamedOver,
    kDeleted
  };
  const struct {
    const char* what;
    Change change;
    fs::path written;  // the sidecar that gets the edit; empty: none
  } cases[] = {
      {"renamed, another photograph under its name", Change::kRenamedAndReplaced, SidecarPathFor(renamed)},
      {"written anew by a metadata tool", Change::kRewrittenByAMetadataTool, sidecar},
      {"another photograph copied over it", Change::kAnotherCopiedOver, fs::path()},
      {"another photograph renamed over it", Change::kAnotherRenamedOver, fs::path()},
      {"deleted", Change::kDeleted, fs::path()},
  };
  // The picture's photograph, and another of the same camera, time and
  // size whose data differs in one sample.
  test_support::TestDngOptions photograph;
  photograph.cols = 96;
  photograph.rows = 64;
  photograph.dateTaken = "2024:05:01 10:00:00";
  const std::vector<uint8_t> picture = test_support::MakeTestDng(photograph);
  test_support::RawImage otherScene = test_support::TestScene(photograph.rows, photograph.cols, photograph.bits);
  otherScene.data[otherScene.data.size() * 3 / 4] ^= 1;
  const std::vector<uint8_t> other = test_support::MakeDngOfMosaic(otherScene, photograph);
  ASSERT_EQ(other.size(), picture.size());
  test_support::TestDngOptions relabelled = photograph;
  relabelled.description = "keywords: sea, boat";
  relabelled.dataOffset = 12288;
  const std::vector<uint8_t> rewritten = test_support::MakeTestDng(relabelled);
  const auto write = [](const fs::path& path, const std::vector<uint8_t>& bytes) {
    test_support::WriteBytes(path, bytes);
    fs::resize_file(path, std::max<uintmax_t>(fs::file_size(path), 300000));
  };
  const fs::path aside = folder_.path() / ".b.dng.tmp";
  int32_t stripIndex = 0;
  for (const auto& c : cases) {
    for (const bool windowAnswers : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (windowAnswers ? ", the window answers" : ", the next picture loads"));
      write(image, picture);
      testing::WriteSidecarFor(image, "<xmp:Label>Red</xmp:Label>");
      controller_.QueueLoadImage(image, stripIndex++);
      ASSERT_TRUE(RunUntilIdle());
      controller_.SetContrast(0.5f);
      ASSERT_TRUE(RunUntilIdle());
      WritePendingSidecar(*engine_);
      ASSERT_NE(FileBytes(sidecar).find("<qvx:Contrast>0.500000</qvx:Contrast>"), std::string::npos);
      const size_t messagesBefore = Messages().size();

      switch (c.change) {
        case Change::kRenamedAndReplaced:
          fs::rename(image, renamed);
          write(image, other);
          break;
        case Change::kRewrittenByAMetadataTool:
          write(aside, rewritten);
          fs::rename(aside, image);
          break;
        case Change::kAnotherCopiedOver:
          write(image, other);
          break;
        case Change::kAnotherRenamedOver:
          write(aside, other);
          fs::rename(aside, image);
          break;
        case Change::kDeleted:
          fs::remove(image);
          break;
      }
      const std::string left = FileBytes(sidecar);
      controller_.SetContrast(0.25f);
      ASSERT_TRUE(RunUntilIdle());
      WritePendingSidecar(*engine_);
      EXPECT_TRUE(FileBytes(sidecar) == left) << "written before the picture was looked for";
      EXPECT_TRUE(NamedUnsaved(image)) << "an edit not stored is not named";

      if (windowAnswers) {
        switch (c.change) {
          case Change::kRenamedAndReplaced:
            controller_.FollowMovedImage(image, renamed, IdentityAt(renamed));
            break;
          case Change::kRewrittenByAMetadataTool:
            controller_.ConfirmShownImage(image, IdentityAt(image));
            break;
          case Change::kAnotherCopiedOver:
          case Change::kAnotherRenamedOver:
          case Change::kDeleted:
            controller_.ForgetDeletedImage(image);
            break;
        }
        ASSERT_TRUE(RunUntilIdle());
        WritePendingSidecar(*engine_);
      }
      controller_.QueueLoadImage(MakeJpeg("next.jpg"), stripIndex++);
      ASSERT_TRUE(RunUntilIdle());

      if (!c.written.empty()) {
        const std::string written = FileBytes(c.written);
        EXPECT_NE(written.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << written;
        EXPECT_NE(written.find("Red"), std::string::npos) << written;
        EXPECT_FALSE(NamedUnsaved(image));
      }
      // The picture's sidecar went with it, and none of it stays beside the
      // photograph that took its name; nothing is written beside another
      // photograph.
      if (c.change == Change::kRenamedAndReplaced) {
        EXPECT_FALSE(fs::exists(sidecar)) << "the picture's sidecar was left beside the other photograph";
      } else if (c.written != sidecar) {
        EXPECT_TRUE(FileBytes(sidecar) == left) << "written beside the other photograph";
      }
      std::vector<std::string> said = Messages();
      said.erase(said.begin(), said.begin() + std::ptrdiff_t(messagesBefore));
      // What was seen: another photograph under its name, or nothing there.
      const size_t gone =
          size_t(std::count(said.begin(), said.end(), PictureGoneMessage(image, c.change != Change::kDeleted)));
      // The window says it when it finds the picture gone.
      EXPECT_EQ(gone, c.written.empty() && !windowAnswers ? 1u : 0u);
      EXPECT_EQ(said.size(), gone) << said.front();
      EXPECT_EQ(NamedUnsaved(image), c.written.empty());
      NoteUnsavedAdjustments(image, false);
      for (const fs::path& file : {image, renamed, sidecar, SidecarPathFor(renamed)}) fs::remove(file);
    }
  }
}

// The window finds the picture shown deleted by another program in the same
// moment as an edit of it comes (a turn, a slider): the edit is stored
// nowhere, and the picture is named among those whose edits were not stored.
TEST_F(RenderControllerTest, AnEditComingAsThePictureIsFoundGoneIsNamedAsUnsaved) {
  const struct {
    const char* what;
    std::function<void()> edit;
  } cases[] = {
      {"a slider", [&] { controller_.SetContrast(0.25f); }},
      {"a quarter turn", [&] { controller_.RotateRight90(); }},
  };
  int32_t stripIndex = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = MakeDng("c.dng");
    controller_.QueueLoadImage(image, stripIndex++);
    ASSERT_TRUE(RunUntilIdle());
    fs::remove(image);
    c.edit();
    controller_.ForgetDeletedImage(image);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    EXPECT_FALSE(fs::exists(SidecarPathFor(image)));
    EXPECT_TRUE(NamedUnsaved(image));
    NoteUnsavedAdjustments(image, false);
  }
}

// The picture shown moved away by another program and found gone, then
// edited on: each edit after the loss is stored nowhere and names the
// picture as unsaved. Put back, under its name or another, it is taken up
// again: the edits made meanwhile are stored in the sidecar beside it, with
// the label another program put there, and it is no longer named.
TEST_F(RenderControllerTest, APictureFoundBackHasTheEditsMadeWhileItWasAwayStored) {
  const struct {
    const char* what;
    const char* back;  // where it comes back, in the folder
  } cases[] = {
      {"back under its name", "IMG_0012.dng"},
      {"back under another name", "IMG_0012_best.dng"},
  };
  int32_t stripIndex = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = MakeDng("IMG_0012.dng");
    testing::WriteSidecarFor(image, "<xmp:Label>Red</xmp:Label>");
    controller_.QueueLoadImage(image, stripIndex++);
    ASSERT_TRUE(RunUntilIdle());
    const fs::path away = folder_.path() / "away" / "IMG_0012.dng";
    fs::create_directories(away.parent_path());
    fs::rename(image, away);
    controller_.ForgetDeletedImage(image);
    ASSERT_TRUE(RunUntilIdle());
    NoteUnsavedAdjustments(image, false);
    controller_.SetContrast(0.5f);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    EXPECT_TRUE(NamedUnsaved(image)) << "an edit after the loss was dropped unnamed";
    EXPECT_EQ(FileBytes(SidecarPathFor(image)).find("<qvx:Contrast>0.500000"), std::string::npos);

    const fs::path back = folder_.path() / c.back;
    fs::rename(away, back);
    // As the window hands it over: the file as it is now (a move changes it).
    controller_.FindBackImage(image, back, IdentityAt(back));
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    EXPECT_EQ(engine_->m_imageFile, back);
    const std::string written = FileBytes(SidecarPathFor(back));
    EXPECT_NE(written.find("<qvx:Contrast>0.500000</qvx:Contrast>"), std::string::npos) << written;
    EXPECT_NE(written.find("Red"), std::string::npos) << written;
    EXPECT_FALSE(NamedUnsaved(image));
    EXPECT_FALSE(NamedUnsaved(back));
    if (back != image) {
      EXPECT_FALSE(fs::exists(SidecarPathFor(image))) << "its sidecar stayed under the old name";
    }
    fs::remove_all(folder_.path() / "away");
    for (const fs::path& file : {back, SidecarPathFor(back), SidecarPathFor(image)}) fs::remove(file);
  }
}

// The photographer deletes the picture shown (the Delete key) while an edit
// of it is held (another program renamed it and put another photograph under
// its name, and the window has just followed it, before the engine's next
// frame), or with an edit not stored yet, or as soon as it was chosen, before
// its load read its sidecar: nothing is written for it, neither beside it nor
// beside the other photograph, it is not said gone, and it is not named among
// the pictures whose edits were not stored.
TEST_F(RenderControllerTest, APictureThePhotographerDeletedIsNotNamedAsUnsaved) {
  const fs::path image = folder_.path() / "d.dng";
  const fs::path renamed = folder_.path() / "d_old.dng";
  const fs::path sidecar = SidecarPathFor(image);
  const fs::path trash = folder_.path() / "trash";
  fs::create_directories(trash);
  int32_t stripIndex = 0;
  enum Moment { kHeld, kPending, kBeforeItsLoad };
  for (const Moment moment : {kHeld, kPending, kBeforeItsLoad}) {
    SCOPED_TRACE(moment == kHeld      ? "a held edit, the move not yet taken"
                 : moment == kPending ? "an edit not stored yet"
                                      : "deleted before its load read its sidecar");
    MakeDng("d.dng");
    const size_t said = Messages().size();
    if (moment == kBeforeItsLoad) {
      // Chosen and deleted at once, on a busy machine: the window's forget
      // reaches the engine while the load is on its way to the sidecar,
      // which it then reads (the load reads the file opened before it went
      // to the trash).
      testing::WriteSidecarFor(image, "<qvx:Version>2</qvx:Version><qvx:Contrast>0.3</qvx:Contrast>");
      const std::string left = FileBytes(sidecar);
      testing::SidecarGate gate;
      gate.Set(false);
      controller_.QueueLoadImage(image, stripIndex);
      ASSERT_TRUE(testing::SidecarGate::AwaitReached([&] { controller_.ApplyChanges(); }));
      controller_.ForgetTrashedImage(image, stripIndex++);
      controller_.ApplyChanges();
      fs::rename(image, trash / "d.dng");
      gate.Set(true);
      ASSERT_TRUE(RunUntilIdle());
      controller_.ApplyChanges();
      ASSERT_FLOAT_EQ(controller_.GetContrast(), 0.3f) << "the sidecar was not read";
      controller_.SetContrast(0.25f);
      ASSERT_TRUE(RunUntilIdle());
      WritePendingSidecar(*engine_);
      controller_.QueueLoadImage(MakeJpeg("next.jpg"), stripIndex++);
      ASSERT_TRUE(RunUntilIdle());
      EXPECT_FALSE(NamedUnsaved(image));
      EXPECT_EQ(Messages().size(), said) << Messages().back();
      EXPECT_TRUE(FileBytes(sidecar) == left) << "written for the deleted picture";
      EXPECT_FALSE(fs::exists(trash / "d.xmp"));
      for (const fs::path& file : {trash / "d.dng", sidecar}) fs::remove(file);
      NoteUnsavedAdjustments(image, false);
      continue;
    }
    controller_.QueueLoadImage(image, stripIndex++);
    ASSERT_TRUE(RunUntilIdle());
    controller_.SetContrast(0.5f);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    const std::string left = FileBytes(sidecar);
    fs::path deleted = image;
    if (moment == kHeld) {
      fs::rename(image, renamed);
      MakeDng("d.dng", 80, 48);
      controller_.SetContrast(0.25f);
      ASSERT_TRUE(RunUntilIdle());
      WritePendingSidecar(*engine_);
      ASSERT_TRUE(NamedUnsaved(image));
      // The window follows it and deletes it in one go.
      controller_.FollowMovedImage(image, renamed, IdentityAt(renamed));
      deleted = renamed;
    } else {
      controller_.SetContrast(0.25f);
    }
    fs::remove(deleted);
    controller_.ForgetTrashedImage(deleted, stripIndex - 1);
    ASSERT_TRUE(RunUntilIdle());
    WritePendingSidecar(*engine_);
    controller_.QueueLoadImage(MakeJpeg("next.jpg"), stripIndex++);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(Messages().size(), said) << Messages().back();
    EXPECT_FALSE(NamedUnsaved(image));
    EXPECT_FALSE(NamedUnsaved(renamed));
    EXPECT_FALSE(fs::exists(SidecarPathFor(renamed)));
    EXPECT_TRUE(FileBytes(sidecar) == left) << "written for the deleted picture";
    for (const fs::path& file : {image, renamed, sidecar, SidecarPathFor(renamed)}) fs::remove(file);
    NoteUnsavedAdjustments(image, false);
    NoteUnsavedAdjustments(renamed, false);
  }
}

// The window closes while a frame is being drawn, right after the
// photographer moved a slider, or deleted the picture shown (its file went to
// the trash as the frame's write looked for it): the last frame takes them.
// The edit is stored; the deleted picture is neither said gone nor named
// among the pictures whose edits were not stored.
TEST_F(RenderControllerTest, TheLastFrameTakesWhatTheWindowGaveWhileTheFrameBeforeWasDrawn) {
  const fs::path image = MakeDng("c.dng");
  const fs::path sidecar = SidecarPathFor(image);
  controller_.QueueLoadImage(image, 0);
  ASSERT_TRUE(RunUntilIdle());
  controller_.SetContrast(0.5f);
  ASSERT_TRUE(RunUntilIdle());
  WritePendingSidecar(*engine_);

  controller_.SetContrast(0.25f);
  controller_.WriteLastEdits();
  const std::string stored = FileBytes(sidecar);
  EXPECT_NE(stored.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << stored;
  EXPECT_FALSE(NamedUnsaved(image));

  controller_.SetContrast(0.4f);
  controller_.ApplyChanges();
  // Into a hidden folder, as the trash is, where no follow looks.
  const fs::path trash = folder_.path() / ".Trash" / "files";
  fs::create_directories(trash);
  fs::rename(image, trash / "c.dng");
  WritePendingSidecar(*engine_);
  ASSERT_TRUE(NamedUnsaved(image)) << "the frame's write was not held";
  const size_t said = Messages().size();
  controller_.ForgetTrashedImage(image, 0);
  controller_.WriteLastEdits();
  EXPECT_EQ(Messages().size(), said) << Messages().back();
  EXPECT_FALSE(NamedUnsaved(image));
  EXPECT_TRUE(FileBytes(sidecar) == stored) << "written for the deleted picture";
  NoteUnsavedAdjustments(image, false);
}

// Save into the output folder asks for the folder: it is made only when the
// save writes. A save of a picture that did not load is refused and leaves no
// empty folder behind; one of a picture that loaded makes the folder.
TEST_F(RenderControllerTest, TheOutputFolderIsMadeOnlyForASaveThatWrites) {
  const fs::path notRaw = folder_.path() / "letter.dng";
  test_support::WriteBytes(notRaw, std::vector<uint8_t>(400000, 'x'));
  const fs::path converted = folder_.path() / "Converted";
  controller_.QueueLoadImage(notRaw, 0);
  controller_.QueueSaveImage(converted / "letter.jpg", true);
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), kSaveWithoutImageMessage);
  EXPECT_FALSE(fs::exists(converted));

  controller_.QueueLoadImage(MakeDng("photo.dng"), 1);
  controller_.QueueSaveImage(converted / "photo.jpg", true);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(fs::is_regular_file(converted / "photo.jpg"));
  // A folder that cannot be made is told, with the reason and the folder.
  controller_.QueueSaveImage(folder_.path() / "photo.dng" / "Converted" / "photo.jpg", true);
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_FALSE(Messages().empty());
  EXPECT_NE(Messages().back().find("The output folder cannot be created: Not a directory: " +
                                   (folder_.path() / "photo.dng" / "Converted").string()),
            std::string::npos)
      << Messages().back();
}

// A photographer whose edit could not be stored (the sidecar is a link into
// a folder that is not there) saves onto a card that refuses the saves, and
// closes the window. Every save not made is told in its box, with why and
// what; until the window has shown that box (it does not while it closes)
// the close names the save, as it names a save it stopped waiting for. A
// save made is named nowhere.
TEST_F(RenderControllerTest, EverySaveNotMadeIsToldOrNamedAtTheClose) {
  const fs::path image = MakeDng("photo.dng");
  fs::create_symlink(folder_.path() / "missing" / "photo.xmp", SidecarPathFor(image));
  controller_.QueueLoadImage(image, 0);
  ASSERT_TRUE(RunUntilIdle());
  controller_.SetContrast(0.5f);
  ASSERT_TRUE(RunUntilIdle());
  WritePendingSidecar(*engine_);
  ASSERT_FALSE(Messages().empty());
  ASSERT_EQ(Messages().back().rfind("Failed to save adjustments.", 0), 0u) << Messages().back();
  NoteUnsavedAdjustments(image, false);

  const struct {
    const char* what;
    fs::path file;
    bool makeFolder;
    std::string told;  // the box's message; empty for a save made
  } saves[] = {
      {"into an output folder that cannot be made", folder_.path() / "missing" / "Converted" / "photo.jpg", true,
       ExportFailureMessage("The output folder cannot be created: No such file or directory: " +
                            (folder_.path() / "missing" / "Converted").string())},
      {"into a folder that is a file", image / "photo.jpg", false,
       ExportFailureMessage("Not a directory: " + (image / "photo.jpg").string())},
      {"into a folder that takes it", folder_.path() / "photo.jpg", false, ""},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.what);
    const size_t said = Messages().size();
    controller_.QueueSaveImage(save.file, save.makeFolder);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_FALSE(controller_.SaveOutstanding());
    if (save.told.empty()) {
      EXPECT_TRUE(fs::is_regular_file(save.file));
      EXPECT_EQ(Messages().size(), said) << Messages().back();
      EXPECT_EQ(controller_.SavesNotMadeMessage(), "");
      continue;
    }
    EXPECT_FALSE(fs::exists(save.file));
    ASSERT_EQ(Messages().size(), said + 1);
    EXPECT_EQ(Messages().back(), save.told);
    // Not shown: the window was closing.
    const std::string named = controller_.SavesNotMadeMessage();
    EXPECT_NE(named.find(save.told), std::string::npos) << named;
    EXPECT_NE(named.find(save.file.filename().string()), std::string::npos) << named;
    // Shown: told once is enough.
    controller_.SaveFailureShown(save.told);
    EXPECT_EQ(controller_.SavesNotMadeMessage(), "");
  }

  // A save of a picture that did not load names no file in its box: the
  // close names the file.
  const fs::path letter = folder_.path() / "letter.dng";
  test_support::WriteBytes(letter, std::vector<uint8_t>(400000, 'x'));
  controller_.QueueLoadImage(letter, 1);
  controller_.QueueSaveImage(folder_.path() / "letter.jpg");
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(Messages().back(), kSaveWithoutImageMessage);
  EXPECT_EQ(controller_.SavesNotMadeMessage(),
            std::string(kSaveWithoutImageMessage) + "\n" + (folder_.path() / "letter.jpg").string());
  controller_.SaveFailureShown(kSaveWithoutImageMessage);

  // The close stopped waiting before the save ran (a terminate signal): it
  // names it. Once it has run, it is named no longer.
  controller_.QueueLoadImage(image, 2);
  ASSERT_TRUE(RunUntilIdle());
  const fs::path late = folder_.path() / "late.jpg";
  controller_.QueueSaveImage(late);
  EXPECT_TRUE(controller_.SaveOutstanding());
  EXPECT_EQ(controller_.SavesNotMadeMessage(),
            ExportFailureMessage("The program closed before it was written") + "\n" + late.string());
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(fs::is_regular_file(late));
  EXPECT_EQ(controller_.SavesNotMadeMessage(), "");
}

}  // namespace
}  // namespace halvex
