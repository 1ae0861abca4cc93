#include "rawconverterlib/opengl/gl_utilities.h"

// The toolkit's headers before the image library's, which defines _WINDOWS_.
#include "core/app_globals.h"
#include "core/app_state.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include "platform/image_file.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace halvex {

namespace {

void InitialiseImageLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

// RGBA bytes of a 24- or 32-bit bitmap in the library's bottom-up row order.
std::vector<unsigned char> RgbaRows(FIBITMAP* dib, int width, int height) {
  std::vector<unsigned char> rgba(size_t(width) * size_t(height) * 4);
  const unsigned bpp = FreeImage_GetBPP(dib);
  for (int y = 0; y < height; ++y) {
    const BYTE* src = FreeImage_GetScanLine(dib, y);
    unsigned char* dst = rgba.data() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x, dst += 4) {
      if (bpp == 24) {
        dst[0] = src[FI_RGBA_RED];
        dst[1] = src[FI_RGBA_GREEN];
        dst[2] = src[FI_RGBA_BLUE];
        dst[3] = 255;
        src += 3;
      } else {
        dst[0] = src[FI_RGBA_RED];
        dst[1] = src[FI_RGBA_GREEN];
        dst[2] = src[FI_RGBA_BLUE];
        dst[3] = src[FI_RGBA_ALPHA];
        src += 4;
      }
    }
  }
  return rgba;
}

}  // namespace

BitmapTexture LoadBitmapTexture(const std::string& path, float scale) {
  InitialiseImageLibrary();
  FIBITMAP* dib = platform::LoadImageFile(path, FIF_BMP, BMP_DEFAULT);
  int width = int(FreeImage_GetWidth(dib));
  int height = int(FreeImage_GetHeight(dib));
  if (dib && scale != 1.0f) {
    const int w = int(float(width) * scale), h = int(float(height) * scale);
    FIBITMAP* scaled = (w > 0 && h > 0) ? FreeImage_Rescale(dib, w, h, FILTER_CATMULLROM) : nullptr;
    FreeImage_Unload(dib);
    dib = scaled;
    width = scaled ? w : 0;
    height = scaled ? h : 0;
  }
  // Palette and 16-bit bitmaps would be read past their rows as 32-bit pixels.
  if (dib && FreeImage_GetBPP(dib) != 24 && FreeImage_GetBPP(dib) != 32) {
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
    FreeImage_Unload(dib);
    dib = converted;
    if (!dib) width = height = 0;
  }
  std::vector<unsigned char> rgba;
  if (dib) rgba = RgbaRows(dib, width, height);

  BitmapTexture result;
  glGenTextures(1, &result.texture);
  glBindTexture(GL_TEXTURE_2D, result.texture);
  // An empty image is refused by the mipmap builder and leaves the texture empty.
  gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.empty() ? nullptr : rgba.data());
  if (dib) FreeImage_Unload(dib);
  result.width = width;
  result.height = height;
  return result;
}

GLuint LoadTextureFile(const std::string& path) { return LoadBitmapTexture(path, 1.0f).texture; }

namespace {
// Each thread draws into its own windows.
thread_local int t_pixelsPerUnit = 1;
}  // namespace

void GLDrawText(const std::string& text, float x, float y, int /*mode*/) {
  // The letters are the screen's pixels: the larger font where a unit spans more of them.
  const float scale = g_uiScale * static_cast<float>(t_pixelsPerUnit);
  void* font = scale >= 1.49f ? GLUT_BITMAP_HELVETICA_18 : GLUT_BITMAP_HELVETICA_12;
  float lineY = y - 1.0f;
  glRasterPos3f(x, lineY, 0.0f);
  for (const char c : text) {
    if (c == '\n') {
      lineY -= 14.0f;
      glRasterPos3f(x, lineY, 0.0f);
    } else {
      glutBitmapCharacter(font, static_cast<unsigned char>(c));
    }
  }
}

void SetPixelProjection(int width, int height, int pixels_per_unit) {
  t_pixelsPerUnit = std::max(1, pixels_per_unit);
  glViewport(0, 0, width * t_pixelsPerUnit, height * t_pixelsPerUnit);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, 0, height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

int ProjectionPixelsPerUnit() { return t_pixelsPerUnit; }

void ScissorInUnits(float x, float y, float width, float height) {
  const float p = static_cast<float>(t_pixelsPerUnit);
  glScissor(static_cast<GLint>(x * p), static_cast<GLint>(y * p), static_cast<GLsizei>(std::max(0.0f, width * p)),
            static_cast<GLsizei>(std::max(0.0f, height * p)));
}

}  // namespace halvex
