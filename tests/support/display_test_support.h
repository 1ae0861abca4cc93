// Shared pieces of the display tests: a surface over the test context's
// framebuffer, tile filling from an encoded image, and identity or
// synthetic colour tables.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "rawconverterlib/colour/color_table_bytes.h"
#include "rawconverterlib/opengl/display_image.h"
#include "support/gl_test_context.h"

namespace halvex::test {

class TestSurface : public DisplaySurface {
 public:
  explicit TestSurface(GlTestContext& gl) : gl_(gl) {}
  bool MakeCurrent() override { return true; }
  void SwapBuffers() override { ++swaps; }
  GLuint WindowFramebuffer() const override { return gl_.target(); }
  int swaps = 0;

 private:
  GlTestContext& gl_;
};

// An image of encoded samples (the shader path's tile values), three per pixel.
struct EncodedImage {
  int width = 0, height = 0;
  std::vector<uint16_t> samples;
  const uint16_t* At(int x, int y) const { return samples.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

// Fills every tile the display hands out for `level` from the image, the row
// and column beyond a tile's edge repeating the edge.
inline void UploadLevel(DisplayImage& display, int level, const EncodedImage& image) {
  display.m_level = level;
  display.RestartTileUpload();
  while (auto job = display.NextTileUpload()) {
    const int rows = std::min(job->GetHeight() + 1, kTileSize);
    for (int r = 0; r < rows; ++r) {
      const int y = std::min(job->GetY() + r, image.height - 1);
      for (int c = 0; c < kTileSize; ++c) {
        const int x = std::min(job->GetX() + std::min(c, job->GetWidth()), image.width - 1);
        const uint16_t* s = image.At(x, y);
        if (g_bUseShaders) {
          uint16_t* d = reinterpret_cast<uint16_t*>(job->Map()) + (size_t(r) * kTileSize + c) * 4;
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 255;
        } else if (r < job->GetHeight()) {
          uint8_t* d = job->Map() + (size_t(r) * kTileSize + c) * 4;
          d[0] = uint8_t(s[0] >> 8);
          d[1] = uint8_t(s[1] >> 8);
          d[2] = uint8_t(s[2] >> 8);
          d[3] = s[0] == 65535 ? 255 : 0;  // the fixed-function path's clipped mark
        }
      }
    }
    if (g_bUseShaders) {
      job->Upload16();
    } else {
      job->Upload();
    }
  }
  display.FreeStagingBuffer();
}

// A table whose output equals its input: entry k on an axis holds k x 255/127.
// Alpha marks cells whose red index is at least `clippedFrom` as clipped.
inline void FillIdentityTable(int clippedFrom = 1000) {
  for (int b = 0; b < 128; ++b)
    for (int g = 0; g < 128; ++g)
      for (int r = 0; r < 128; ++r) {
        uint8_t* e = g_pColorTableBytes + ((size_t(b) * 128 + g) * 128 + r) * 4;
        e[0] = uint8_t(std::lround(r * 255.0 / 127.0));
        e[1] = uint8_t(std::lround(g * 255.0 / 127.0));
        e[2] = uint8_t(std::lround(b * 255.0 / 127.0));
        e[3] = r >= clippedFrom ? 255 : 0;
      }
}

// The 8-bit colour an identity table shows for an encoded sample.
inline int IdentityByte(uint16_t encoded) { return int(std::lround(encoded * 255.0 / 65535.0)); }

}  // namespace halvex::test
