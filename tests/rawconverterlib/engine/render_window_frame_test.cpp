// The engine's frame with a real display under a GL context without a window:
// stages from loading to preview to full size, the sharpen pass, the
// histogram, the pixel read-out and the white-balance pick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/binomial_blur.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/export/export.h"
#include "rawconverterlib/opengl/display_image.h"
#include "support/display_test_support.h"
#include "support/gl_test_context.h"

namespace halvex {
namespace {

constexpr int kBorder = 8;

// Linear samples of the synthetic picture: 16 x 16 blocks in display pixels.
std::array<uint16_t, 3> BlockSamples(int bx, int by) {
  return {uint16_t(2000 + (bx * 3719 + by * 1237) % 50000), uint16_t(3000 + (by * 2713 + bx * 911) % 40000),
          uint16_t(1000 + (bx * 1571 + by * 3331) % 45000)};
}

void ResetEngineFlags() {
  g_bNewImageData = false;
  g_bImageSizeReady = false;
  g_bPreviewReady = false;
  g_bFullVersionReady = false;
  g_bFullVersionInterpolatedAndSharpened = false;
  g_bFullVersionNoiseFiltered = false;
  g_bNoiseFilterReady = false;
  g_bAbortProcessing = false;
  g_bShowingFullSize = false;
  g_bFullSizePending = false;
  g_bThumbnailRefreshPending = false;
  g_bPreviewReadBackReady = false;
  g_bHoldPreview = false;
  g_bCropSelection = false;
  g_bNoFramebuffer = false;
  g_bUseShaders = true;
  g_orientationAngle = 0.0f;
  g_imageBorder = kBorder;
  g_zoom = 1.0f;
}

// An engine holding a synthetic raw image of W x H display pixels (plus the
// border), as the pipeline leaves it, and a colour table from real
// adjustments.
struct SyntheticEngine {
  SyntheticEngine(int W, int H) : W(W), H(H) {
    ResetEngineFlags();
    engine = std::make_unique<RenderWindow>();
    const int w = W + 2 * kBorder, h = H + 2 * kBorder;
    engine->m_width = w;
    engine->m_height = h;
    engine->m_isRawImage = true;
    auto sample = [&](int x, int y) {
      return BlockSamples(std::clamp(x - kBorder, 0, W - 1) / 16, std::clamp(y - kBorder, 0, H - 1) / 16);
    };
    engine->m_finalImage = static_cast<uint16_t*>(pool_alloc((uint64_t(w) * h + 16) * 6));
    std::memset(engine->m_finalImage, 0, (size_t(w) * h + 16) * 6);
    engine->m_fullImage = MakeFullImageBuffer(w, h);
    {
      PixelBufferLock lock(*engine->m_fullImage);
      for (int y = 0; y < h; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(lock.pixels()) +
                                                    ptrdiff_t(y) * engine->m_fullImage->rowStride);
        for (int x = 0; x < w; ++x) std::memcpy(row + 3 * x, sample(x, y).data(), 6);
        std::memcpy(engine->m_finalImage + size_t(y) * w * 3, row, size_t(w) * 6);
      }
    }
    engine->m_halfImage = new PixelBuffer(w / 2, h / 2);
    {
      PixelBufferLock lock(*engine->m_halfImage);
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
          std::memcpy(lock.pixels() + (size_t(y) * (w / 2) + x) * 3, sample(2 * x, 2 * y).data(), 6);
    }
    g_nColorSpace = 0;
    g_bMonitorProfile = false;
    auto& state = const_cast<DecoderState&>(engine->ClutDecoderState());
    const float m[3][3] = {{3.2f, -1.5f, -0.5f}, {-0.95f, 1.85f, 0.04f}, {0.05f, -0.2f, 1.05f}};
    std::memcpy(state.color_matrix_1, m, sizeof m);
    std::memcpy(state.color_matrix_2, m, sizeof m);
    ColorProcessor& cp = *engine->m_colorProcessor;
    cp.m_temperature = 5600.0f;
    cp.m_contrast = 0.15f;
    // Only the cells the picture uses, as the pipeline flags them.
    std::memset(cp.m_cellMask, 0, size_t(kClutSize) * kClutSize * kClutSize);
    cp.FlagUsedCells(engine->m_finalImage, w, h);
    std::memset(engine->m_finalImage, 0, (size_t(w) * h + 16) * 6);
  }

  ~SyntheticEngine() {
    delete engine->m_displayImage;
    engine->m_displayImage = nullptr;
  }

  // The sample of the final image at display pixel (x, y).
  const uint16_t* Final(int x, int y) const {
    return engine->m_finalImage + (size_t(y + kBorder) * size_t(W + 2 * kBorder) + size_t(x + kBorder)) * 3;
  }

  int W, H;
  std::unique_ptr<RenderWindow> engine;
};

class EngineFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    HALVEX_REQUIRE_GL(gl_);
    usesDisplay_ = RenderWindow::UsesDisplay();
  }
  // Rendering installs the display's hooks; later engines of this process
  // start without them again.
  void TearDown() override {
    ResetEngineFlags();
    RenderWindow::UseDisplay(usesDisplay_);
  }
  bool usesDisplay_ = false;

  // The engine's display drawing into a W x H target.
  void AttachDisplay(SyntheticEngine& s) {
    gl_.MakeTarget(s.W, s.H);
    s.engine->m_displayImage = new DisplayImage();
    s.engine->SetViewportSize(s.W, s.H);
    s.engine->m_displayImage->SetViewportSize(s.W, s.H);
  }

  // Display pixels at block centres against the table lookup of `samples`.
  void ExpectBlocksShow(SyntheticEngine& s, const std::function<const uint16_t*(int, int)>& samples) {
    const auto pixels = gl_.ReadPixels();
    int checked = 0;
    for (int y = 8; y < s.H; y += 16) {
      for (int x = 8; x < s.W; x += 16) {
        const uint16_t* v = samples(x, y);
        uint8_t want[4];
        RenderWindow::LookupDisplayColor(*s.engine->m_colorProcessor, v[0], v[1], v[2], want);
        const uint8_t* got = gl_.At(pixels, x, s.H - 1 - y);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], 2) << x << "," << y << " channel " << c;
        ++checked;
      }
    }
    EXPECT_GT(checked, 100);
  }

  test::GlTestContext gl_;
  test::TestSurface surface_{gl_};
};

TEST_F(EngineFrame, StagesRunFromLoadingToPreviewToSharpenedFullSize) {
  SyntheticEngine s(320, 240);
  AttachDisplay(s);
  RenderWindow& e = *s.engine;

  // Loading: only the loading state, at the preview level. The first frame
  // gives the engine its display work.
  e.Render(&surface_);
  EXPECT_TRUE(RenderWindow::UsesDisplay());
  EXPECT_TRUE(e.m_displayImage->m_initialised);
  EXPECT_EQ(e.m_displayImage->m_level, 1);
  EXPECT_FALSE(e.m_bHistogramReady);

  // The preview arrives.
  g_bPreviewReady = true;
  g_bImageSizeReady = true;
  g_bNewImageData = true;
  e.Render(&surface_);
  EXPECT_FALSE(g_bImageSizeReady);
  EXPECT_EQ(e.m_displayImage->m_levels[0].width, 320);
  EXPECT_EQ(e.m_displayImage->m_level, 1);
  EXPECT_FALSE(g_bShowingFullSize);
  EXPECT_TRUE(e.m_bHistogramReady);
  ExpectBlocksShow(s, [&](int x, int y) {
    PixelBufferLock lock(*e.m_halfImage);
    return lock.pixels() +
           (size_t((y + kBorder) / 2) * size_t((s.W + 2 * kBorder) / 2) + size_t((x + kBorder) / 2)) * 3;
  });

  // The full size: sharpened into the final image before anything counts it ready.
  g_bFullVersionReady = true;
  e.Render(&surface_);
  EXPECT_TRUE(g_bFullVersionInterpolatedAndSharpened);
  EXPECT_TRUE(g_bShowingFullSize);
  EXPECT_FALSE(g_bFullSizePending);
  EXPECT_EQ(e.m_displayImage->m_level, 0);
  EXPECT_FALSE(g_bPreviewReadBackReady);  // no adjustment yet: the strip keeps its thumbnail
  for (const auto& [x, y] : {std::pair{8, 8}, {100, 50}, {300, 230}}) {
    EXPECT_EQ(std::memcmp(s.Final(x, y), BlockSamples(x / 16, y / 16).data(), 6), 0) << x << "," << y;
  }
  ExpectBlocksShow(s, [&](int x, int y) { return s.Final(x, y); });

  // An adjustment shows on the preview for one frame, then the full size again.
  e.m_colorProcessor->m_brightness = 2.0f;
  e.m_bClutDirty = true;
  e.Render(&surface_);
  EXPECT_EQ(e.m_displayImage->m_level, 1);
  EXPECT_FALSE(g_bShowingFullSize);
  EXPECT_TRUE(g_bThumbnailRefreshPending);
  e.Render(&surface_);
  EXPECT_EQ(e.m_displayImage->m_level, 0);
  EXPECT_TRUE(g_bShowingFullSize);
  // Back at full size the strip gets the adjusted thumbnail.
  EXPECT_TRUE(g_bPreviewReadBackReady);
  EXPECT_FALSE(g_bThumbnailRefreshPending);
  ExpectBlocksShow(s, [&](int x, int y) { return s.Final(x, y); });

  // Held preview (a slider dragged): the preview stays.
  e.m_bClutDirty = true;
  g_bHoldPreview = true;
  e.Render(&surface_);
  e.Render(&surface_);
  EXPECT_EQ(e.m_displayImage->m_level, 1);
  g_bHoldPreview = false;
  e.Render(&surface_);
  EXPECT_EQ(e.m_displayImage->m_level, 0);

  // The export and the sidecar write see the display's rotation and crop.
  e.SetRotation(0.25);
  e.m_displayImage->SetCropFromScreenF(10, 20, 110, 70);
  e.m_displayImage->m_cropMode = true;
  const RenderWindow::ExportView view = e.CurrentExportView();
  EXPECT_EQ(view.rotation, 0.25);
  EXPECT_TRUE(view.cropSet);
  EXPECT_FLOAT_EQ(view.cropWidth, 100.0f);
  EXPECT_FLOAT_EQ(view.cropHeight, 50.0f);
}

// A slider moved while the full-size image is on its way: whichever frame the
// change lands in, the full size is shown and sharpened once it exists, and
// counts as ready for a save.
TEST_F(EngineFrame, AnAdjustmentInAnyFrameAroundTheHandOverStillBringsTheSharpenedFullSize) {
  enum Frame { kPreview, kHandOver, kAfter };
  struct Case {
    const char* name;
    Frame change;
    bool held;  // the slider's button is held through the hand-over, released after
  };
  const Case cases[] = {{"in the preview frame", kPreview, false},
                        {"in the hand-over frame", kHandOver, false},
                        {"in the frame after", kAfter, false},
                        {"in the hand-over frame, button held", kHandOver, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticEngine s(96, 64);
    AttachDisplay(s);
    RenderWindow& e = *s.engine;
    auto frame = [&](Frame which) {
      if (which == c.change) {
        e.m_colorProcessor->m_contrast += 0.1f;
        e.m_bClutDirty = true;
        g_bHoldPreview = c.held;
      }
      e.Render(&surface_);
    };
    g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
    frame(kPreview);
    g_bFullVersionReady = true;
    frame(kHandOver);
    frame(kAfter);
    g_bHoldPreview = false;
    for (int i = 0; i < 2; ++i) e.Render(&surface_);
    EXPECT_TRUE(g_bFullVersionInterpolatedAndSharpened);
    EXPECT_TRUE(g_bShowingFullSize);
    EXPECT_FALSE(g_bFullSizePending);
    EXPECT_EQ(e.m_displayImage->m_level, 0);
    // The sharpen pass filled the final image (inside a block it keeps the value).
    EXPECT_EQ(std::memcmp(s.Final(40, 24), BlockSamples(40 / 16, 24 / 16).data(), 6), 0);
  }
}

// A small picture (a JPEG raises all its stages at once) published while a
// frame runs, after the frame looked for a new picture's size: the frames
// show its preview and then its full size, sharpened, without an adjustment.
TEST_F(EngineFrame, APicturePublishedWhileAFrameRunsComesToItsFullSize) {
  SyntheticEngine s(96, 64);
  AttachDisplay(s);
  RenderWindow& e = *s.engine;
  e.Render(&surface_);
  // The rest of the frame, once the load has raised every stage.
  g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = g_bFullVersionReady = true;
  e.RenderFrame();
  for (int i = 0; i < 3; ++i) e.Render(&surface_);
  EXPECT_TRUE(g_bFullVersionInterpolatedAndSharpened);
  EXPECT_TRUE(g_bShowingFullSize);
  EXPECT_EQ(e.m_displayImage->m_level, 0);
  EXPECT_EQ(std::memcmp(s.Final(40, 24), BlockSamples(40 / 16, 24 / 16).data(), 6), 0);
}

// A slider moved at full size: on the shader path the full-size tiles keep
// their upload (they hold encoded samples, which the colour table does not
// change), on the fixed-function path they take the new colours; on both the
// screen is what a fresh upload of every tile shows. A sharpen change makes
// new pixels, which are uploaded again.
TEST_F(EngineFrame, ATableChangeUploadsTheFullSizeTilesOnlyWhereItChangesThem) {
  for (const bool shaders : {true, false}) {
    SCOPED_TRACE(shaders ? "shader path" : "fixed-function path");
    SyntheticEngine s(1100, 600);  // two tiles across at full size
    g_bUseShaders = shaders;
    AttachDisplay(s);
    RenderWindow& e = *s.engine;
    DisplayImage& d = *e.m_displayImage;
    g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
    e.Render(&surface_);
    g_bFullVersionReady = true;
    e.Render(&surface_);
    e.Render(&surface_);
    ASSERT_EQ(d.m_level, 0);
    ASSERT_EQ(g_bUseShaders, shaders);
    // The screen after every full-size tile is uploaded afresh.
    auto freshUpload = [&] {
      const int before = d.TileUploadCount(0);
      d.InvalidateTiles();
      e.Render(&surface_);
      EXPECT_EQ(d.TileUploadCount(0), before + 2);
      return gl_.ReadPixels();
    };

    const int uploads = d.TileUploadCount(0);
    e.m_colorProcessor->m_temperature = 4200.0f;
    e.m_bClutDirty = true;
    e.Render(&surface_);  // the preview first
    EXPECT_EQ(d.m_level, 1);
    e.Render(&surface_);  // then the full size
    EXPECT_EQ(d.m_level, 0);
    EXPECT_EQ(d.TileUploadCount(0), uploads + (shaders ? 0 : 2));
    ExpectBlocksShow(s, [&](int x, int y) { return s.Final(x, y); });
    const std::vector<uint8_t> afterTable = gl_.ReadPixels();
    EXPECT_TRUE(freshUpload() == afterTable);

    const int sharpened = d.TileUploadCount(0);
    e.SetSharpen(1.0f);
    e.Render(&surface_);
    EXPECT_EQ(d.TileUploadCount(0), sharpened + 2);
    const std::vector<uint8_t> afterSharpen = gl_.ReadPixels();
    EXPECT_FALSE(afterSharpen == afterTable);  // the block edges are sharper
    EXPECT_TRUE(freshUpload() == afterSharpen);
  }
}

// Zoomed out below one half the screen shows the half-size level: the
// full-size frame after a slider change on the shader path has nothing new
// to show and draws nothing; the screen is what a redraw shows.
TEST_F(EngineFrame, ZoomedOutTheFullSizeFrameAfterATableChangeDrawsNothingNew) {
  SyntheticEngine s(1100, 600);
  AttachDisplay(s);
  RenderWindow& e = *s.engine;
  DisplayImage& d = *e.m_displayImage;
  d.SetZoom(0.4f);
  g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
  e.Render(&surface_);
  g_bFullVersionReady = true;
  e.Render(&surface_);
  e.Render(&surface_);
  ASSERT_TRUE(g_bShowingFullSize);
  e.m_colorProcessor->m_temperature = 4200.0f;
  e.m_bClutDirty = true;
  e.Render(&surface_);  // the preview with the new table
  const int swaps = d.SwapCount();
  const std::vector<uint8_t> shown = gl_.ReadPixels();
  e.Render(&surface_);  // the full size: the same half-size level on the screen
  EXPECT_EQ(d.m_level, 0);
  EXPECT_TRUE(g_bShowingFullSize);
  EXPECT_EQ(d.SwapCount(), swaps);
  g_bRedrawDisplay = true;
  e.Render(&surface_);
  EXPECT_EQ(d.SwapCount(), swaps + 1);
  EXPECT_TRUE(gl_.ReadPixels() == shown);
}

TEST_F(EngineFrame, TheStatisticsOverlayShowsTheLastSavesTime) {
  SyntheticEngine s(64, 48);
  AttachDisplay(s);
  RenderWindow& e = *s.engine;
  g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
  const int32_t previousExportTime = g_exportTime;
  g_exportTime = 1234;  // what the last save took
  g_bShowDiagnostics = true;
  e.Render(&surface_);
  g_bShowDiagnostics = false;
  g_exportTime = previousExportTime;
  EXPECT_EQ(e.m_displayImage->m_statistics.timeSave, 1234);
}

TEST_F(EngineFrame, FixedFunctionPathConvertsTilesThroughTheTableOnTheProcessor) {
  SyntheticEngine s(320, 240);
  g_bUseShaders = false;
  AttachDisplay(s);
  RenderWindow& e = *s.engine;
  g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
  e.Render(&surface_);
  EXPECT_FALSE(g_bUseShaders);
  ExpectBlocksShow(s, [&](int x, int y) {
    PixelBufferLock lock(*e.m_halfImage);
    return lock.pixels() +
           (size_t((y + kBorder) / 2) * size_t((s.W + 2 * kBorder) / 2) + size_t((x + kBorder) / 2)) * 3;
  });
  g_bFullVersionReady = true;
  e.Render(&surface_);
  EXPECT_EQ(e.m_displayImage->m_level, 0);
  ExpectBlocksShow(s, [&](int x, int y) { return s.Final(x, y); });
}

TEST_F(EngineFrame, OddSizedImageWithoutBorderFillsItsLastHalfSizeTexelsFromThePreviewEdge) {
  ResetEngineFlags();
  g_imageBorder = 0;
  RenderWindow e;
  const int w = 101, h = 51;
  e.m_width = w;
  e.m_height = h;
  e.m_halfImage = new PixelBuffer(w / 2, h / 2);
  {
    PixelBufferLock lock(*e.m_halfImage);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        uint16_t* p = lock.pixels() + (size_t(y) * (w / 2) + x) * 3;
        p[0] = uint16_t(x * 1000);
        p[1] = uint16_t(y * 2000);
        p[2] = 777;
      }
  }
  gl_.MakeTarget(64, 64);
  e.m_displayImage = new DisplayImage();
  e.m_displayImage->SetImageSize(w, h);
  e.m_displayImage->Init(&surface_);
  ASSERT_EQ(e.m_displayImage->m_levels[1].width, 51);
  ASSERT_EQ(e.m_displayImage->m_levels[1].height, 26);
  e.m_displayImage->m_level = 1;
  e.m_displayImage->InvalidateTiles();
  e.m_displayImage->RestartTileUpload();
  {
    PixelBufferLock lock(*e.m_halfImage);
    e.UploadPreviewTiles(lock.pixels(), w / 2);
  }
  std::vector<uint16_t> texels(size_t(kTileSize) * kTileSize * 4);
  glBindTexture(GL_TEXTURE_2D, e.m_displayImage->m_levels[1].tiles[0].texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, texels.data());
  auto texel = [&](int x, int y) { return texels.data() + (size_t(y) * kTileSize + size_t(x)) * 4; };
  EXPECT_EQ(texel(10, 5)[0], g_aSqrtTable[10000]);
  EXPECT_EQ(texel(50, 5)[0], g_aSqrtTable[49000]);   // the preview's last column again
  EXPECT_EQ(texel(10, 25)[1], g_aSqrtTable[48000]);  // its last row again
  EXPECT_EQ(texel(10, 26)[0], 0);                    // the row below is cleared
  delete e.m_displayImage;
  e.m_displayImage = nullptr;
}

TEST_F(EngineFrame, AnAbortedSharpenPassLeavesTheFullSizeNotReady) {
  SyntheticEngine s(64, 64);
  AttachDisplay(s);
  RenderWindow& e = *s.engine;
  g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
  e.Render(&surface_);
  g_bFullVersionReady = true;
  g_bAbortProcessing = true;
  e.Render(&surface_);
  EXPECT_FALSE(g_bFullVersionInterpolatedAndSharpened);
  EXPECT_FALSE(e.RunSharpenPass());
}

TEST_F(EngineFrame, PixelReadOutReturnsTheProcessedSamplesAndTheirColor) {
  SyntheticEngine s(320, 240);
  AttachDisplay(s);
  RenderWindow& e = *s.engine;
  uint16_t r = 1, g = 1, b = 1;
  float color[4] = {};
  EXPECT_FALSE(e.ReadPixel(r, g, b, color, 10, 10));  // no preview yet

  g_bPreviewReady = g_bImageSizeReady = g_bNewImageData = true;
  e.Render(&surface_);
  // Preview: the half-size pixel under the point.
  ASSERT_TRUE(e.ReadPixel(r, g, b, color, 100, 60));
  auto want = BlockSamples(100 / 16, 60 / 16);
  EXPECT_EQ(r, want[0]);
  EXPECT_EQ(g, want[1]);
  EXPECT_EQ(b, want[2]);

  g_bFullVersionReady = true;
  e.Render(&surface_);
  // A pixel with its own value at display position (101, 61).
  uint16_t* p = const_cast<uint16_t*>(s.Final(101, 61));
  p[0] = 11111;
  p[1] = 22222;
  p[2] = 33333;
  ASSERT_TRUE(e.ReadPixel(r, g, b, color, 101, 61));
  EXPECT_EQ(g_readOutX, 101);
  EXPECT_EQ(g_readOutY, 61);
  EXPECT_EQ(r, 11111);
  EXPECT_EQ(g, 22222);
  EXPECT_EQ(b, 33333);
  uint8_t c[4];
  RenderWindow::LookupDisplayColor(*e.m_colorProcessor, 11111, 22222, 33333, c);
  EXPECT_FLOAT_EQ(color[0], c[0] / 255.0f);
  EXPECT_FLOAT_EQ(color[1], c[1] / 255.0f);
  EXPECT_FLOAT_EQ(color[2], c[2] / 255.0f);
  EXPECT_EQ(color[3], 1.0f);
  // Zoomed out, the 3 x 3 mean.
  e.SetZoom(0.5f);
  float ix, iy;
  e.m_displayImage->ScreenToImage(160, 120, &ix, &iy);
  p = const_cast<uint16_t*>(s.Final(int(ix), int(iy)));
  p[0] = 65535 - 8 * 100;  // the eight neighbours keep their block's value
  ASSERT_TRUE(e.ReadPixel(r, g, b, color, 160, 120));
  int32_t sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) sum += s.Final(int(ix) + dx, int(iy) + dy)[0];
  EXPECT_EQ(r, sum / 9);
  // In the margin band or off the image: zeros and opaque black.
  e.SetZoom(1.0f);
  ASSERT_TRUE(e.ReadPixel(r, g, b, color, 3, 3));
  EXPECT_EQ(r + g + b, 0);
  EXPECT_EQ(color[0] + color[1] + color[2], 0.0f);
  EXPECT_EQ(color[3], 1.0f);
  ASSERT_TRUE(e.ReadPixel(r, g, b, color, -50, 500));
  EXPECT_EQ(r + g + b, 0);
}

// ---------------------------------------------------------------- no GL

TEST(EngineHistogram, CountsTheDisplayedColorsOfEverySecondRowAndSixteenthColumn) {
  ResetEngineFlags();
  RenderWindow engine;
  ColorProcessor& cp = *engine.m_colorProcessor;
  // A table that shows the encoded value: cell k holds k x 255 / 127.
  for (int b = 0; b < kClutSize; ++b)
    for (int g = 0; g < kClutSize; ++g)
      for (int r = 0; r < kClutSize; ++r) {
        float* cell = cp.m_clut + ((size_t(b) * kClutSize + g) * kClutSize + r) * 4;
        cell[0] = r * 255.0f / 127.0f;
        cell[1] = g * 255.0f / 127.0f;
        cell[2] = b * 255.0f / 127.0f;
        cell[3] = 0.0f;
      }
  FillSqrtTable();
  const int w = 200 + 2 * kBorder, h = 120 + 2 * kBorder;
  engine.m_width = w;
  engine.m_height = h;
  const int pw = w / 2, ph = h / 2;
  std::vector<uint16_t> preview(size_t(pw) * ph * 3);
  std::mt19937 rng(5);
  // Samples whose shown value is far from a rounding tie.
  auto pick = [&] {
    for (;;) {
      const uint16_t v = uint16_t(rng());
      const double shown = g_aSqrtTable[v] * 255.0 / 65536.0;
      if (std::fabs(shown - std::floor(shown) - 0.5) > 0.02) return v;
    }
  };
  for (auto& v : preview) v = pick();
  int expected[3][256] = {};
  int sampled = 0;
  for (int y = 0; y < (h - 2 * kBorder) / 2; y += 2) {
    for (int x = 0; x < (w - 2 * kBorder) / 2; x += 16) {
      const uint16_t* p = preview.data() + (size_t(kBorder / 2 + y) * pw + size_t(kBorder / 2 + x)) * 3;
      for (int c = 0; c < 3; ++c) expected[c][int(std::lround(g_aSqrtTable[p[c]] * 255.0 / 65536.0))] += 2;
      ++sampled;
    }
  }
  engine.m_histogram.Clear();
  engine.ComputeHistogram(preview.data(), pw);
  int total = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(engine.m_histogram.red[i], expected[0][i]) << i;
    EXPECT_EQ(engine.m_histogram.green[i], expected[1][i]) << i;
    EXPECT_EQ(engine.m_histogram.blue[i], expected[2][i]) << i;
    total += engine.m_histogram.red[i];
  }
  EXPECT_EQ(sampled, 30 * 7);
  EXPECT_EQ(total, 2 * sampled);
}

// The sharpen kernel written out directly, for one sample.
int32_t SharpenedSample(const std::vector<uint16_t>& img, int w, int x, int y, int c, int t) {
  auto at = [&](int xx, int yy) { return int32_t(img[(size_t(yy) * w + xx) * 3 + c]); };
  const int32_t p = at(x, y);
  const int32_t e = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
  const int32_t d = at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
  return std::clamp(p + ((t * (12 * p - 2 * e - d)) >> 8), 0, 65535);
}

TEST(EngineSharpen, MatchesTheKernelAlsoAboveTheOldRowLimit) {
  for (const int w : {37, 8700}) {
    SCOPED_TRACE(w);
    ResetEngineFlags();
    RenderWindow engine;
    const int h = 40;
    engine.m_width = w;
    engine.m_height = h;
    engine.m_sharpen = 0.6f;
    std::vector<uint16_t> img(size_t(w) * h * 3);
    std::mt19937 rng(9);
    for (auto& v : img) v = uint16_t(rng());
    engine.m_fullImage = MakeFullImageBuffer(w, h);
    {
      PixelBufferLock lock(*engine.m_fullImage);
      for (int y = 0; y < h; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(lock.pixels()) + ptrdiff_t(y) * engine.m_fullImage->rowStride,
                    img.data() + size_t(y) * w * 3, size_t(w) * 6);
    }
    engine.m_finalImage = static_cast<uint16_t*>(pool_alloc((uint64_t(w) * h + 16) * 6));
    std::memset(engine.m_finalImage, 0, (size_t(w) * h + 16) * 6);
    ASSERT_TRUE(engine.RunSharpenPass());
    const int t = int(0.6f * 255.0f * 0.5f);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          const uint16_t got = engine.m_finalImage[(size_t(y) * w + x) * 3 + c];
          if (y < 2 || y >= h - 2 || x < 2 || x >= w - 2) {
            ASSERT_EQ(got, 0) << "edge written at " << x << "," << y;
          } else {
            ASSERT_EQ(got, SharpenedSample(img, w, x, y, c, t)) << x << "," << y << " " << c;
          }
        }
      }
    }
    // The pass flags the table cells the output uses.
    EXPECT_TRUE(engine.m_bClutDirty);
  }
}

TEST(EngineSharpen, NoiseBlendMixesTheFilteredImageAndSharpensOnlyEdges) {
  ResetEngineFlags();
  RenderWindow engine;
  const int w = 48, h = 32;
  engine.m_width = w;
  engine.m_height = h;
  engine.m_sharpen = 0.8f;
  engine.m_noiseLuminance = 0.5f;
  std::vector<uint16_t> full(size_t(w) * h * 3), filtered(full.size());
  std::mt19937 rng(4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // A step edge down the middle, noise on top in the unfiltered image.
        const int base = x < w / 2 ? 8000 : 40000;
        filtered[(size_t(y) * w + x) * 3 + c] = uint16_t(base + c * 1000);
        full[(size_t(y) * w + x) * 3 + c] = uint16_t(base + c * 1000 + int(rng() % 2000) - 1000);
      }
  auto fill = [&](PixelBuffer& buffer, const std::vector<uint16_t>& image) {
    PixelBufferLock lock(buffer);
    for (int y = 0; y < h; ++y)
      std::memcpy(reinterpret_cast<uint8_t*>(lock.pixels()) + ptrdiff_t(y) * buffer.rowStride,
                  image.data() + size_t(y) * w * 3, size_t(w) * 6);
  };
  engine.m_fullImage = MakeFullImageBuffer(w, h);
  fill(*engine.m_fullImage, full);
  engine.m_denoisedImage = new PixelBuffer(w, h);
  fill(*engine.m_denoisedImage, filtered);
  engine.m_finalImage = static_cast<uint16_t*>(pool_alloc((uint64_t(w) * h + 16) * 6));
  g_bNoiseFilterReady = true;
  ASSERT_TRUE(engine.RunSharpenPass());
  g_bNoiseFilterReady = false;

  std::vector<uint16_t> blurred(filtered);
  BlurBinomial3x3Serial(filtered.data(), w * 6, blurred.data(), w * 6, w, h);
  const int t = int(0.8f * 255.0f * 0.5f), mix = 128;
  const float k = EstimateNoiseLevel() * 0.001f * 0.02f + 3.0f;
  const int threshold = int(k * k);
  int sharpened = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      auto at = [&](const std::vector<uint16_t>& img, int xx, int yy, int c) {
        return int(img[(size_t(yy) * w + xx) * 3 + c]);
      };
      const int d = at(blurred, x, y, 1) - at(filtered, x, y, 1);
      for (int c = 0; c < 3; ++c) {
        int v = (at(filtered, x, y, c) * mix + at(full, x, y, c) * (256 - mix)) >> 8;
        if (d * d > threshold) {
          const int e =
              at(blurred, x - 1, y, c) + at(blurred, x + 1, y, c) + at(blurred, x, y - 1, c) + at(blurred, x, y + 1, c);
          const int q = at(blurred, x - 1, y - 1, c) + at(blurred, x + 1, y - 1, c) + at(blurred, x - 1, y + 1, c) +
                        at(blurred, x + 1, y + 1, c);
          v += (t * (12 * at(blurred, x, y, c) - 2 * e - q)) >> 8;
          sharpened += c == 0;
        }
        ASSERT_EQ(engine.m_finalImage[(size_t(y) * w + x) * 3 + c], std::clamp(v, 0, 65535))
            << x << "," << y << " " << c;
      }
    }
  // Only the columns beside the edge pass the noise threshold.
  EXPECT_GT(sharpened, 0);
  EXPECT_LT(sharpened, (w - 4) * (h - 4) / 4);
}

TEST(EngineThumbnail, SoftwareReadBackSamplesACentredSquareBottomUp) {
  ResetEngineFlags();
  g_imageBorder = 0;
  RenderWindow engine;
  const int w = 514, h = 300;
  engine.m_width = w;
  engine.m_height = h;
  ColorProcessor& cp = *engine.m_colorProcessor;
  for (size_t i = 0; i < size_t(kClutSize) * kClutSize * kClutSize; ++i) {
    const int r = int(i % kClutSize), g = int(i / kClutSize % kClutSize), b = int(i / kClutSize / kClutSize);
    float* cell = cp.m_clut + i * 4;
    cell[0] = r * 255.0f / 127.0f;
    cell[1] = g * 255.0f / 127.0f;
    cell[2] = b * 255.0f / 127.0f;
    cell[3] = 40.0f;
  }
  FillSqrtTable();
  engine.m_finalImage = static_cast<uint16_t*>(pool_alloc((uint64_t(w) * h + 16) * 6));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = engine.m_finalImage + (size_t(y) * w + x) * 3;
      p[0] = uint16_t(x * 127);
      p[1] = uint16_t(y * 200);
      p[2] = 30000;
    }
  engine.ReadBackThumbnailSoftware();
  ASSERT_TRUE(g_bPreviewReadBackReady);
  const int64_t step = (int64_t(w) * 65536) / 257;
  int blackRows = 0;
  for (int i = 0; i < 256; ++i) {
    const int64_t row = ((int64_t(h - w) * 32768 + step / 2) + i * step) >> 16;
    const uint8_t* out = reinterpret_cast<const uint8_t*>(g_previewReadBack + size_t(255 - i) * 256);
    if (row < 0 || row >= h) {
      for (int j = 0; j < 256 * 4; ++j) ASSERT_EQ(out[j], 0) << i;
      ++blackRows;
      continue;
    }
    for (const int j : {0, 100, 255}) {
      const int64_t column = (step / 2 + j * step) >> 16;
      const uint16_t* p = engine.m_finalImage + (size_t(row) * w + size_t(column)) * 3;
      uint8_t want[4];
      RenderWindow::LookupDisplayColor(cp, p[0], p[1], p[2], want);
      EXPECT_EQ(out[4 * j + 0], want[3]);
      EXPECT_EQ(out[4 * j + 1], want[2]);
      EXPECT_EQ(out[4 * j + 2], want[1]);
      EXPECT_EQ(out[4 * j + 3], want[0]) << i << "," << j;
    }
  }
  EXPECT_GT(blackRows, 90);  // 514 x 300 leaves about 106 empty rows
  g_imageBorder = kBorder;
  g_bPreviewReadBackReady = false;
}

TEST(EngineWhiteBalance, PickSetsTheTemperatureOfTheConvertedSample) {
  ResetEngineFlags();
  RenderWindow engine;
  ColorProcessor& cp = *engine.m_colorProcessor;
  cp.m_temperature = 6500.0f;
  cp.m_inputOffset[0] = cp.m_inputOffset[1] = cp.m_inputOffset[2] = 0.01f;
  const float m[3][3] = {{1.2f, -0.1f, -0.1f}, {-0.2f, 1.3f, -0.1f}, {0.0f, -0.3f, 1.3f}};
  std::memcpy(cp.m_cameraToSrgb, m, sizeof m);
  engine.m_bClutDirty = false;
  engine.PickWhiteBalance(30000.7f, 25000.2f, 12000.9f);
  float v[3] = {30000 - 655.35f, 25000 - 655.35f, 12000 - 655.35f};
  RgbTriple rgb;
  for (int r = 0; r < 3; ++r) rgb[r] = std::max(m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2], 0.0f) / 65535.0f;
  EXPECT_EQ(cp.m_temperature, RgbToColorTemperature(rgb));
  EXPECT_NE(cp.m_temperature, 6500.0f);
  EXPECT_TRUE(engine.m_bClutDirty);
  // A pixel whose converted blue is 0 leaves the temperature alone.
  cp.m_temperature = 6500.0f;
  engine.m_bClutDirty = false;
  engine.PickWhiteBalance(30000.0f, 25000.0f, 0.0f);
  EXPECT_EQ(cp.m_temperature, 6500.0f);
  EXPECT_FALSE(engine.m_bClutDirty);
}

}  // namespace
}  // namespace halvex
