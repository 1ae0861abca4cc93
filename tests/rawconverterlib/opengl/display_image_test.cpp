/*
 * Draws synthetic pictures through DisplayImage and compares the pixels read back with colours
 * worked out on the CPU. BlockColor is the common reference: BlockImage fills the tiles from it,
 * and CheckAgainstImage looks the same colour up again through ScreenToImage. A drawing test
 * usually makes a display, uploads a colour table, uploads a level and then calls DrawNow. Much of
 * the display's state lives in globals, which the fixture sets before each test. One test puts a
 * wrapper between GLEW and the driver to make shader compilation fail. The last tests check error
 * reports, tile counts, pan, rotation and crop without a GL context.
 */
#include "rawconverterlib/opengl/display_image.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "decoder/decoder.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "support/display_test_support.h"

namespace halvex {
namespace {

using test::EncodedImage;
using test::IdentityByte;

// Colour of a 16 x 16 block of the test picture, as encoded samples.
std::array<uint16_t, 3> BlockColor(int bx, int by) {
  // Each channel is an 8-bit value from 30 to 229, times 257 to spread it over 16 bits, so no
  // block is black or at full scale. Block (0, 0) gives 30 in all three channels, and block (1, 0)
  // gives 67, 37 and 43.
  return {uint16_t(((bx * 37 + by * 11) % 200 + 30) * 257), uint16_t(((by * 53 + bx * 7) % 200 + 30) * 257),
          uint16_t(((bx * 13 + by * 29) % 200 + 30) * 257)};
}

// Halving width, height and block together gives the same picture at half size, which is how the
// tests fill level 1 to match level 0.
EncodedImage BlockImage(int width, int height, int block) {
  EncodedImage image{width, height, std::vector<uint16_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto c = BlockColor(x / block, y / block);
      // Six bytes are the three 16-bit samples of one pixel.
      std::memcpy(image.samples.data() + (size_t(y) * width + x) * 3, c.data(), 6);
    }
  return image;
}

// Holds the GL context and the surface that the displays draw to. Tests keep their display in a
// local variable, so it is destroyed while the context still exists.
class DisplayGl : public ::testing::Test {
 protected:
  void SetUp() override {
    HALVEX_REQUIRE_GL(gl_);
    // These are process-wide, and a test may leave them changed, so each test starts from the same
    // values.
    g_bUseShaders = true;
    g_bNoFramebuffer = false;
    g_bRedrawDisplay = false;
    g_bShowLoadingImage = false;
    g_bDisplayPauseRequest = false;
    g_bDisplayResumeDelay = false;
    g_bPreviewReadBackReady = false;
  }
  // The fixed-function tests end with shaders switched off, either by the test or by the display's
  // own fallback.
  void TearDown() override { g_bUseShaders = true; }

  // A display of an image of the given size drawn into a vw x vh target.
  std::unique_ptr<DisplayImage> MakeDisplay(int width, int height, int vw, int vh) {
    // The sizes are set before Init because Init lays out the tiles from them.
    gl_.MakeTarget(vw, vh);
    auto display = std::make_unique<DisplayImage>();
    display->SetViewportSize(vw, vh);
    display->SetImageSize(width, height);
    display->Init(&surface_);
    return display;
  }

  // Draws and returns the target's pixels.
  std::vector<uint8_t> DrawNow(DisplayImage& display) {
    // Without this flag Draw may find nothing to do and leave the target as it was.
    g_bRedrawDisplay = true;
    display.Draw();
    return gl_.ReadPixels();
  }

  // Every `step`-th window pixel whose image point lies at least `margin` image
  // pixels inside a block shows that block's colour; window pixels off the
  // image are black. Returns how many pixels were checked.
  int CheckAgainstImage(const DisplayImage& display, const std::vector<uint8_t>& pixels, int block, int step,
                        float margin) {
    // The count lets callers demand a minimum, so that a view in which nearly every pixel is
    // skipped does not pass unnoticed.
    int checked = 0, offImage = 0;
    const int W = display.m_levels[0].width, H = display.m_levels[0].height;
    for (int sy = 1; sy < gl_.height(); sy += step) {
      for (int sx = 1; sx < gl_.width(); sx += step) {
        float ix, iy;
        // Half a pixel is added because the colour belongs to the pixel's centre, not to its
        // corner.
        display.ScreenToImage(float(sx) + 0.5f, float(sy) + 0.5f, &ix, &iy);
        // The pixels read back start with the bottom row, while window coordinates start at the
        // top.
        const uint8_t* got = gl_.At(pixels, sx, gl_.height() - 1 - sy);
        // Points up to 2 image pixels outside the edge are checked neither here nor below, as
        // blending at the border may colour them either way.
        if (ix < -2 || iy < -2 || ix > W + 2 || iy > H + 2) {
          ++offImage;
          EXPECT_EQ(got[0] + got[1] + got[2], 0) << "off the image at " << sx << "," << sy;
          continue;
        }
        const float fx = std::fmod(ix, float(block)), fy = std::fmod(iy, float(block));
        // Near a block's edge, filtering mixes two colours. With blocks of 16 and a margin of 1.5,
        // only positions from 1.5 to 14.5 in each direction are compared. The tests on `ix` and
        // `iy` also drop negative coordinates before they are turned into block numbers.
        if (ix < margin || iy < margin || ix > W - margin || iy > H - margin || fx < margin || fy < margin ||
            fx > block - margin || fy > block - margin)
          continue;
        const auto want = BlockColor(int(ix) / block, int(iy) / block);
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(got[c], IdentityByte(want[c]), 1)
              << "window " << sx << "," << sy << " image " << ix << "," << iy << " channel " << c;
        }
        ++checked;
        // One wrong pixel usually means thousands, so the scan ends at the first failure.
        if (::testing::Test::HasFailure()) return checked;
      }
    }
    return checked;
  }

  test::GlTestContext gl_;
  // Built from `gl_`, so it has to be declared after it.
  test::TestSurface surface_{gl_};
};

TEST_F(DisplayGl, SetUpCompilesTheShadersAndMakesABlackOpaqueTable) {
  auto display = MakeDisplay(100, 80, 64, 64);
  EXPECT_TRUE(display->m_initialised);
  EXPECT_TRUE(g_bDisplayInitialised);
  EXPECT_TRUE(g_bUseShaders);
  ASSERT_NE(g_pColorTableBytes, nullptr);
  // The table has 128 x 128 x 128 cells of 4 bytes; the first cell, one in between and the last
  // are looked at.
  for (size_t i : {size_t(0), size_t(12345), size_t(128 * 128 * 128 - 1)}) {
    EXPECT_EQ(g_pColorTableBytes[4 * i + 0], 0);
    EXPECT_EQ(g_pColorTableBytes[4 * i + 3], 255);
  }
  GLint format = 0;
  glBindTexture(GL_TEXTURE_2D, display->m_levels[0].tiles.at(0).texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(format, GL_RGBA16);
  glBindTexture(GL_TEXTURE_3D, display->ColorTableTexture());
  GLint depth = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
  EXPECT_EQ(depth, 128);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Before the first table every colour is black; with clipped colours shown,
  // every pixel is red (the table's alpha is 255 everywhere).
  EncodedImage image = BlockImage(100, 80, 16);
  test::UploadLevel(*display, 0, image);
  auto pixels = DrawNow(*display);
  EXPECT_EQ(gl_.At(pixels, 32, 32)[0], 0);
  display->m_showClipped = true;
  pixels = DrawNow(*display);
  EXPECT_EQ(gl_.At(pixels, 32, 32)[0], 255);
  EXPECT_EQ(gl_.At(pixels, 32, 32)[1], 0);

  // A second Init with nothing to lay out changes nothing.
  const size_t tiles = display->m_levels[0].tiles.size();
  display->Init(&surface_);
  EXPECT_EQ(display->m_levels[0].tiles.size(), tiles);
  // The destructor gives up the global table, so the next display does not start with this one's
  // colours.
  display.reset();
  EXPECT_EQ(g_pColorTableBytes, nullptr);
}

TEST_F(DisplayGl, ShaderReadBackEqualsTheProcessorsTableLookup) {
  // The target is as large as the image, so that each window pixel shows one image pixel.
  const int W = 512, H = 256;
  auto display = MakeDisplay(W, H, W, H);

  // A real table from the colour processor, adjustments away from neutral.
  g_nColorSpace = 0;
  g_bMonitorProfile = false;
  Decoder decoder(DecoderInstanceKind::main);
  const float m[3][3] = {{3.2f, -1.5f, -0.5f}, {-0.95f, 1.85f, 0.04f}, {0.05f, -0.2f, 1.05f}};
  std::memcpy(decoder.color_matrix_1, m, sizeof m);
  std::memcpy(decoder.color_matrix_2, m, sizeof m);
  RenderColorProcessor processor;
  processor.m_temperature = 5200.0f;
  processor.m_contrast = 0.2f;
  processor.m_vibrance = 0.3f;
  processor.m_brightness = 1.6f;
  std::memset(processor.m_cellMask, 1, size_t(kClutSize) * kClutSize * kClutSize);
  processor.BuildClut(decoder);
  // The build's byte copy rounds each value to nearest, so that the display
  // stays within one step of the processor's lookup; a truncated copy is
  // measured too, within the further step truncation costs.
  std::vector<uint8_t> truncated(size_t(4) * 128 * 128 * 128);
  // A table value of 99.7 must be 100 in the built bytes and becomes 99 in the truncated copy.
  for (size_t i = 0; i < truncated.size(); ++i) {
    ASSERT_EQ(g_pColorTableBytes[i], uint8_t(std::clamp(std::lround(processor.m_clut[i]), 0L, 255L))) << i;
    truncated[i] = uint8_t(std::clamp(processor.m_clut[i], 0.0f, 255.0f));
  }
  display->UploadColorTable();

  // Random linear samples, constant over 4 x 2 blocks (the red and blue
  // planes sit 0.2 pixel off the green one), encoded as the engine does.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> any(0, 65535);
  // One colour for each 4 x 2 block, 128 x 128 in all.
  std::vector<std::array<uint16_t, 3>> linear(size_t(W / 4) * (H / 2));
  for (auto& c : linear) c = {uint16_t(any(rng)), uint16_t(any(rng)), uint16_t(any(rng))};
  // Include the corners of the table.
  linear[0] = {0, 0, 0};
  linear[1] = {65535, 65535, 65535};
  linear[2] = {65535, 0, 0};
  linear[3] = {0, 0, 65535};
  EncodedImage image{W, H, std::vector<uint16_t>(size_t(W) * H * 3)};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Pixel (5, 3), for example, lies in block column 1 and block row 1 and takes entry 128 + 1
      // = 129.
      const auto& c = linear[size_t(y / 2) * (W / 4) + size_t(x / 4)];
      uint16_t* s = image.samples.data() + (size_t(y) * W + x) * 3;
      // The tiles hold encoded samples, while LookupClut below is given the linear ones. The two
      // agree only if the shader undoes this encoding before it reads the table.
      for (int i = 0; i < 3; ++i) s[i] = g_aSqrtTable[c[i]];
    }
  test::UploadLevel(*display, 0, image);

  // Pixels in the middle of each block, against the processor's lookup.
  auto worstDifference = [&](int tolerance) {
    const auto pixels = DrawNow(*display);
    int worst = 0, checked = 0;
    for (int y = 0; y < H; y += 2) {
      for (int x = 0; x < W; ++x) {
        // Columns 1 and 2 of each four keep clear of the block edges, where the shifted red and
        // blue planes would pick up the neighbouring colour.
        if (x % 4 != 1 && x % 4 != 2) continue;
        const auto& c = linear[size_t(y / 2) * (W / 4) + size_t(x / 4)];
        uint16_t want[3];
        processor.LookupClut(&want[0], &want[1], &want[2], c[0], c[1], c[2]);
        const uint8_t* got = gl_.At(pixels, x, H - 1 - y);
        for (int i = 0; i < 3; ++i) {
          // Both sides as the 8-bit colours they show.
          const int diff = std::abs(int(got[i]) - int(std::lround(want[i] / 257.0)));
          worst = std::max(worst, diff);
          EXPECT_LE(diff, tolerance) << "pixel " << x << "," << y << " channel " << i << " got " << int(got[i])
                                     << " want " << want[i] / 257.0;
          if (HasFailure()) return worst;
        }
        ++checked;
      }
    }
    // Half the columns and one row of each two: 256 x 128 = 32768 pixels. An early return on
    // failure does not get here.
    EXPECT_EQ(checked, W / 2 * H / 2);
    return worst;
  };
  const int rounded = worstDifference(1);
  // Overwrites the display's own bytes in place. The upload has to follow, since drawing reads the
  // texture and not this array.
  std::copy(truncated.begin(), truncated.end(), g_pColorTableBytes);
  display->UploadColorTable();
  const int asTruncated = worstDifference(2);
  // Goes into the test report, so the measured difference can be read even when the test passes.
  RecordProperty("worst_built_table", rounded);
  RecordProperty("worst_truncated_table", asTruncated);
}

TEST_F(DisplayGl, ClippedColorsArePaintedRed) {
  auto display = MakeDisplay(64, 32, 64, 32);
  test::FillIdentityTable(100);  // red cells 100 and up are clipped
  display->UploadColorTable();
  EncodedImage image{64, 32, std::vector<uint16_t>(64 * 32 * 3)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint16_t* s = image.samples.data() + (size_t(y) * 64 + x) * 3;
      // The left half stays below the clipped cells and the right half is at full red; the pixels
      // read at x = 10 and x = 50 lie on either side.
      s[0] = x < 32 ? 20000 : 65535;
      s[1] = 30000;
      s[2] = 40000;
    }
  test::UploadLevel(*display, 0, image);
  display->m_showClipped = true;
  auto pixels = DrawNow(*display);
  const uint8_t* plain = gl_.At(pixels, 10, 10);
  EXPECT_NEAR(plain[0], IdentityByte(20000), 1);
  EXPECT_NEAR(plain[1], IdentityByte(30000), 1);
  const uint8_t* clipped = gl_.At(pixels, 50, 10);
  EXPECT_EQ(clipped[0], 255);
  EXPECT_EQ(clipped[1], 0);
  EXPECT_EQ(clipped[2], 0);
  display->m_showClipped = false;
  pixels = DrawNow(*display);
  // Full red is 255 with or without the marking, so only the green channel shows that the marking
  // is gone.
  EXPECT_EQ(gl_.At(pixels, 50, 10)[0], 255);
  EXPECT_NEAR(gl_.At(pixels, 50, 10)[1], IdentityByte(30000), 1);
}

TEST_F(DisplayGl, TilesAtBothLevelsUploadAndDrawInPlace) {
  const int W = 2500, H = 1500;
  auto display = MakeDisplay(W, H, W, H);
  // Level sizes and the tile grid of a 2500 x 1500 image.
  EXPECT_EQ(display->m_levels[0].tileCount, 6);
  EXPECT_EQ(display->m_levels[1].tileCount, 2);
  EXPECT_EQ(display->m_levels[1].width, 1250);
  EXPECT_EQ(display->m_levels[1].height, 750);
  test::FillIdentityTable();
  display->UploadColorTable();

  // Tiles come column by column; the last column and row are short.
  display->m_level = 0;
  display->RestartTileUpload();
  std::vector<std::array<int, 4>> jobs;
  EncodedImage image = BlockImage(W, H, 16);
  // Invalidating marks the tiles as due and restarting sends the sweep back to the first one. As
  // shown below, a restart alone hands out nothing after a finished sweep.
  display->InvalidateTiles();
  display->RestartTileUpload();
  {
    // The short column is 2500 - 2048 = 452 wide and the short row 1500 - 1024 = 476 high.
    std::vector<std::array<int, 4>> expected = {{0, 0, 1024, 1024},      {0, 1024, 1024, 476}, {1024, 0, 1024, 1024},
                                                {1024, 1024, 1024, 476}, {2048, 0, 452, 1024}, {2048, 1024, 452, 476}};
    DisplayImage& d = *display;
    while (auto job = d.NextTileUpload()) {
      jobs.push_back({job->GetX(), job->GetY(), job->GetWidth(), job->GetHeight()});
    }
    EXPECT_EQ(jobs, expected);
    // A finished sweep hands out nothing until the level is invalidated.
    d.RestartTileUpload();
    EXPECT_EQ(d.NextTileUpload(), nullptr);
    // The sweep above took its jobs without filling them, so the tiles are marked as due again
    // before the real upload.
    d.InvalidateTiles();
  }
  // Blocks of 8 at half size cover the same parts of the picture as blocks of 16 at full size, so
  // one reference serves both levels.
  test::UploadLevel(*display, 1, BlockImage(W / 2, H / 2, 8));
  // The second column of the half-size level holds what is left of 1250 after 1024.
  EXPECT_EQ(display->m_levels[1].tiles[1].width, 226);
  display->InvalidateTiles();
  test::UploadLevel(*display, 0, image);
  display->m_level = 0;

  auto pixels = DrawNow(*display);
  // The scan visits 357 x 215 pixels, and about two thirds of them lie inside the margin of their
  // block, so 20000 leaves ample room.
  EXPECT_GT(CheckAgainstImage(*display, pixels, 16, 7, 1.5f), 20000);
  // Around the tile corner at (1024, 1024) and the last column.
  for (const auto& [x, y] :
       {std::pair{1020, 1020}, {1028, 1021}, {1021, 1030}, {1030, 1030}, {2490, 1490}, {2060, 500}}) {
    // The chosen points lie at least two pixels inside their 16-pixel block, so a wrong colour
    // means a misplaced tile and not blending.
    const auto want = BlockColor(x / 16, y / 16);
    const uint8_t* got = gl_.At(pixels, x, H - 1 - y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], IdentityByte(want[c]), 1) << x << "," << y;
  }

  // Below 50 % the half-size level is drawn.
  display->SetZoom(0.25f);
  pixels = DrawNow(*display);
  // At this zoom a window pixel covers 4 image pixels, hence the wider margin of 5, which leaves 6
  // of 16 positions in each direction and far fewer checks.
  EXPECT_GT(CheckAgainstImage(*display, pixels, 16, 5, 5.0f), 400);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DisplayGl, ZoomPanAndRotationPlaceTheImageWhereScreenToImageSaysSo) {
  const int W = 700, H = 500;
  auto display = MakeDisplay(W, H, 640, 480);
  test::FillIdentityTable();
  display->UploadColorTable();
  // Both levels are filled because the views below include a zoom of 0.3, which is drawn from the
  // half-size level.
  test::UploadLevel(*display, 1, BlockImage(350, 250, 8));
  test::UploadLevel(*display, 0, BlockImage(W, H, 16));
  display->m_level = 0;

  struct View {
    float zoom;
    double rotation;
    float panX, panY;
  };
  // Quarter, half and oblique turns in both directions, some with a pan, so that a wrong sign or
  // order of the transforms shows in at least one view.
  const View views[] = {{1.0f, 0.0, 0, 0},       {2.0f, 0.0, 40, -30}, {1.0f, M_PI / 2, 0, 0}, {1.0f, M_PI, 10, 5},
                        {1.5f, -M_PI / 2, 0, 0}, {1.0f, 0.5236, 0, 0}, {0.75f, -2.0, 25, 25},  {0.3f, 0.9, 0, 0}};
  for (const View& v : views) {
    SCOPED_TRACE(::testing::Message() << "zoom " << v.zoom << " rotation " << v.rotation);
    display->SetZoom(v.zoom);
    display->m_rotation = v.rotation;
    display->m_panX = v.panX;
    display->m_panY = v.panY;
    const auto pixels = DrawNow(*display);
    EXPECT_GT(CheckAgainstImage(*display, pixels, 16, 3, 2.5f), 200);
    // A later view would most likely repeat the same failure.
    if (HasFailure()) return;
  }
  // A quarter turn of a landscape picture: the window's top centre shows the
  // image's left column region, read through ScreenToImage.
  display->SetZoom(0.5f);
  display->m_rotation = M_PI / 2;
  display->m_panX = display->m_panY = 0;
  float ix, iy;
  display->ScreenToImage(320, 240 - 160, &ix, &iy);
  EXPECT_NEAR(ix, 350 - 320, 1e-3);  // 160 window pixels up is 320 image pixels left
  EXPECT_NEAR(iy, 250, 1e-3);
}

TEST_F(DisplayGl, CropFrameDarkensTheOutsideAndOutlinesTheSelection) {
  const int W = 400, H = 300;
  auto display = MakeDisplay(W, H, W, H);
  test::FillIdentityTable();
  display->UploadColorTable();
  // 160 * 257 is the 16-bit form of the byte 160; the darkened part is expected at half of it, 80.
  EncodedImage grey{W, H, std::vector<uint16_t>(size_t(W) * H * 3, uint16_t(160 * 257))};
  test::UploadLevel(*display, 0, grey);
  display->m_level = 0;
  display->SetCropFromScreenF(100.0f, 50.0f, 300.0f, 250.0f);
  display->m_cropMode = true;
  float l, t, r, b;
  display->GetCropScreenRect(&l, &t, &r, &b);
  EXPECT_FLOAT_EQ(l, 100.0f);
  EXPECT_FLOAT_EQ(t, 50.0f);
  EXPECT_FLOAT_EQ(r, 300.0f);
  EXPECT_FLOAT_EQ(b, 250.0f);
  const auto pixels = DrawNow(*display);
  // Takes coordinates from the top left, as the crop rectangle does, and flips the row for the
  // pixels read back.
  auto at = [&](int x, int y) { return gl_.At(pixels, x, H - 1 - y); };
  EXPECT_NEAR(at(200, 150)[0], 160, 1);  // inside
  EXPECT_NEAR(at(50, 150)[0], 80, 1);    // left of it
  EXPECT_NEAR(at(350, 20)[0], 80, 1);    // right
  EXPECT_NEAR(at(200, 20)[0], 80, 1);    // above
  EXPECT_NEAR(at(200, 280)[0], 80, 1);   // below
  // Four pixels to either side of the left edge at 100, clear of the outline itself.
  EXPECT_NEAR(at(104, 150)[0], 160, 1);
  EXPECT_NEAR(at(96, 150)[0], 80, 1);
  // The outline: white within a pixel of each edge.
  auto whiteNear = [&](int x, int y, int dx, int dy) {
    // A line along a pixel boundary may be rasterised on either side of it, so one pixel of play
    // is allowed.
    for (int k = -1; k <= 1; ++k) {
      const uint8_t* p = at(x + k * dx, y + k * dy);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) return true;
    }
    return false;
  };
  EXPECT_TRUE(whiteNear(100, 150, 1, 0));
  EXPECT_TRUE(whiteNear(300, 150, 1, 0));
  EXPECT_TRUE(whiteNear(200, 50, 0, 1));
  EXPECT_TRUE(whiteNear(200, 250, 0, 1));

  // The frame stays aligned with the window whatever the rotation.
  display->m_rotation = 0.7;
  // Set again after the turn, so the rectangle goes into rotated image coordinates and back. The
  // sines and cosines on the way cost a little precision, hence the tolerance instead of the
  // equality above.
  display->SetCropFromScreenF(120.0f, 60.0f, 280.0f, 200.0f);
  display->GetCropScreenRect(&l, &t, &r, &b);
  EXPECT_NEAR(l, 120.0f, 1e-3);
  EXPECT_NEAR(t, 60.0f, 1e-3);
  EXPECT_NEAR(r, 280.0f, 1e-3);
  EXPECT_NEAR(b, 200.0f, 1e-3);
}

TEST_F(DisplayGl, PreviewReadBackHoldsTheWholeImageAt256Wide) {
  const int W = 1024, H = 512;
  auto display = MakeDisplay(W, H, 640, 480);
  test::FillIdentityTable();
  display->UploadColorTable();
  test::UploadLevel(*display, 1, BlockImage(W / 2, H / 2, 16));
  test::UploadLevel(*display, 0, BlockImage(W, H, 32));
  display->m_level = 0;
  display->SetZoom(1.0f);
  display->m_rotation = 0.4;  // the read-back ignores the view
  display->m_panX = 100;
  display->ReadBackPreview();
  ASSERT_TRUE(g_bPreviewReadBackReady);
  // The read-back draws with a view of its own and has to put the user's rotation, pan and
  // viewport size back.
  EXPECT_EQ(display->m_rotation, 0.4);
  EXPECT_EQ(display->m_panX, 100.0f);
  EXPECT_EQ(display->m_viewportWidth, 640);
  // 1024 x 512 at 256 / 1024 fills rows 64 to 191 of the 256 x 256 square.
  int checked = 0;
  for (int wy = 0; wy < 256; wy += 3) {
    for (int wx = 0; wx < 256; wx += 3) {
      // The buffer starts with the bottom row. Red is in the highest byte of the word, then green,
      // then blue: 0x12345678 would be red 0x12, green 0x34 and blue 0x56.
      const uint32_t word = g_previewReadBack[size_t(255 - wy) * 256 + size_t(wx)];
      const int red = int(word >> 24), green = int((word >> 16) & 255), blue = int((word >> 8) & 255);
      // Rows 62, 63, 192 and 193 are not held to black, which allows for blending at the picture's
      // edge.
      if (wy < 62 || wy > 193) {
        EXPECT_EQ(red + green + blue, 0) << wx << "," << wy;
        continue;
      }
      // Maps the centre of a preview pixel to the image, 4 image pixels to one: column 10 is at 42
      // and row 70 at 26, which is block (1, 0).
      const float ix = (wx + 0.5f) * 4.0f, iy = (wy - 64 + 0.5f) * 4.0f;
      if (iy < 0 || iy >= H || std::fmod(ix, 32.0f) < 4 || std::fmod(ix, 32.0f) > 28 || std::fmod(iy, 32.0f) < 4 ||
          std::fmod(iy, 32.0f) > 28)
        continue;
      const auto want = BlockColor(int(ix) / 32, int(iy) / 32);
      EXPECT_NEAR(red, IdentityByte(want[0]), 1) << wx << "," << wy;
      EXPECT_NEAR(green, IdentityByte(want[1]), 1) << wx << "," << wy;
      EXPECT_NEAR(blue, IdentityByte(want[2]), 1) << wx << "," << wy;
      ++checked;
    }
  }
  EXPECT_GT(checked, 800);

  // Without framebuffer objects the read-back leaves the buffer alone.
  g_bPreviewReadBackReady = false;
  // A marker value; any write to the first word would replace it.
  g_previewReadBack[0] = 0x12345678;
  g_bNoFramebuffer = true;
  display->ReadBackPreview();
  g_bNoFramebuffer = false;
  EXPECT_FALSE(g_bPreviewReadBackReady);
  EXPECT_EQ(g_previewReadBack[0], 0x12345678u);
}

TEST_F(DisplayGl, ASmallerImageReusesTheFirstTilesAndDrawsOnlyItsOwn) {
  auto display = MakeDisplay(2500, 1500, 256, 256);
  const size_t made = display->m_levels[0].tiles.size();
  EXPECT_EQ(made, 6u);
  const GLuint first = display->m_levels[0].tiles[0].texture;
  display->SetImageSize(1025, 1024);
  display->Init(&surface_);
  // Tiles are kept for reuse when the image shrinks, so the size of `tiles` is not the number in
  // use; `tileCount` is.
  EXPECT_EQ(display->m_levels[0].tiles.size(), made);
  // 1025 pixels just spill into a second tile at full size, while the half size of 513 fits into
  // one.
  EXPECT_EQ(display->m_levels[0].tileCount, 2);
  EXPECT_EQ(display->m_levels[1].tileCount, 1);
  // The same texture name shows that the first tile was not made anew.
  EXPECT_EQ(display->m_levels[0].tiles[0].texture, first);
  // A sweep hands out the two tiles in use and no more.
  display->m_level = 0;
  display->InvalidateTiles();
  display->RestartTileUpload();
  int jobs = 0;
  while (auto job = display->NextTileUpload()) ++jobs;
  EXPECT_EQ(jobs, 2);
}

TEST_F(DisplayGl, AFrameWithNothingToRedrawDoesNotSwap) {
  auto display = MakeDisplay(64, 64, 64, 64);
  // Setting up the display may have asked for a redraw, so the request is withdrawn first.
  g_bRedrawDisplay = false;
  display->Draw();
  EXPECT_EQ(surface_.swaps, 0);
  display->SetZoom(1.0f);  // unchanged: no redraw
  display->Draw();
  EXPECT_EQ(surface_.swaps, 0);
  // A real change of zoom requests the redraw by itself, as InvalidateTiles does below; the test
  // does not touch the flag again.
  display->SetZoom(1.5f);
  display->Draw();
  EXPECT_EQ(surface_.swaps, 1);
  display->InvalidateTiles();
  display->Draw();
  EXPECT_EQ(surface_.swaps, 2);
}

TEST_F(DisplayGl, OverlaysDrawWithoutGlErrors) {
  auto display = MakeDisplay(3000, 2000, 800, 600);
  test::FillIdentityTable();
  display->UploadColorTable();
  test::UploadLevel(*display, 0, BlockImage(3000, 2000, 64));
  display->m_level = 0;
  display->m_rotation = 0.3;
  g_bShowLoadingImage = true;
  // The navigator's visible-area outline: white lines in the box hanging from
  // 70 pixels above the bottom, 30 from the left. Off when the view is taller
  // than the zoomed image.
  auto whiteIn = [&](const std::vector<uint8_t>& pixels, int x0, int x1, int y0, int y1) {
    // Rows count up from the bottom here, as in the pixels read back, which fits overlays placed
    // by their distance from the bottom.
    int white = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = gl_.At(pixels, x, y);
        white += p[0] == 255 && p[1] == 255 && p[2] == 255;
      }
    return white;
  };
  display->m_navigator = true;
  auto pixels = DrawNow(*display);
  EXPECT_GT(whiteIn(pixels, 40, 100, 20, 70), 30);
  // 2000 rows at 0.25 are 500, less than the window's 600, so no outline is due.
  display->SetZoom(0.25f);
  pixels = DrawNow(*display);
  EXPECT_EQ(whiteIn(pixels, 40, 100, 20, 70), 0);
  display->SetZoom(1.0f);
  display->m_navigator = false;
  pixels = DrawNow(*display);
  EXPECT_EQ(whiteIn(pixels, 40, 100, 20, 70), 0);

  // The statistics text: white on the line 404 pixels above the bottom.
  display->m_showDiagnostics = true;
  display->m_statistics.readOutColor[0] = 1.0f;
  pixels = DrawNow(*display);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_GT(whiteIn(pixels, 10, 200, 402, 416), 20);
  // The three draws before the statistics were switched on have not been counted.
  EXPECT_EQ(display->m_statistics.frame, 1);
  // A global that would otherwise put the loading bitmap into later pictures.
  g_bShowLoadingImage = false;
}

TEST_F(DisplayGl, LoadingBitmapShowsBelowTheCentreWhileALoadRuns) {
  auto display = MakeDisplay(400, 300, 400, 300);
  // The loading flag is the only thing that changes between the two frames, so any difference
  // comes from the bitmap.
  auto plain = DrawNow(*display);  // black: nothing uploaded
  g_bShowLoadingImage = true;
  auto loading = DrawNow(*display);
  g_bShowLoadingImage = false;
  int changedInside = 0, changedOutside = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool differs = std::memcmp(gl_.At(plain, x, y), gl_.At(loading, x, y), 3) != 0;
      // The bitmap's area is 128 x 32 pixels: its left edge is the window's middle column, and its
      // rows are 16 to 47 from the bottom.
      const bool inside = x >= 200 && x < 328 && y >= 16 && y < 48;
      (inside ? changedInside : changedOutside) += differs;
    }
  EXPECT_GT(changedInside, 100);
  EXPECT_EQ(changedOutside, 0);
}

TEST_F(DisplayGl, DrawParksForTheResizeHandshake) {
  auto display = MakeDisplay(64, 64, 64, 64);
  g_bDisplayPauseRequest = true;
  // Plays the GUI's part: it waits until Draw reports that it is parked and then lets it go. It
  // needs a thread of its own because Draw does not return while the request stands.
  std::thread gui([] {
    while (!g_bDisplayPaused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set before the request is withdrawn, since Draw may go on as soon as that happens and would
    // miss a later change.
    g_bDisplayResumeDelay = true;
    g_bDisplayPauseRequest = false;
  });
  g_bRedrawDisplay = true;
  display->Draw();  // returns once the GUI side let it go
  gui.join();
  // Draw itself has to clear both flags on its way out of the pause, and it still shows the frame
  // it was called for.
  EXPECT_FALSE(g_bDisplayPaused);
  EXPECT_FALSE(g_bDisplayResumeDelay);
  EXPECT_EQ(surface_.swaps, 1);
}

TEST_F(DisplayGl, FixedFunctionPathDrawsEightBitTilesAndPaintsClippedTexelsRed) {
  // Has to come before the display is made: Init decides by it on the tile format and on whether
  // to make a colour table.
  g_bUseShaders = false;
  auto display = MakeDisplay(128, 64, 128, 64);
  EXPECT_EQ(g_pColorTableBytes, nullptr);
  // Called without a table on purpose; it must return without a GL error or a crash.
  display->UploadColorTable();  // nothing to upload
  GLint format = 0;
  glBindTexture(GL_TEXTURE_2D, display->m_levels[0].tiles.at(0).texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(format, GL_RGBA8);
  EncodedImage image{128, 64, std::vector<uint16_t>(128 * 64 * 3)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      uint16_t* s = image.samples.data() + (size_t(y) * 128 + x) * 3;
      // The 8-bit tiles keep the high byte of a sample, so 100 << 8 is expected back as exactly
      // 100.
      s[0] = x < 64 ? 100 << 8 : 65535;
      s[1] = 50 << 8;
      s[2] = 200 << 8;
    }
  test::UploadLevel(*display, 0, image);
  auto pixels = DrawNow(*display);
  EXPECT_EQ(gl_.At(pixels, 30, 30)[0], 100);
  EXPECT_EQ(gl_.At(pixels, 30, 30)[1], 50);
  EXPECT_EQ(gl_.At(pixels, 30, 30)[2], 200);
  // No new UploadLevel follows, so the marking has to work from the samples handed over before.
  display->m_showClipped = true;
  pixels = DrawNow(*display);
  EXPECT_EQ(gl_.At(pixels, 30, 30)[0], 100);
  EXPECT_EQ(gl_.At(pixels, 100, 30)[0], 255);
  EXPECT_EQ(gl_.At(pixels, 100, 30)[1], 0);
  EXPECT_EQ(gl_.At(pixels, 100, 30)[2], 0);
}

// ---------------------------------------------------------------- a driver that refuses the shaders

// While set, GLEW's lookup of glShaderSource hands back a wrapper that gives
// the driver a source it cannot compile, so that the display's programs fail
// in the driver's own compiler. GLEW looks the entry points up again at every
// glewInit (the display's set-up calls it), which is when the wrapper goes in
// and, once the flag is clear, out again.
std::atomic<bool> g_shadersDoNotCompile{false};
// The driver's real function. It stays null until the wrapper has been handed out, which lets the
// test prove that the lookup was intercepted.
PFNGLSHADERSOURCEPROC g_driverShaderSource = nullptr;

// Drops the caller's source and compiles one with an undeclared name. That name turns up in the
// driver's message, where the test looks for it.
void GLAPIENTRY UncompilableShaderSource(GLuint shader, GLsizei, const GLchar* const*, const GLint*) {
  static const GLchar* const kText = "#version 120\nvoid main() { gl_FragColor = no_such_colour; }\n";
  g_driverShaderSource(shader, 1, &kText, nullptr);
}

}  // namespace
}  // namespace halvex

// Defined in the test program under the library's own name, so the dynamic linker resolves calls
// to this one first. It needs C linkage for the names to match. RTLD_NEXT then finds the next
// definition, the library's, and the static keeps the result for later calls.
extern "C" __GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) {
  using Lookup = __GLXextFuncPtr (*)(const GLubyte*);
  static const auto driver = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
  const __GLXextFuncPtr entry = driver(name);
  if (halvex::g_shadersDoNotCompile && std::strcmp(reinterpret_cast<const char*>(name), "glShaderSource") == 0) {
    // The real entry is stored before the wrapper is returned, as the wrapper calls through it.
    halvex::g_driverShaderSource = reinterpret_cast<PFNGLSHADERSOURCEPROC>(entry);
    return reinterpret_cast<__GLXextFuncPtr>(&halvex::UncompilableShaderSource);
  }
  return entry;
}

namespace halvex {
namespace {

// The display falls back to drawing without programs; the compiler's message
// goes to the error stream and the program goes on.
TEST_F(DisplayGl, ShadersThatDoNotCompileFallBackToTheFixedFunctionPath) {
  // Declared before the handler that writes to it by reference; the former handler is put back
  // before this goes out of scope.
  std::vector<std::pair<std::string, bool>> reports;
  auto previous =
      SetDisplayErrorHandler([&](const std::string& text, bool fatal) { reports.emplace_back(text, fatal); });
  ::testing::internal::CaptureStderr();
  g_shadersDoNotCompile = true;
  auto display = MakeDisplay(128, 64, 128, 64);
  // Cleared once Init is done, so that the next display gets the driver's own function again.
  g_shadersDoNotCompile = false;
  const std::string errors = ::testing::internal::GetCapturedStderr();
  SetDisplayErrorHandler(previous);
  ASSERT_NE(g_driverShaderSource, nullptr) << "the display compiled no shader";
  // A report is allowed, but not as fatal: the display goes on without shaders.
  for (const auto& [text, fatal] : reports) EXPECT_FALSE(fatal) << text;
  EXPECT_NE(errors.find("no_such_colour"), std::string::npos) << errors;
  EXPECT_TRUE(display->m_initialised);
  EXPECT_FALSE(g_bUseShaders);
  EXPECT_EQ(g_pColorTableBytes, nullptr);

  // The picture is drawn from 8-bit tiles.
  GLint format = 0;
  glBindTexture(GL_TEXTURE_2D, display->m_levels[0].tiles.at(0).texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(format, GL_RGBA8);
  const EncodedImage image = BlockImage(128, 64, 16);
  test::UploadLevel(*display, 0, image);
  const auto pixels = DrawNow(*display);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // The centres of blocks (0, 0), (4, 2) and (7, 3).
  for (const auto& [x, y] : {std::pair{8, 8}, {72, 40}, {120, 56}}) {
    const auto want = BlockColor(x / 16, y / 16);
    const uint8_t* got = gl_.At(pixels, x, 63 - y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c] >> 8, 1) << x << "," << y << " channel " << c;
  }
}

// ---------------------------------------------------------------- no GL needed

TEST(DisplayErrors, AContextThatCannotBeMadeCurrentIsReportedThroughTheHandler) {
  // Stands in for a window system that refuses the context, so this test needs no GL at all.
  struct RefusingSurface : DisplaySurface {
    bool MakeCurrent() override { return false; }
    void SwapBuffers() override {}
  } surface;
  std::vector<std::pair<std::string, bool>> reports;
  auto previous =
      SetDisplayErrorHandler([&](const std::string& text, bool fatal) { reports.emplace_back(text, fatal); });
  DisplayImage display;
  display.Init(&surface);
  SetDisplayErrorHandler(previous);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].second);
  EXPECT_NE(reports[0].first.find("OpenGL context"), std::string::npos);
  EXPECT_FALSE(display.m_initialised);
}

TEST(DisplayTiles, LevelSizesAndTileCountsFollowTheImage) {
  struct Case {
    int w, h, across0, down0, across1, down1;
  };
  // Counts round up: 8688 / 1024 is 8.5 and gives 9 tiles, and half of it, 4344, gives 5. The
  // sizes around 1024 catch an off-by-one at the tile boundary.
  const Case cases[] = {{1024, 1024, 1, 1, 1, 1},
                        {1025, 1024, 2, 1, 1, 1},
                        {2500, 1500, 3, 2, 2, 1},
                        {8688, 5792, 9, 6, 5, 3},
                        {1, 1, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    DisplayImage display;
    display.SetImageSize(c.w, c.h);
    EXPECT_TRUE(display.m_relayout);
    EXPECT_EQ(display.m_levels[0].TilesAcross(), c.across0) << c.w;
    EXPECT_EQ(display.m_levels[0].TilesDown(), c.down0) << c.h;
    EXPECT_EQ(display.m_levels[1].TilesAcross(), c.across1) << c.w;
    EXPECT_EQ(display.m_levels[1].TilesDown(), c.down1) << c.h;
    // The half size rounds up, so 1025 gives 513 and an image of one pixel keeps one pixel instead
    // of none.
    EXPECT_EQ(display.m_levels[1].width, (c.w + 1) / 2);
  }
}

TEST(DisplayTiles, SetImageSizeResetsThePanUnlessAtOneHundredPercent) {
  DisplayImage display;
  display.SetImageSize(2000, 1000);
  // Cleared by hand because no Init runs here to do the layout.
  display.m_relayout = false;
  display.SetZoom(2.0f);
  display.m_panX = 10;
  display.m_panY = 20;
  display.SetImageSize(2000, 1000);  // same size: pan reset, nothing to lay out
  EXPECT_EQ(display.m_panX, 0.0f);
  EXPECT_FALSE(display.m_relayout);
  display.m_panX = 10;
  display.SetImageSize(2000, 1000);
  EXPECT_EQ(display.m_panX, 0.0f);
  display.SetZoom(1.0f);
  display.m_panX = 10;
  // At 100 % the pan survives even a change of size, so the same spot can be compared from one
  // picture to the next.
  display.SetImageSize(3000, 1000);
  EXPECT_EQ(display.m_panX, 10.0f);
  EXPECT_TRUE(display.m_relayout);
}

TEST(DisplayView, PanFollowsTheDragInTheRotatedView) {
  DisplayImage display;
  display.SetImageSize(1000, 800);
  display.SetViewportSize(500, 400);
  display.SetZoom(2.0f);
  g_bRedrawDisplay = false;
  // The pan is kept in image pixels and runs against the drag: at zoom 2, 10 window pixels to the
  // right make -5 and 4 upwards make 2.
  display.Pan(10, -4);
  EXPECT_TRUE(g_bRedrawDisplay);
  EXPECT_NEAR(display.m_panX, -5.0f, 1e-5);
  EXPECT_NEAR(display.m_panY, 2.0f, 1e-5);
  // A quarter turn: dragging right moves the image point under the mouse.
  display.m_panX = display.m_panY = 0;
  display.m_rotation = M_PI / 2;
  float beforeX, beforeY, afterX, afterY;
  display.ScreenToImage(300, 250, &beforeX, &beforeY);
  display.Pan(20, 6);
  // The drag was 20 right and 6 down, so the image point that was at (300, 250) must now be found
  // at (320, 256).
  display.ScreenToImage(320, 256, &afterX, &afterY);
  EXPECT_NEAR(afterX, beforeX, 1e-3);
  EXPECT_NEAR(afterY, beforeY, 1e-3);
}

TEST(DisplayView, RotateByDragTurnsByTheAngleAboutTheCentre) {
  DisplayImage display;
  display.SetViewportSize(400, 300);
  // The centre is (200, 150), so the drag goes from 100 pixels right of it to 100 above it. That
  // is a quarter turn anticlockwise, negative because window rows count downwards.
  display.RotateByDrag(300, 150, 200, 50);  // from right of centre to above it
  EXPECT_NEAR(display.m_rotation, -M_PI / 2, 1e-6);
  display.RotateByDrag(200, 50, 300, 150);
  EXPECT_NEAR(display.m_rotation, 0.0, 1e-6);
}

TEST(DisplayView, CropRectangleRoundTripsThroughImageCoordinates) {
  DisplayImage display;
  display.SetImageSize(3000, 2000);
  display.SetViewportSize(800, 600);
  display.SetZoom(0.25f);
  display.m_panX = 120;
  display.m_panY = -40;
  // 400 x 300 window pixels at zoom 0.25 are 1600 x 1200 image pixels, and the centre of the
  // rectangle is window point (300, 230).
  display.SetCropFromScreen(100, 80, 500, 380);
  EXPECT_NEAR(display.m_cropWidth, 1600.0f, 1e-3);
  EXPECT_NEAR(display.m_cropHeight, 1200.0f, 1e-3);
  float ix, iy;
  display.ScreenToImage(300, 230, &ix, &iy);
  EXPECT_NEAR(display.m_cropCentreX, ix, 1e-2);
  EXPECT_NEAR(display.m_cropCentreY, iy, 1e-2);
  float l, t, r, b;
  display.GetCropScreenRect(&l, &t, &r, &b);
  EXPECT_NEAR(l, 100, 1e-3);
  EXPECT_NEAR(t, 80, 1e-3);
  EXPECT_NEAR(r, 500, 1e-3);
  EXPECT_NEAR(b, 380, 1e-3);
}

}  // namespace
}  // namespace halvex
