// The engine through its own objects: LoadImage on this thread (the render
// thread's part), the pipeline on the load thread.
#include "rawconverterlib/engine/render_window.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"
#include "platform/regular_file.h"
#include "rawconverterlib/camera/calibration_cache.h"
#include "rawconverterlib/engine/image_blocks.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/noise_reduction.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "support/arithmetic_jpegs.h"
#include "support/engine_files.h"
#include "support/engine_gate.h"
#include "support/file_faults.h"
#include "support/jpeg_streams.h"
#include "support/message_log.h"

namespace halvex {

// The application's closing flag (the application's state header needs the
// toolkit, which this program does not build with).
extern std::atomic<bool> g_bApplicationClosing;
namespace {

namespace fs = std::filesystem;
using test_support::MakeTestDng;
using test_support::TestDngOptions;
using test_support::WriteBytes;

// Files that cannot be opened say why.
const std::string kMissingFileMessage = std::string(kOpenFailedMessage) + "\nNo such file or directory.";
const std::string kFifoMessage = std::string(kOpenFailedMessage) + "\nIt is a named pipe (FIFO), not a file.";

// Collects the messages the engine shows, from whatever thread.
struct Outcome {
  bool ok = false;
  std::string failure;
  int32_t width = 0, height = 0;
  bool stagesInOrder = true;
  bool sawPreview = false;
  bool readFull = false;
  uint64_t checksum = 0;
};

// Waits for the last request's run, checking at every look that no stage
// flag stands raised before the ones it follows.
Outcome Wait(RenderWindow& engine) {
  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (engine.FinishedGeneration() != engine.RequestedGeneration()) {
    const bool full = g_bFullVersionReady, newData = g_bNewImageData, size = g_bImageSizeReady,
               preview = g_bPreviewReady;
    if (full && !(newData && preview)) out.stagesInOrder = false;
    if (newData && !preview) out.stagesInOrder = false;
    if (size && !preview) out.stagesInOrder = false;
    // As the render thread does: the preview once published, the full-size
    // image once finished, each under its buffer's lock.
    if (newData && !out.sawPreview && engine.m_halfImage) {
      PixelBufferLock lock(*engine.m_halfImage);
      out.checksum += lock.pixels()[0];
    }
    if (full && !out.readFull && engine.m_fullImage) {
      PixelBufferLock lock(*engine.m_fullImage);
      out.checksum += lock.pixels()[0];
      out.readFull = true;
    }
    out.sawPreview = out.sawPreview || newData;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the load did not end";
      return out;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // A small file can finish before the first look.
  out.sawPreview = out.sawPreview || g_bNewImageData;
  out.failure = engine.LastFailure();
  out.ok = out.failure.empty() && g_bFullVersionReady && g_bNewImageData && g_bPreviewReady;
  engine.GetImageSize(out.width, out.height);
  return out;
}

Outcome Load(RenderWindow& engine, const fs::path& file) {
  engine.LoadImage(file, 0);
  return Wait(engine);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvex-engine-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    demosaicBefore_ = g_demosaicMethod;
    g_demosaicMethod = 3;
    engine_ = CreateRenderWindow();
  }
  void TearDown() override {
    DestroyRenderWindow(engine_);
    fs::remove_all(dir_);
    // The preference is the process's: the next test starts from its own.
    g_demosaicMethod = demosaicBefore_;
  }
  fs::path Dng(const std::string& name, const TestDngOptions& options) {
    const fs::path path = dir_ / name;
    WriteBytes(path, MakeTestDng(options));
    return path;
  }
  fs::path dir_;
  RenderWindow* engine_ = nullptr;
  testing::MessageLog messages_{true};
  int32_t demosaicBefore_ = 0;
};

fs::path Samples() { return fs::path(HALVEX_SAMPLES_DIR); }

TEST_F(EngineTest, SampleRawFilesLoadToPreviewAndFullSize) {
  std::vector<fs::path> files;
  for (const char* folder : {"dng", "digicam_corpus"}) {
    if (!fs::exists(Samples() / folder)) continue;
    for (const auto& entry : fs::directory_iterator(Samples() / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".dng" || ext == ".CRW") files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no sample folder at " << Samples();
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const Outcome o = Load(*engine_, file);
    EXPECT_TRUE(o.ok) << file << ": " << o.failure;
    EXPECT_TRUE(o.stagesInOrder) << file;
    EXPECT_GT(o.width, 64) << file;
    EXPECT_GT(o.height, 64) << file;
    ASSERT_TRUE(engine_->m_fullImage) << file;
    ASSERT_NE(engine_->m_halfImage, nullptr);
    EXPECT_EQ(engine_->m_halfImage->visibleWidth, o.width / 2);
    EXPECT_EQ(engine_->m_fullImage->visibleWidth, o.width);
    EXPECT_NE(engine_->m_finalImage, nullptr);
    // A real picture: the full-size image is neither black nor flat.
    PixelBufferLock lock(*engine_->m_fullImage);
    const int stride = engine_->m_fullImage->rowStride / 2;
    uint16_t lo = 65535, hi = 0;
    for (int y = 8; y < o.height - 8; y += 7)
      for (int x = 8; x < o.width - 8; x += 5) {
        const uint16_t g = lock.pixels()[int64_t(y) * stride + x * 3 + 1];
        lo = std::min(lo, g);
        hi = std::max(hi, g);
      }
    EXPECT_GT(hi - lo, 1000) << file;
  }
  EXPECT_TRUE(messages_.Take().empty());
}

TEST_F(EngineTest, EveryDemosaicMethodFillsTheFullSizeImage) {
  TestDngOptions options;
  const fs::path file = Dng("methods.dng", options);
  for (int method = 0; method <= 5; ++method) {
    g_demosaicMethod = method;
    const Outcome o = Load(*engine_, file);
    ASSERT_TRUE(o.ok) << method << ": " << o.failure;
    EXPECT_EQ(o.width, 400);
    EXPECT_EQ(o.height, 400);
    // Away from the edges every pixel has all three colours of the scene.
    PixelBufferLock lock(*engine_->m_fullImage);
    const int stride = engine_->m_fullImage->rowStride / 2;
    const uint16_t* p = lock.pixels() + 200 * stride + 200 * 3;
    EXPECT_GT(p[0], 0) << method;
    EXPECT_GT(p[1], 0) << method;
    EXPECT_GT(p[2], 0) << method;
  }
}

TEST_F(EngineTest, ImageLibraryFilesLoadWithoutTheDecoder) {
  FreeImage_Initialise(FALSE);
  const int w = 120, h = 90;
  // 8-bit: a red-to-green ramp saved as PNG and as JPEG.
  FIBITMAP* rgb = FreeImage_Allocate(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* line = FreeImage_GetScanLine(rgb, y);
    for (int x = 0; x < w; ++x) {
      line[x * 3 + FI_RGBA_RED] = uint8_t(x * 2);
      line[x * 3 + FI_RGBA_GREEN] = 128;
      line[x * 3 + FI_RGBA_BLUE] = uint8_t(y);
    }
  }
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgb, (dir_ / "ramp.PNG").c_str(), 0));
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, rgb, (dir_ / "ramp.jpg").c_str(), JPEG_QUALITYSUPERB));
  FreeImage_Unload(rgb);
  // Float: a ramp saved as EXR and as Radiance HDR.
  FIBITMAP* floats = FreeImage_AllocateT(FIT_RGBF, w, h);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats, y));
    for (int x = 0; x < w; ++x) line[x] = FIRGBF{float(x) / 10.0f, 1.0f, 0.5f};
  }
  ASSERT_TRUE(FreeImage_Save(FIF_EXR, floats, (dir_ / "ramp.exr").c_str(), 0));
  ASSERT_TRUE(FreeImage_Save(FIF_HDR, floats, (dir_ / "ramp.hdr").c_str(), 0));
  FreeImage_Unload(floats);

  for (const char* name : {"ramp.PNG", "ramp.jpg"}) {
    const Outcome o = Load(*engine_, dir_ / name);
    ASSERT_TRUE(o.ok) << name << ": " << o.failure;
    EXPECT_EQ(o.width, w);
    EXPECT_EQ(o.height, h);
    EXPECT_FALSE(engine_->m_isRawImage);
    EXPECT_EQ(g_imageBorder.load(), 0);
    // Top row of the output is the bitmap's last row; samples are linear.
    const uint16_t* row0 = engine_->m_finalImage;
    EXPECT_NEAR(row0[1], 65535.0 * std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 300) << name;
    EXPECT_GT(row0[(w - 1) * 3], row0[3]) << name;
    EXPECT_NEAR(engine_->m_finalImage[((h - 1) * w) * 3 + 2], 0, 300) << name;
  }
  for (const char* name : {"ramp.exr", "ramp.hdr"}) {
    const Outcome o = Load(*engine_, dir_ / name);
    ASSERT_TRUE(o.ok) << name << ": " << o.failure;
    EXPECT_EQ(o.width, w);
    EXPECT_EQ(o.height, h);
    EXPECT_FALSE(engine_->m_isRawImage);
    // The largest sample becomes 65535; the final image holds the picture.
    ASSERT_NE(engine_->m_finalImage, nullptr);
    EXPECT_NEAR(engine_->m_finalImage[(w - 1) * 3], 65535, 700) << name;
    EXPECT_NEAR(engine_->m_finalImage[1], 65535.0 / 11.9, 100) << name;
    EXPECT_NEAR(g_measuredWhitePoint.load(), 119000, 2000) << name;
  }
  EXPECT_TRUE(messages_.Take().empty());
}

// A .jpg opened directly that is hostile (a progressive stream declaring
// 65,500 x 4,090 pixels with about 500 scans in 180 KB once held the load
// for half a minute and 2.7 GB), that declares a picture its data cannot
// hold, or that is cut short, is refused at once with the corrupt-file
// message and shows nothing; the next picture loads. A progressive and a
// grey photograph still load.
TEST_F(EngineTest, AHostileOrDamagedJpegOpenedDirectlyIsRefusedAndTheNextLoads) {
  const fs::path good = Dng("good.dng", TestDngOptions{});
  test_support::ZeroJpegOptions huge;
  huge.width = 8000;
  huge.height = 6000;
  huge.scan_bytes = 4000;
  std::vector<uint8_t> photo(300000);
  {
    FreeImage_Initialise(FALSE);
    FIBITMAP* rgb = FreeImage_Allocate(400, 300, 24);
    for (unsigned y = 0; y < 300; ++y)
      for (unsigned x = 0; x < 400; ++x) FreeImage_GetScanLine(rgb, int(y))[x * 3 + 1] = uint8_t(x ^ y);
    FIMEMORY* memory = FreeImage_OpenMemory();
    ASSERT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, rgb, memory, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    photo.assign(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(rgb);
  }
  WriteBytes(dir_ / "progressive.jpg", photo);
  WriteBytes(dir_ / "grey.jpg", test_support::ZeroJpeg({}));
  WriteBytes(dir_ / "hostile.jpg", test_support::HostilePreviewJpeg());
  WriteBytes(dir_ / "huge.jpg", test_support::ZeroJpeg(huge));
  WriteBytes(dir_ / "cut.jpg", std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() / 2)));
  for (const char* name : {"hostile.jpg", "huge.jpg", "cut.jpg"}) {
    const Outcome o = Load(*engine_, dir_ / name);
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.failure, kCorruptFileMessage) << name;
    EXPECT_EQ(o.width, 0) << name;
    EXPECT_FALSE(engine_->m_hasImage) << name;
    const auto shown = messages_.Take();
    ASSERT_EQ(shown.size(), 1u) << name;
    EXPECT_EQ(shown[0].find(std::string("ERROR: ") + kCorruptFileMessage), 0u) << shown[0];
    const Outcome next = Load(*engine_, good);
    EXPECT_TRUE(next.ok) << next.failure;
  }
  for (const auto& [name, width] : {std::pair<const char*, int>{"progressive.jpg", 400}, {"grey.jpg", 64}}) {
    const Outcome o = Load(*engine_, dir_ / name);
    EXPECT_TRUE(o.ok) << name << ": " << o.failure;
    EXPECT_EQ(o.width, width) << name;
  }
  EXPECT_TRUE(messages_.Take().empty());
}

// An arithmetic-coded .jpg opened directly is held to the same bounds: a
// flat grey picture of 4096 x 4096 pixels coded in a few bytes (one of
// 16384 x 16384 in 114 bytes once loaded, 2.7 GB in 15 s) is refused as far
// too short for its size, and a photograph cut in half and closed by an end
// marker (which the decoder filled from zeros without a warning: it was
// shown garbled, as read) as corrupt; the next picture loads. The
// photograph whole loads.
TEST_F(EngineTest, AnArithmeticCodedJpegOpenedDirectlyIsHeldToTheSameBounds) {
  const fs::path good = Dng("good.dng", TestDngOptions{});
  test_support::ArithmeticJpegOptions flat;
  flat.width = flat.height = 4096;
  flat.components = 1;
  flat.flat = true;
  const std::vector<uint8_t> photo = test_support::ArithmeticJpeg({});
  ASSERT_FALSE(photo.empty()) << "the library encodes no arithmetic coding";
  WriteBytes(dir_ / "photo.jpg", photo);
  WriteBytes(dir_ / "huge.jpg", test_support::ArithmeticJpeg(flat));
  WriteBytes(dir_ / "cut.jpg", test_support::CutAndClosed(photo, photo.size() / 2));
  for (const auto& [name, message] :
       {std::pair<const char*, const char*>{"huge.jpg", kJpegDataTooShortMessage}, {"cut.jpg", kCorruptFileMessage}}) {
    const Outcome o = Load(*engine_, dir_ / name);
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.failure, message) << name;
    EXPECT_EQ(o.width, 0) << name;
    EXPECT_FALSE(engine_->m_hasImage) << name;
    const auto shown = messages_.Take();
    ASSERT_EQ(shown.size(), 1u) << name;
    EXPECT_EQ(shown[0].find(std::string("ERROR: ") + message), 0u) << shown[0];
    const Outcome next = Load(*engine_, good);
    EXPECT_TRUE(next.ok) << next.failure;
  }
  const Outcome whole = Load(*engine_, dir_ / "photo.jpg");
  EXPECT_TRUE(whole.ok) << whole.failure;
  EXPECT_EQ(whole.width, 320);
  EXPECT_EQ(whole.height, 240);
  EXPECT_TRUE(messages_.Take().empty());
}

TEST_F(EngineTest, AllBlackFloatImageIsBlack) {
  FreeImage_Initialise(FALSE);
  FIBITMAP* floats = FreeImage_AllocateT(FIT_RGBF, 16, 16);
  for (int y = 0; y < 16; ++y) {
    auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats, y));
    for (int x = 0; x < 16; ++x) line[x] = FIRGBF{0, 0, 0};
  }
  ASSERT_TRUE(FreeImage_Save(FIF_EXR, floats, (dir_ / "black.exr").c_str(), 0));
  FreeImage_Unload(floats);
  const Outcome o = Load(*engine_, dir_ / "black.exr");
  ASSERT_TRUE(o.ok) << o.failure;
  for (int i = 0; i < 16 * 16 * 3; ++i) ASSERT_EQ(engine_->m_finalImage[i], 0);
}

// An HDR or EXR picture has no border, opened first in a fresh engine or
// after a raw file: its whole size is shown and saved, its edges with it
// (the raw file's border of 8 pixels once stayed, and cut 8 pixels away on
// every side).
TEST_F(EngineTest, AFloatPictureHasNoBorderWhateverWasOpenedBefore) {
  FreeImage_Initialise(FALSE);
  const int w = 64, h = 48;
  FIBITMAP* floats = FreeImage_AllocateT(FIT_RGBF, w, h);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats, y));
    for (int x = 0; x < w; ++x) line[x] = FIRGBF{float(x + 1), float(h - y), 1.0f};
  }
  ASSERT_TRUE(FreeImage_Save(FIF_HDR, floats, (dir_ / "ramp.hdr").c_str(), 0));
  ASSERT_TRUE(FreeImage_Save(FIF_EXR, floats, (dir_ / "ramp.exr").c_str(), 0));
  FreeImage_Unload(floats);
  const fs::path raw = Dng("scene.dng", TestDngOptions{});
  for (const char* name : {"ramp.hdr", "ramp.exr"}) {
    for (const bool afterRaw : {false, true}) {
      SCOPED_TRACE(std::string(name) + (afterRaw ? " after a raw file" : " first"));
      DestroyRenderWindow(engine_);
      engine_ = CreateRenderWindow();
      if (afterRaw) {
        ASSERT_TRUE(Load(*engine_, raw).ok);
      }
      const Outcome o = Load(*engine_, dir_ / name);
      ASSERT_TRUE(o.ok) << o.failure;
      EXPECT_EQ(o.width, w);
      EXPECT_EQ(o.height, h);
      EXPECT_EQ(g_imageBorder.load(), 0);
      // Red counts the columns from the left, green the rows from the top:
      // the largest sample (64, the right edge) is 65535.
      const uint16_t* image = engine_->m_finalImage;
      ASSERT_NE(image, nullptr);
      for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        const uint16_t* p = image + (int64_t(y) * w + x) * 3;
        EXPECT_NEAR(p[0], 65535.0 * (x + 1) / w, 60) << x << ", " << y;
        EXPECT_NEAR(p[1], 65535.0 * (y + 1) / w, 60) << x << ", " << y;
      }
    }
  }
  EXPECT_TRUE(messages_.Take().empty());
}

// A PNG opened after a float picture keeps none of its measured white point
// (the diagnostics' "rm" would otherwise show the float picture's).
TEST_F(EngineTest, AnEightBitPictureKeepsNoWhitePointOfThePictureBefore) {
  FreeImage_Initialise(FALSE);
  FIBITMAP* floats = FreeImage_AllocateT(FIT_RGBF, 32, 24);
  for (int y = 0; y < 24; ++y) {
    auto* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats, y));
    for (int x = 0; x < 32; ++x) line[x] = FIRGBF{4.0f, 2.0f, 1.0f};
  }
  ASSERT_TRUE(FreeImage_Save(FIF_HDR, floats, (dir_ / "bright.hdr").c_str(), 0));
  FreeImage_Unload(floats);
  FIBITMAP* eight = FreeImage_Allocate(32, 24, 24);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, eight, (dir_ / "plain.png").c_str(), 0));
  FreeImage_Unload(eight);
  ASSERT_TRUE(Load(*engine_, dir_ / "bright.hdr").ok);
  ASSERT_NE(g_measuredWhitePoint.load(), 0);
  ASSERT_TRUE(Load(*engine_, dir_ / "plain.png").ok);
  EXPECT_EQ(g_measuredWhitePoint.load(), 0);
  EXPECT_TRUE(messages_.Take().empty());
}

// The picture shown is deleted while its load still waits behind the next
// request: the load thread reaches the missing file only after the request
// was superseded, and must not put up a message for it.
TEST_F(EngineTest, ALoadSupersededByANewerRequestFailsWithoutAMessage) {
  engine_->m_imageFile = dir_ / "deleted.dng";
  engine_->m_bLoadSuperseded = true;
  engine_->LoadAndProcess();
  engine_->m_bLoadSuperseded = false;
  const std::string failure = std::string(kOpenFailedMessage) + "\nNo such file or directory.";
  EXPECT_EQ(engine_->LastFailure(), failure);
  EXPECT_TRUE(messages_.Take().empty());
  // Not superseded, the same failure is told.
  engine_->LoadAndProcess();
  const auto shown = messages_.Take();
  ASSERT_EQ(shown.size(), 1u);
  // The message names the file: the window's title may have moved on.
  EXPECT_EQ(shown[0], "ERROR: " + failure + "\n\n" + (dir_ / "deleted.dng").string());
}

// The window opens the chosen picture's file at once and the load reads
// that handle: a picture deleted, renamed or replaced by another program
// before its load runs loads as it was chosen, without a message. When the
// window has chosen the next picture meanwhile (the Delete key opens the
// next one), the earlier load ends without a message and the next loads;
// unless the earlier picture was adjusted while it waited: its load still
// runs, for its sidecar, on the photograph the window opened for it.
TEST_F(EngineTest, APictureGoneBeforeItsLoadRunsLoadsFromTheFileTheWindowOpened) {
  FreeImage_Initialise(FALSE);
  TestDngOptions chosen, other;
  chosen.cols = 420;
  auto make_chosen = [&](bool raw) {
    if (raw) return Dng("chosen.dng", chosen);
    const fs::path jpeg = dir_ / "chosen.jpg";
    FIBITMAP* bitmap = FreeImage_Allocate(120, 90, 24);
    EXPECT_TRUE(FreeImage_Save(FIF_JPEG, bitmap, jpeg.c_str(), 0));
    FreeImage_Unload(bitmap);
    return jpeg;
  };
  // The window's hand-over, and none left for the tests after this one.
  auto choose = [](const fs::path& file) { HandOverOpeningImageFile(platform::OpenRegularFileStream(file), file); };
  struct HandOverReset {
    ~HandOverReset() { HandOverOpeningImageFile(nullptr, {}); }
  } reset;
  enum class Then { kDeleted, kRenamed, kReplaced, kDeletedAndNextChosen, kAdjustedReplacedAndNextChosen };
  struct Case {
    const char* what;
    bool raw;
    Then then;
  } cases[] = {{"raw deleted", true, Then::kDeleted},
               {"raw renamed", true, Then::kRenamed},
               {"raw replaced", true, Then::kReplaced},
               {"JPEG deleted", false, Then::kDeleted},
               {"raw deleted, next chosen", true, Then::kDeletedAndNextChosen},
               {"raw adjusted while it waited, replaced, next chosen", true, Then::kAdjustedReplacedAndNextChosen}};
  const fs::path next = Dng("next.dng", other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = make_chosen(c.raw);
    choose(file);
    switch (c.then) {
      case Then::kDeleted:
        fs::remove(file);
        break;
      case Then::kRenamed:
        fs::rename(file, dir_ / "renamed.dng");
        break;
      case Then::kReplaced:
        // As a sync tool does: another picture written beside it and renamed over it.
        WriteBytes(dir_ / "replacement.tmp", MakeTestDng(other));
        fs::rename(dir_ / "replacement.tmp", file);
        break;
      case Then::kDeletedAndNextChosen:
        fs::remove(file);
        choose(next);
        break;
      case Then::kAdjustedReplacedAndNextChosen:
        WriteBytes(dir_ / "replacement.tmp", MakeTestDng(other));
        fs::rename(dir_ / "replacement.tmp", file);
        choose(next);
        break;
    }
    const bool adjusted = c.then == Then::kAdjustedReplacedAndNextChosen;
    engine_->LoadImage(file, 0, adjusted);
    const Outcome o = Wait(*engine_);
    EXPECT_TRUE(messages_.Take().empty());
    EXPECT_TRUE(o.failure.empty()) << o.failure;
    if (c.then == Then::kDeletedAndNextChosen) {
      EXPECT_FALSE(o.ok);
      EXPECT_FALSE(engine_->m_fullImage);
      const Outcome n = Load(*engine_, next);
      EXPECT_TRUE(n.ok) << n.failure;
      EXPECT_EQ(n.width, 400);
    } else {
      EXPECT_TRUE(o.ok);
      EXPECT_EQ(o.width, c.raw ? 420 : 120);
    }
    EXPECT_TRUE(messages_.Take().empty());
  }
}

TEST_F(EngineTest, FailuresEndInTheirMessagesAndTheNextFileLoads) {
  TestDngOptions good;
  good.cols = 420;
  const fs::path goodFile = Dng("good.dng", good);

  // A text file with a raw extension, large enough to be read.
  const fs::path notRaw = dir_ / "letter.dng";
  WriteBytes(notRaw, std::vector<uint8_t>(400000, 'x'));
  // A real DNG one byte under the smallest raw file.
  std::vector<uint8_t> small = MakeTestDng(good);
  small.resize(kMinimumRawFileBytes - 1);
  const fs::path tooSmall = dir_ / "small.dng";
  WriteBytes(tooSmall, small);
  // A camera of a checked maker that the supported-camera table does not list.
  TestDngOptions unknown;
  unknown.make = "Pentax";
  unknown.model = "Imaginary 9000";
  const fs::path unsupported = Dng("unsupported.dng", unknown);
  // A sensor with the X-Trans colour layout, which the engine does not demosaic.
  TestDngOptions xtrans;
  xtrans.xtrans = true;
  const fs::path xtransFile = Dng("xtrans.dng", xtrans);
  // A broken image-library file: a PNG's signature before bytes that are
  // none of its chunks; and a file that is no PNG at all under its name.
  const fs::path brokenPng = dir_ / "broken.png", notPng = dir_ / "text.png";
  std::vector<uint8_t> broken(1000, 0x55);
  const uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::copy(std::begin(pngSignature), std::end(pngSignature), broken.begin());
  WriteBytes(brokenPng, broken);
  WriteBytes(notPng, std::vector<uint8_t>(1000, 0x55));
  // A JPEG's start in a file larger than any photograph (sparse: it takes no
  // disk), refused before a byte of it is read.
  const fs::path hugeJpeg = dir_ / "huge.jpg";
  WriteBytes(hugeJpeg, {0xFF, 0xD8, 0xFF, 0xE0});
  fs::resize_file(hugeJpeg, (uintmax_t(1) << 30) + 1);
  // An empty file, a file of zeros and a JPEG named as raw files, large and small.
  const fs::path empty = dir_ / "empty.nef", zeros = dir_ / "zeros.dng";
  WriteBytes(empty, {});
  WriteBytes(zeros, std::vector<uint8_t>(400000, 0));
  std::vector<uint8_t> jpeg(400000, 0x20);
  const uint8_t jpegHead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  std::copy(std::begin(jpegHead), std::end(jpegHead), jpeg.begin());
  const fs::path jpegCrw = dir_ / "picture.CRW", smallJpegCrw = dir_ / "small.CRW";
  WriteBytes(jpegCrw, jpeg);
  jpeg.resize(20000);
  WriteBytes(smallJpegCrw, jpeg);
  // A raw image whose data is in a coding no loader reads (as GoPro's VC-5).
  TestDngOptions vc5;
  vc5.compression = 9;
  const fs::path vc5File = Dng("vc5.dng", vc5);
  // A colour filter that repeats over 4 x 2 pixels, which the engine's
  // demosaic does not process: in plain rows and in lossless tiles.
  TestDngOptions fourByTwo;
  fourByTwo.cfaDimensions = {4, 2};
  fourByTwo.cfaPattern = {0, 1, 1, 2, 1, 0, 2, 1};
  const fs::path fourByTwoFile = Dng("cfa-4x2.dng", fourByTwo);
  fourByTwo.lossless = true;
  fourByTwo.cols = 1024;  // the tiles of a smaller picture take less than a raw file
  fourByTwo.rows = 768;
  const fs::path fourByTwoTiles = Dng("cfa-4x2-tiles.dng", fourByTwo);

  struct Case {
    fs::path file;
    const char* message;
  };
  std::vector<Case> cases = {{notRaw, kNotRawMessage},
                             {zeros, kNotRawMessage},
                             {jpegCrw, kNotRawMessage},
                             {smallJpegCrw, kNotRawMessage},
                             {empty, kEmptyFileMessage},
                             {tooSmall, kTooSmallMessage},
                             {vc5File, kUnsupportedFormatMessage},
                             {unsupported, kUnsupportedCameraMessage},
                             {xtransFile, kXTransMessage},
                             {fourByTwoFile, kColorFilterLayoutMessage},
                             {fourByTwoTiles, kColorFilterLayoutMessage},
                             {brokenPng, kCorruptFileMessage},
                             {notPng, kNotPngMessage},
                             {hugeJpeg, kImageTooLargeMessage},
                             {dir_ / "missing.nef", kMissingFileMessage.c_str()}};
  // Camera originals: an intact GoPro GPR (VC-5 data) and a Kodak DC120 in
  // its JPEG mode are raw formats not decoded; a complete Kodak DC50 file is
  // a raw image, below the size the program opens.
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR) / "digicam_corpus";
  for (const auto& [name, message] : {std::pair{"GoPro_HERO7_Black_GOPR8508.GPR", kUnsupportedFormatMessage},
                                      std::pair{"Kodak_DC120_P003913_good.KDC", kUnsupportedFormatMessage},
                                      std::pair{"Kodak_DC50_DC0010S.KDC", kTooSmallMessage}})
    if (fs::exists(samples / name)) cases.push_back({samples / name, message});
  for (const Case& c : cases) {
    ASSERT_TRUE(Load(*engine_, goodFile).ok);
    ASSERT_TRUE(engine_->m_fullImage);
    const Outcome bad = Load(*engine_, c.file);
    EXPECT_FALSE(bad.ok) << c.file;
    EXPECT_EQ(bad.failure, c.message) << c.file;
    const auto shown = messages_.Take();
    ASSERT_EQ(shown.size(), 1u) << c.file;
    EXPECT_EQ(shown[0], std::string("ERROR: ") + c.message + "\n\n" + c.file.string());
    // A clean engine: nothing of the previous image is left behind.
    EXPECT_FALSE(engine_->m_fullImage) << c.file;
    EXPECT_EQ(engine_->m_halfImage, nullptr) << c.file;
    EXPECT_EQ(engine_->m_finalImage, nullptr) << c.file;
    EXPECT_EQ(bad.width, 0) << c.file;
    EXPECT_FALSE(g_bNewImageData.load());
    EXPECT_FALSE(g_bFullVersionReady.load());
    EXPECT_FALSE(engine_->m_hasImage.load());
    EXPECT_TRUE(main_decoder().exif_tags.empty());

    const Outcome next = Load(*engine_, goodFile);
    EXPECT_TRUE(next.ok) << "after " << c.file << ": " << next.failure;
    EXPECT_EQ(next.width, 420);
  }
}

// A raw file cut short, as a full card or an interrupted copy leaves it:
// what could be read is shown, and the user is told once that the rest could
// not be. The whole file before it loads without a word.
TEST_F(EngineTest, ARawFileCutShortLoadsWhatItHoldsAndWarnsOnce) {
  struct Case {
    const char* name;
    bool lossless;
    int cols, rows;
    double kept;            // share of the file left
    bool blackBelowTheCut;  // plain rows: what was never read stays black
  };
  for (const Case& c :
       {Case{"rows.dng", false, 640, 480, 0.65, true}, Case{"tiles.dng", true, 1024, 768, 0.6, false}}) {
    SCOPED_TRACE(c.name);
    TestDngOptions options;
    options.cols = c.cols;
    options.rows = c.rows;
    options.lossless = c.lossless;
    if (!c.lossless) options.bits = 16;  // plain rows are written 16 bits a sample
    std::vector<uint8_t> bytes = MakeTestDng(options);
    const fs::path whole = dir_ / (std::string("whole-") + c.name);
    WriteBytes(whole, bytes);
    Outcome o = Load(*engine_, whole);
    ASSERT_TRUE(o.ok) << o.failure;
    EXPECT_EQ(engine_->LastWarning(), "");
    EXPECT_TRUE(messages_.Take().empty());

    bytes.resize(size_t(double(bytes.size()) * c.kept));
    ASSERT_GE(int64_t(bytes.size()), kMinimumRawFileBytes);
    const fs::path cut = dir_ / c.name;
    WriteBytes(cut, bytes);
    o = Load(*engine_, cut);
    EXPECT_TRUE(o.ok) << o.failure;
    EXPECT_EQ(o.width, c.cols);
    EXPECT_EQ(o.height, c.rows);
    EXPECT_EQ(engine_->LastWarning(), kDamagedFileMessage);
    const auto shown = messages_.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::string(kEngineWarningCaption) + ": " + kDamagedFileMessage + "\n\n" + cut.string());
    ASSERT_TRUE(engine_->m_fullImage);
    PixelBufferLock lock(*engine_->m_fullImage);
    const int stride = engine_->m_fullImage->rowStride / 2;
    auto green = [&](int x, int y) { return lock.pixels()[int64_t(y) * stride + x * 3 + 1]; };
    EXPECT_GT(green(c.cols / 2, 20), 0);
    if (c.blackBelowTheCut) {
      EXPECT_EQ(green(c.cols / 2, c.rows - 20), 0);
    }
  }
}

TEST_F(EngineTest, CalibrationMapForRawFilesButNotForDng) {
  const fs::path savedFolder = g_strDataFolder;
  g_strDataFolder = dir_;
  fs::create_directories(dir_ / "Kalib");
  TestDngOptions options;
  options.model = "Calibrated " + std::to_string(::getpid());
  WriteBytes(dir_ / "Kalib" / options.model, test_support::MakeCalibrationProfile(6, 2, 1, 4.0f));
  const int attempts = calibration_cache().ProfileOpenAttempts();

  // A DNG: no lookup, and its own map is cleared.
  const Outcome dng = Load(*engine_, Dng("calibrated.dng", options));
  ASSERT_TRUE(dng.ok) << dng.failure;
  EXPECT_EQ(calibration_cache().ProfileOpenAttempts(), attempts);
  EXPECT_EQ(engine_->ClutDecoderState().hue_sat_map.hue_divisions, 0);
  EXPECT_TRUE(engine_->ClutDecoderState().hue_sat_map.table1.empty());

  // The same data under another raw extension: the model's profile is read
  // once and handed to the colour-table build for every image of the model.
  const fs::path other = dir_ / "calibrated.nef";
  fs::copy_file(dir_ / "calibrated.dng", other);
  for (int i = 0; i < 2; ++i) {
    const Outcome raw = Load(*engine_, other);
    ASSERT_TRUE(raw.ok) << raw.failure;
    EXPECT_EQ(calibration_cache().ProfileOpenAttempts(), attempts + 1);
    const HueSatMap& map = engine_->ClutDecoderState().hue_sat_map;
    EXPECT_EQ(map.hue_divisions, 6);
    ASSERT_EQ(map.table1.size(), 6u * 2 * 3);
    EXPECT_FLOAT_EQ(map.table1[0], 4.0f);
  }
  g_strDataFolder = savedFolder;
}

// The noise filter sleeps now and then for the render thread only while a
// display draws the engine's images; headless, it runs without a pause.
TEST_F(EngineTest, TheNoiseFilterStepsAsideOnlyWhileADisplayDraws) {
  struct Case {
    const char* what;
    bool display;
    bool yields;
  };
  const Case cases[] = {
      {"headless", false, false},
      {"display used", true, true},
  };
  const fs::path file = Dng("filtered.dng", TestDngOptions{});
  const bool used = RenderWindow::UsesDisplay();
  for (const Case& c : cases) {
    RenderWindow::UseDisplay(c.display);
    const Outcome o = Load(*engine_, file);
    RenderWindow::UseDisplay(used);
    ASSERT_TRUE(o.ok) << c.what << ": " << o.failure;
    ASSERT_TRUE(g_bNoiseFilterReady.load()) << c.what;
    EXPECT_GT(NoiseFilterTilesDone(), 0) << c.what;
    EXPECT_EQ(NoiseFilterYields() > 0, c.yields) << c.what << ": " << NoiseFilterYields() << " pauses";
  }
}

// A headless run may cap the raw frame it takes: a larger frame is refused
// right after identification, before any decoding, with the size message.
TEST_F(EngineTest, RawFrameAboveTheCapIsRefusedBeforeDecoding) {
  struct Case {
    uint64_t cap;
    bool loads;
  };
  TestDngOptions options;
  options.cols = 96;
  options.rows = 64;
  const uint64_t frame = 96 * 64;
  const Case cases[] = {{0, true}, {frame, true}, {frame - 1, false}, {1, false}};
  std::vector<uint8_t> bytes = MakeTestDng(options);
  bytes.resize(std::max(bytes.size(), size_t(kMinimumRawFileBytes)), 0);
  const fs::path file = dir_ / "capped.dng";
  WriteBytes(file, bytes);
  for (const Case& c : cases) {
    g_maxRawFramePixels = c.cap;
    const Outcome o = Load(*engine_, file);
    g_maxRawFramePixels = 0;
    EXPECT_EQ(o.ok, c.loads) << "cap " << c.cap << ": " << o.failure;
    EXPECT_EQ(o.failure, c.loads ? "" : kImageTooLargeMessage) << "cap " << c.cap;
    // Refused, nothing of the file was decoded or published.
    EXPECT_EQ(o.sawPreview, c.loads) << "cap " << c.cap;
    EXPECT_EQ(o.width, c.loads ? 96 : 0) << "cap " << c.cap;
  }
}

TEST_F(EngineTest, RawFileOfExactlyTheSmallestSizeLoads) {
  TestDngOptions options;
  options.cols = options.rows = 380;
  std::vector<uint8_t> bytes = MakeTestDng(options);
  ASSERT_LT(bytes.size(), size_t(kMinimumRawFileBytes));
  bytes.resize(kMinimumRawFileBytes, 0);
  WriteBytes(dir_ / "edge.dng", bytes);
  const Outcome o = Load(*engine_, dir_ / "edge.dng");
  EXPECT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.width, 380);
}

TEST_F(EngineTest, OrientationAndUpperCaseExtensions) {
  TestDngOptions turned;
  turned.orientation = 6;
  const Outcome o = Load(*engine_, Dng("TURNED.DNG", turned));
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_FLOAT_EQ(g_orientationAngle.load(), 1.5707964f);
}

TEST_F(EngineTest, RapidRequestsEndWithTheLastFileLoaded) {
  std::vector<fs::path> files;
  for (int i = 0; i < 20; ++i) {
    TestDngOptions options;
    options.cols = 400 + 2 * i;
    files.push_back(Dng("rapid" + std::to_string(i) + ".dng", options));
  }
  for (size_t i = 0; i < files.size(); ++i) engine_->LoadImage(files[i], int32_t(i));
  const Outcome o = Wait(*engine_);
  EXPECT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.width, 400 + 2 * 19);
  EXPECT_EQ(engine_->m_imageFile, files.back());
  EXPECT_EQ(engine_->m_stripIndex.load(), 19);
  // Again while the first run is well under way.
  engine_->LoadImage(files[0], 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine_->LoadImage(files[7], 7);
  const Outcome again = Wait(*engine_);
  EXPECT_TRUE(again.ok) << again.failure;
  EXPECT_EQ(again.width, 400 + 2 * 7);
  EXPECT_TRUE(messages_.Take().empty());
}

TEST_F(EngineTest, TheIdleLoadThreadEndsWhenTheApplicationCloses) {
  const Outcome o = Load(*engine_, Dng("closing.dng", TestDngOptions{}));
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_FALSE(engine_->LoadThreadEnded());
  // The closing flag is raised with no wake-up of the engine's thread: the
  // sleeping thread must still notice it.
  g_bApplicationClosing = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!engine_->LoadThreadEnded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_bApplicationClosing = false;
  EXPECT_TRUE(engine_->LoadThreadEnded());
}

TEST_F(EngineTest, WaitForLoadReturnsOnceTheLastRequestHasRun) {
  TestDngOptions wide;
  wide.cols = 420;
  const fs::path good = Dng("good.dng", wide);
  const fs::path other = Dng("other.dng", TestDngOptions{});
  const fs::path notRaw = dir_ / "letter.dng";
  WriteBytes(notRaw, std::vector<uint8_t>(400000, 'x'));
  // Nothing asked yet: nothing to wait for.
  engine_->WaitForLoad();
  EXPECT_EQ(engine_->RequestedGeneration(), 0u);

  struct Case {
    std::vector<fs::path> requests;  // asked back to back; the last one counts
    const char* failure;
    int32_t width;
  };
  const Case cases[] = {
      {{good}, "", 420},
      {{notRaw}, kNotRawMessage, 0},
      {{dir_ / "missing.nef"}, kMissingFileMessage.c_str(), 0},
      {{good, other}, "", 400},
      {{other, notRaw, good}, "", 420},
  };
  for (const Case& c : cases) {
    for (const fs::path& file : c.requests) engine_->LoadImage(file, 0);
    engine_->WaitForLoad();
    // Returned on the run of the last request, ended with its image or failure.
    EXPECT_EQ(engine_->FinishedGeneration(), engine_->RequestedGeneration()) << c.requests.back();
    EXPECT_EQ(engine_->m_imageFile, c.requests.back());
    EXPECT_EQ(engine_->LastFailure(), c.failure) << c.requests.back();
    int32_t width = 0, height = 0;
    engine_->GetImageSize(width, height);
    EXPECT_EQ(width, c.width) << c.requests.back();
    EXPECT_EQ(g_bFullVersionReady.load(), c.width != 0) << c.requests.back();
    messages_.Take();
  }
  // Once the load thread has ended, a request is never run: the wait ends anyway.
  g_bApplicationClosing = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!engine_->LoadThreadEnded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_bApplicationClosing = false;
  ASSERT_TRUE(engine_->LoadThreadEnded());
  engine_->LoadImage(good, 0);
  engine_->WaitForLoad();
  EXPECT_NE(engine_->FinishedGeneration(), engine_->RequestedGeneration());
  // The request no thread took would start the next engine's thread twice.
  g_bLoadRestart = false;
}

TEST_F(EngineTest, RawFilesOfEverySizeAreReadIntoTheKeptBuffer) {
  TestDngOptions large;
  large.cols = 740;
  large.rows = 720;
  const fs::path big = Dng("big.dng", large);
  TestDngOptions wide;
  wide.cols = 420;
  const fs::path good = Dng("good.dng", wide);
  ASSERT_GT(fs::file_size(big), 2 * fs::file_size(good));
  const fs::path other = Dng("other.dng", TestDngOptions{});
  // The first bytes of a file read before: the buffer kept from that read
  // holds the rest, which must not count.
  std::vector<uint8_t> head = MakeTestDng(wide);
  head.resize(kMinimumRawFileBytes - 1);
  const fs::path cut = dir_ / "cut.dng";
  WriteBytes(cut, head);

  struct Case {
    fs::path file;
    const char* failure;
    int32_t width;
  };
  const Case cases[] = {
      {big, "", 740}, {good, "", 420}, {cut, kTooSmallMessage, 0}, {other, "", 400}, {big, "", 740}, {good, "", 420},
  };
  for (const Case& c : cases) {
    const Outcome o = Load(*engine_, c.file);
    EXPECT_EQ(o.failure, c.failure) << c.file;
    EXPECT_EQ(o.ok, c.width != 0) << c.file;
    EXPECT_EQ(o.width, c.width) << c.file;
    messages_.Take();
  }
}

// Another program cuts a large raw file (a sync tool, a copy started again
// over it) while the engine decodes it: the load, held where the file is open
// and its bytes are to be decoded, goes on once the file is cut, and the
// picture the file held when it was opened loads whole; the next file loads.
TEST_F(EngineTest, AFileCutWhileItLoadsLeavesTheEngineWorking) {
  TestDngOptions options;
  options.cols = 4096;
  options.rows = 3072;
  options.lossless = true;
  const std::vector<uint8_t> bytes = MakeTestDng(options);
  // Larger than the engine reads at once on opening: its later pieces are
  // read as the decode reaches them, so the cut can take bytes not yet read.
  ASSERT_GT(bytes.size(), size_t(2) * kFilePieceBytes);
  const fs::path good = Dng("good.dng", TestDngOptions{});
  const fs::path file = dir_ / "cut.dng";
  for (const uintmax_t left : {uintmax_t(0), uintmax_t(400000), uintmax_t(bytes.size() / 2)}) {
    SCOPED_TRACE(left);
    WriteBytes(file, bytes);
    {
      testing::ReadGate gate;
      engine_->LoadImage(file, 0);
      ASSERT_TRUE(testing::ReadGate::WaitUntilReached()) << "the load never read the file";
      fs::resize_file(file, left);
    }
    const Outcome cut = Wait(*engine_);
    EXPECT_TRUE(cut.ok) << cut.failure;
    EXPECT_EQ(cut.width, options.cols);
    EXPECT_EQ(cut.height, options.rows);
    EXPECT_EQ(engine_->LastWarning(), "");
    const Outcome next = Load(*engine_, good);
    EXPECT_TRUE(next.ok) << next.failure;
    EXPECT_EQ(next.width, 400);
    EXPECT_TRUE(messages_.Take().empty());
  }
}

// Names a photographer may be given that hold no picture: a link to a file
// that was deleted, a link to a device, a folder, a socket, a file of /proc
// (which says it is empty and is not) and one that may not be read. Each
// says what it is, or the system's reason, with the file; the next loads.
TEST_F(EngineTest, NamesThatHoldNoPictureSayWhatTheyAre) {
  const fs::path good = Dng("good.dng", TestDngOptions{});
  fs::create_symlink(dir_ / "deleted.dng", dir_ / "gone.dng");
  fs::create_symlink("/dev/null", dir_ / "null.nef");
  fs::create_directories(dir_ / "folder.dng");
  fs::create_symlink("/proc/self/status", dir_ / "status.cr2");
  const int socket = testing::BindUnixSocket(dir_ / "socket.dng");
  ASSERT_GE(socket, 0);
  WriteBytes(dir_ / "locked.dng", std::vector<uint8_t>(400000, 'x'));
  fs::permissions(dir_ / "locked.dng", fs::perms::none);
  const std::string cannot = std::string(kOpenFailedMessage) + "\n";
  struct Case {
    fs::path file;
    std::string failure;
  };
  std::vector<Case> cases = {
      {dir_ / "gone.dng",
       cannot + "It is a link to \"" + (dir_ / "deleted.dng").string() + "\", which does not exist."},
      {dir_ / "null.nef", cannot + "It is a device, not a file."},
      {dir_ / "folder.dng", cannot + "It is a folder, not a file."},
      {dir_ / "socket.dng", cannot + "It is a socket, not a file."},
      {dir_ / "status.cr2", kSizeNotKnownMessage},
  };
  // Root reads every file.
  if (::geteuid() != 0) cases.push_back({dir_ / "locked.dng", cannot + "Permission denied."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome bad = Load(*engine_, c.file);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.failure, c.failure);
    const auto shown = messages_.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERROR: " + c.failure + "\n\n" + c.file.string());
    const Outcome next = Load(*engine_, good);
    EXPECT_TRUE(next.ok) << next.failure;
  }
  ::close(socket);
}

// FIFOs named like a raw file, like a JPEG and like a picture's sidecar: a
// plain open of one waits for a writer for ever, and every later load behind
// it. Each is refused at once, saying what it is, and the next file loads (a
// picture whose sidecar is a FIFO loads as without one). A writer opened after a few
// seconds releases a waiting open, so that such a fault fails the test
// instead of hanging it.
TEST_F(EngineTest, FifosNamedLikeAPictureOrItsSidecarAreRefusedAndTheNextFileLoads) {
  const fs::path good = Dng("good.dng", TestDngOptions{});
  const fs::path withSidecar = Dng("sidecar.dng", TestDngOptions{});
  const struct {
    fs::path fifo;
    fs::path load;
    const char* failure;
  } cases[] = {
      {dir_ / "fifo.CRW", dir_ / "fifo.CRW", kFifoMessage.c_str()},
      {dir_ / "fifo.jpg", dir_ / "fifo.jpg", kFifoMessage.c_str()},
      {dir_ / "sidecar.xmp", withSidecar, ""},
  };
  for (const auto& c : cases) ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
  std::atomic<bool> done{false};
  std::atomic<int> released{0};
  std::thread release([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) continue;
      for (const auto& c : cases) {
        const int writer = ::open(c.fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
          ++released;
          ::close(writer);
        }
      }
    }
  });
  std::vector<Outcome> loads, next;
  for (const auto& c : cases) {
    loads.push_back(Load(*engine_, c.load));
    next.push_back(Load(*engine_, good));
  }
  done = true;
  release.join();
  EXPECT_EQ(released, 0) << "a load waited for a writer";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fifo);
    EXPECT_EQ(loads[i].failure, cases[i].failure);
    EXPECT_EQ(loads[i].ok, cases[i].failure[0] == 0);
    EXPECT_TRUE(next[i].ok) << next[i].failure;
    EXPECT_EQ(next[i].width, 400);
  }
  messages_.Take();
}

// Loading small pictures one after another reuses the image blocks of the
// loads before (no fresh pages to fault in and clear), with the same pixels.
TEST_F(EngineTest, ReloadingASmallPictureTakesNoNewImageBlocks) {
  TestDngOptions options;
  options.cols = 96;
  options.rows = 64;
  std::vector<uint8_t> bytes = MakeTestDng(options);
  bytes.resize(std::max(bytes.size(), size_t(kMinimumRawFileBytes)), 0);
  const fs::path file = dir_ / "small.dng";
  WriteBytes(file, bytes);
  auto sum = [](const PixelBuffer& b) {
    uint64_t s = 0;
    const uint16_t* p = reinterpret_cast<const uint16_t*>(b.data);
    for (size_t i = 0; i < size_t(b.rowStride / 2) * size_t(b.allocatedHeight); ++i) s = s * 31 + p[i];
    return s;
  };
  for (int method = 0; method <= 5; ++method) {
    g_demosaicMethod = method;
    TrimImageBlocks();
    uint64_t full = 0, denoised = 0, obtained = 0;
    for (int load = 0; load < 3; ++load) {
      const uint64_t before = ImageBlocksObtained();
      const Outcome o = Load(*engine_, file);
      ASSERT_TRUE(o.ok) << method << ": " << o.failure;
      ASSERT_TRUE(g_bNoiseFilterReady.load()) << method;
      obtained = ImageBlocksObtained() - before;
      if (load == 0) {
        EXPECT_GT(obtained, 0u) << method;
        full = sum(*engine_->m_fullImage);
        denoised = sum(*engine_->m_denoisedImage);
      } else {
        EXPECT_EQ(sum(*engine_->m_fullImage), full) << method << " load " << load;
        EXPECT_EQ(sum(*engine_->m_denoisedImage), denoised) << method << " load " << load;
      }
    }
    EXPECT_EQ(obtained, 0u) << method << ": blocks taken by the third load";
  }
}

// Small pictures of different sizes one after another: once each size has
// been loaded, the next round takes all its buffers from the kept blocks.
TEST_F(EngineTest, SmallPicturesOfDifferentSizesShareTheKeptImageBlocks) {
  struct Size {
    int cols, rows;
  };
  const Size sizes[] = {{96, 64}, {40, 30}, {128, 24}, {64, 96}};
  std::vector<fs::path> files;
  for (const Size& size : sizes) {
    TestDngOptions options;
    options.cols = size.cols;
    options.rows = size.rows;
    std::vector<uint8_t> bytes = MakeTestDng(options);
    bytes.resize(std::max(bytes.size(), size_t(kMinimumRawFileBytes)), 0);
    files.push_back(dir_ / ("small-" + std::to_string(size.cols) + "x" + std::to_string(size.rows) + ".dng"));
    WriteBytes(files.back(), bytes);
  }
  for (int method : {1, 2}) {
    g_demosaicMethod = method;
    TrimImageBlocks();
    for (int round = 0; round < 2; ++round) {
      const uint64_t before = ImageBlocksObtained();
      for (const fs::path& file : files) {
        const Outcome o = Load(*engine_, file);
        ASSERT_TRUE(o.ok) << file << ": " << o.failure;
      }
      if (round == 1) {
        EXPECT_EQ(ImageBlocksObtained() - before, 0u) << "method " << method;
      }
    }
  }
}

// The shot details the side panel shows are this picture's or none: none
// while the next picture loads, none for a picture read through the image
// library, and a raw picture's own date, be it a capture time alone.
TEST_F(EngineTest, TheShotDetailsShownAreNeverThePreviousPictures) {
  const fs::path crw = Samples() / "digicam_corpus" / "Canon_PowerShot_G2_CRW_0304.CRW";
  if (!fs::exists(crw)) GTEST_SKIP() << "no sample folder at " << Samples();
  FreeImage_Initialise(FALSE);
  FIBITMAP* rgb = FreeImage_Allocate(64, 48, 24);
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, rgb, (dir_ / "plain.jpg").c_str(), 0));
  FreeImage_Unload(rgb);
  TestDngOptions options;
  const fs::path dng = Dng("undated.dng", options);

  for (const fs::path& next : {dng, dir_ / "plain.jpg"}) {
    SCOPED_TRACE(next.filename().string());
    ASSERT_TRUE(Load(*engine_, crw).ok);
    ShotDetails shown = PublishedShotDetails();
    EXPECT_TRUE(shown.known);
    EXPECT_EQ(shown.make, "Canon");
    EXPECT_EQ(shown.timestamp, CaptureTimeText(1642666404));
    EXPECT_EQ(shown.timestamp.size(), 19u);
    // From the moment the next load is asked for.
    engine_->LoadImage(next, 0);
    shown = PublishedShotDetails();
    EXPECT_NE(shown.make, "Canon");
    EXPECT_TRUE(shown.timestamp.empty());
    ASSERT_TRUE(Wait(*engine_).ok);
    shown = PublishedShotDetails();
    EXPECT_NE(shown.make, "Canon");
    EXPECT_TRUE(shown.timestamp.empty()) << shown.timestamp;
    EXPECT_EQ(shown.known, next.extension() == ".dng");
    EXPECT_EQ(shown.exposureTime, 0.0f);
  }
  EXPECT_TRUE(messages_.Take().empty());
}

TEST(RenderWindowLifecycle, DestroyingNullOrAnIdleEngineIsSafe) {
  DestroyRenderWindow(nullptr);
  RenderWindow* engine = CreateRenderWindow();
  EXPECT_EQ(engine->m_displayImage, nullptr);
  EXPECT_EQ(engine->GetHistogram().scale, 1);
  engine->SetBrightness(1.0f);
  EXPECT_FLOAT_EQ(engine->GetBrightness(), 1.0f);
  DestroyRenderWindow(engine);
}

}  // namespace
}  // namespace halvex
