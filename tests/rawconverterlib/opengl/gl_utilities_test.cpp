#include "rawconverterlib/opengl/gl_utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "rawconverterlib/opengl/critical_section_lock.h"
#include "support/gl_test_context.h"

namespace halvex {
namespace {

// Writes an uncompressed bottom-up Windows bitmap; pixel(x, y) gives R, G, B, A
// with y counted from the top.
template <class Pixel>
std::string WriteBitmap(const std::string& name, int width, int height, int bits, Pixel pixel) {
  const std::string path = (std::filesystem::temp_directory_path() / ("halvex_gl_" + name + ".bmp")).string();
  const int rowBytes = ((width * bits / 8) + 3) & ~3;
  const uint32_t dataSize = uint32_t(rowBytes * height);
  std::vector<uint8_t> file(54 + dataSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, uint32_t(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  file[26] = 1;
  file[28] = uint8_t(bits);
  put32(34, dataSize);
  for (int row = 0; row < height; ++row) {
    uint8_t* p = file.data() + 54 + size_t(row) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> c = pixel(x, height - 1 - row);
      *p++ = c[2];
      *p++ = c[1];
      *p++ = c[0];
      if (bits == 32) *p++ = c[3];
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  return path;
}

std::array<uint8_t, 4> Pattern(int x, int y) {
  return {uint8_t(x * 3), uint8_t(y * 10), uint8_t(200 - x), uint8_t(x * 4 + y)};
}

std::vector<uint8_t> TextureLevel(GLuint texture, int level, int* width, int* height) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, height);
  std::vector<uint8_t> pixels(size_t(*width) * size_t(*height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!pixels.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

class GlUtilities : public ::testing::Test {
 protected:
  void SetUp() override {
    HALVEX_REQUIRE_GL(gl_);
    g_uiScale = 1.0f;
  }
  void TearDown() override { g_uiScale = 1.0f; }
  test::GlTestContext gl_;
};

TEST_F(GlUtilities, BitmapsBecomeRgbaTexturesBottomUpWithTheirAlpha) {
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const std::string path = WriteBitmap("pattern" + std::to_string(bits), 64, 16, bits, Pattern);
    const BitmapTexture loaded = LoadBitmapTexture(path, 1.0f);
    EXPECT_EQ(loaded.width, 64);
    EXPECT_EQ(loaded.height, 16);
    int w = 0, h = 0;
    const std::vector<uint8_t> level0 = TextureLevel(loaded.texture, 0, &w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 16);
    // Texture row 0 is the bitmap's bottom row.
    for (const auto& [x, y] : {std::pair{0, 0}, {5, 3}, {63, 15}, {20, 9}}) {
      const uint8_t* texel = level0.data() + (size_t(15 - y) * 64 + size_t(x)) * 4;
      const auto want = Pattern(x, y);
      EXPECT_EQ(texel[0], want[0]);
      EXPECT_EQ(texel[1], want[1]);
      EXPECT_EQ(texel[2], want[2]);
      EXPECT_EQ(texel[3], bits == 24 ? 255 : want[3]) << x << "," << y;
    }
    // The whole mipmap chain exists, down to 1 x 1.
    int lw = 0, lh = 0;
    TextureLevel(loaded.texture, 6, &lw, &lh);
    EXPECT_EQ(lw, 1);
    EXPECT_EQ(lh, 1);
    EXPECT_EQ(LoadTextureFile(path) != 0, true);
    std::filesystem::remove(path);
  }
}

TEST_F(GlUtilities, ScaledLoadFollowsTheScaleAndAMissingFileGivesAnEmptyTexture) {
  const std::string path = WriteBitmap("scaled", 64, 16, 24, Pattern);
  const BitmapTexture scaled = LoadBitmapTexture(path, 1.5f);
  EXPECT_EQ(scaled.width, 96);
  EXPECT_EQ(scaled.height, 24);
  // The mipmap builder stores power-of-two levels; the quads map them whole.
  int w = 0, h = 0;
  TextureLevel(scaled.texture, 0, &w, &h);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 32);
  std::filesystem::remove(path);

  const BitmapTexture missing = LoadBitmapTexture("/nonexistent/halvex/Loading.bmp", 1.0f);
  EXPECT_NE(missing.texture, 0u);
  EXPECT_EQ(missing.width, 0);
  EXPECT_EQ(missing.height, 0);
  TextureLevel(missing.texture, 0, &w, &h);
  EXPECT_EQ(w, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
}

TEST_F(GlUtilities, PaletteBitmapIsReadWithoutOverrunningItsRows) {
  // An 8-bit palette bitmap: two colours, a stripe pattern.
  const std::string path = (std::filesystem::temp_directory_path() / "halvex_gl_palette.bmp").string();
  const int width = 8, height = 2, rowBytes = 8;
  std::vector<uint8_t> file(54 + 8 + rowBytes * height, 0);
  file[0] = 'B';
  file[1] = 'M';
  file[2] = uint8_t(file.size());
  file[10] = 54 + 8;
  file[14] = 40;
  file[18] = width;
  file[22] = height;
  file[26] = 1;
  file[28] = 8;
  file[46] = 2;                                             // colours used
  const uint8_t palette[8] = {255, 0, 0, 0, 0, 0, 255, 0};  // blue, red (B, G, R, 0)
  std::copy(palette, palette + 8, file.begin() + 54);
  for (int i = 0; i < rowBytes * height; ++i) file[62 + i] = uint8_t(i % 2);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  const BitmapTexture loaded = LoadBitmapTexture(path, 1.0f);
  ASSERT_EQ(loaded.width, 8);
  int w = 0, h = 0;
  const std::vector<uint8_t> level0 = TextureLevel(loaded.texture, 0, &w, &h);
  ASSERT_EQ(level0.size(), 8u * 2 * 4);
  EXPECT_EQ(level0[0], 0);  // index 0: blue
  EXPECT_EQ(level0[2], 255);
  EXPECT_EQ(level0[4], 255);  // index 1: red
  EXPECT_EQ(level0[6], 0);
  std::filesystem::remove(path);
}

// Bounding boxes of lit pixels in the two halves of the target split at `splitY`.
struct Box {
  int left = 1 << 20, right = -1, bottom = 1 << 20, top = -1;
  void Add(int x, int y) {
    left = std::min(left, x);
    right = std::max(right, x);
    bottom = std::min(bottom, y);
    top = std::max(top, y);
  }
};

Box DrawnBox(test::GlTestContext& gl, const std::string& text, float x, float y, int fromY, int toY) {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, gl.width(), 0, gl.height(), -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3f(1, 1, 1);
  GLDrawText(text, x, y, 0);
  const std::vector<uint8_t> pixels = gl.ReadPixels();
  Box box;
  for (int py = fromY; py < toY; ++py) {
    for (int px = 0; px < gl.width(); ++px) {
      if (gl.At(pixels, px, py)[0] > 128) box.Add(px, py);
    }
  }
  return box;
}

TEST_F(GlUtilities, TextLineFeedMovesDownFourteenPixelsAtTheSameX) {
  gl_.MakeTarget(120, 80);
  const Box single = DrawnBox(gl_, "H", 20, 60, 0, 80);
  ASSERT_GE(single.right, 0) << "nothing drawn";
  // The glyph sits on the baseline one pixel below the given y.
  EXPECT_EQ(single.bottom, 59);
  EXPECT_EQ(single.left, 21);  // Helvetica's H starts one pixel in.
  const Box first = DrawnBox(gl_, "H\nH", 20, 60, 56, 80);
  const Box second = DrawnBox(gl_, "H\nH", 20, 60, 0, 56);
  ASSERT_GE(second.right, 0) << "second line not drawn";
  EXPECT_EQ(first.bottom - second.bottom, 14);
  EXPECT_EQ(first.top - second.top, 14);
  EXPECT_EQ(first.left, second.left);
  EXPECT_EQ(first.right, second.right);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlUtilities, UiScaleChoosesTheLargerFont) {
  gl_.MakeTarget(120, 80);
  g_uiScale = 1.0f;
  const Box small = DrawnBox(gl_, "H", 20, 40, 0, 80);
  g_uiScale = 1.49f;
  const Box large = DrawnBox(gl_, "H", 20, 40, 0, 80);
  ASSERT_GE(small.right, 0);
  ASSERT_GE(large.right, 0);
  EXPECT_EQ(small.top - small.bottom + 1, 9);   // Helvetica 12 capital height
  EXPECT_EQ(large.top - large.bottom + 1, 14);  // Helvetica 18 capital height
}

// A window whose units span two of the screen's pixels (a desktop scaled
// twice): what is drawn in units covers twice the pixels, a clip given in
// units clips there, and the text takes the larger font.
TEST_F(GlUtilities, AProjectionOfUnitsDrawsAtTheScreensPixels) {
  gl_.MakeTarget(120, 80);
  struct Unscaled {
    ~Unscaled() { SetPixelProjection(1, 1, 1); }
  } unscaled;
  SetPixelProjection(60, 40, 2);
  EXPECT_EQ(ProjectionPixelsPerUnit(), 2);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1, 1, 1);
  // A quad across the clip's edge: only its part inside is drawn.
  glEnable(GL_SCISSOR_TEST);
  ScissorInUnits(0, 0, 15, 40);
  glBegin(GL_QUADS);
  glVertex2f(10, 5);
  glVertex2f(20, 5);
  glVertex2f(20, 12);
  glVertex2f(10, 12);
  glEnd();
  glDisable(GL_SCISSOR_TEST);
  std::vector<uint8_t> pixels = gl_.ReadPixels();
  Box quad;
  for (int y = 0; y < gl_.height(); ++y)
    for (int x = 0; x < gl_.width(); ++x)
      if (gl_.At(pixels, x, y)[0] > 128) quad.Add(x, y);
  EXPECT_EQ(quad.left, 20);
  EXPECT_EQ(quad.right, 29);
  EXPECT_EQ(quad.bottom, 10);
  EXPECT_EQ(quad.top, 23);

  glClear(GL_COLOR_BUFFER_BIT);
  GLDrawText("H", 10, 20, 0);
  pixels = gl_.ReadPixels();
  Box letter;
  for (int y = 0; y < gl_.height(); ++y)
    for (int x = 0; x < gl_.width(); ++x)
      if (gl_.At(pixels, x, y)[0] > 128) letter.Add(x, y);
  ASSERT_GE(letter.right, 0) << "no text drawn";
  // Placed in units, drawn in the screen's pixels: Helvetica 18's capital
  // standing on the baseline a unit below the given y.
  EXPECT_EQ(letter.top - letter.bottom + 1, 14);
  EXPECT_EQ(letter.bottom, 38);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(CriticalSectionLock, HoldsTheSectionForItsScope) {
  CriticalSection section;
  bool otherGotIt = true;
  {
    CriticalSectionLock lock(section);
    CriticalSectionLock again(section);  // recursive, as a critical section is
    std::thread([&] { otherGotIt = section.try_lock(); }).join();
  }
  EXPECT_FALSE(otherGotIt);
  std::thread([&] {
    otherGotIt = section.try_lock();
    if (otherGotIt) section.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

}  // namespace
}  // namespace halvex
