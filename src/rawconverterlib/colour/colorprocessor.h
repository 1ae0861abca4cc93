// The colour processor: the adjustments of the image in force, the camera's
// white balance and exposure, the tone and band work tables, the transform to
// the monitor's profile, and the 128^3 colour look-up table built from them,
// through which every shown and saved pixel passes.
#pragma once

#include <lcms2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/precondition.h"
#include "rawconverterlib/colour/adjustments.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/colour/property_map.h"

namespace halvex {

struct DecoderState;

// Square-root encoding of a linear 16-bit sample: the encoding of the table's
// axes and of the image tiles the display uploads.
extern uint16_t g_aSqrtTable[65536];
// Values in each hue, saturation and luminance band vector.
extern const int32_t g_nColorBandCount;
// Fills g_aSqrtTable (once per process; every processor construction asks).
void FillSqrtTable();

// Grid points per table axis.
inline constexpr int32_t kClutSize = 128;

// The colour table's trilinear look-up of one pixel (n grid points per axis,
// four floats a point), in 0..255 floats: along R within each of the four
// (G, B) corners, then along G, then along B. All four floats of a point go
// through the same steps together, which the compiler keeps in vector
// registers; each is computed exactly as alone.
inline void LookupClutPoint(const float* clut, int32_t n, const uint16_t* sample, float* point) {
  int cell[3];
  float f[3];
  for (int c = 0; c < 3; ++c) {
    const uint32_t t = uint32_t(g_aSqrtTable[sample[c]]) * uint32_t(n - 1);
    cell[c] = int(t >> 16);  // at most n - 2: 65535 x (n - 1) < 65536 x (n - 1)
    f[c] = float(t & 0xFFFFu) * (1.0f / 65536.0f);
  }
  const size_t rowStride = size_t(n) * 4, planeStride = size_t(n) * n * 4;
  const float* base = clut + size_t(cell[2]) * planeStride + size_t(cell[1]) * rowStride + size_t(cell[0]) * 4;
  float alongG[2][4];
  for (int db = 0; db < 2; ++db) {
    float alongR[2][4];
    for (int dg = 0; dg < 2; ++dg) {
      const float* lo = base + size_t(db) * planeStride + size_t(dg) * rowStride;
      const float* hi = lo + 4;
      for (int lane = 0; lane < 4; ++lane) alongR[dg][lane] = lo[lane] + (hi[lane] - lo[lane]) * f[0];
    }
    for (int lane = 0; lane < 4; ++lane) {
      alongG[db][lane] = alongR[0][lane] + (alongR[1][lane] - alongR[0][lane]) * f[1];
    }
  }
  for (int lane = 0; lane < 4; ++lane) point[lane] = alongG[0][lane] + (alongG[1][lane] - alongG[0][lane]) * f[2];
}
// The same for the three colours alone.
inline void LookupClutCells(const float* clut, int32_t n, const uint16_t* sample, float* result) {
  float point[4];
  LookupClutPoint(clut, n, sample, point);
  for (int lane = 0; lane < 3; ++lane) result[lane] = point[lane];
}
// Buckets of the tone table and entries of each resampled band table.
inline constexpr int kToneTableSize = 4096;
inline constexpr int kBandTableSize = 2048;

// 3x3 row-major matrices of the table build.
extern const float kSrgbToXyz[9];
extern const float kAdobeRgbToXyz[9];
extern const float kXyzToAdobeRgb[9];
extern const float kD65ToD50[9];
extern const float kXyzD50ToProPhoto[9];

// result = a x b for row-major 3x3 matrices; result must be neither operand.
inline void MultiplyMatrix3(const float* a, const float* b, float* result) {
  // The conditions are the failure's text as written: no layout.
  // clang-format off
  HALVEX_REQUIRE(a!=result, "the product cannot be written over an operand");
  HALVEX_REQUIRE(b!=result, "the product cannot be written over an operand");
  // clang-format on
  for (int i = 0; i < 9; ++i) result[i] = 0.0f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      result[i * 3 + j] =
          ((a[i * 3 + 0] * b[0 * 3 + j] + 0.0f) + a[i * 3 + 1] * b[1 * 3 + j]) + a[i * 3 + 2] * b[2 * 3 + j];
    }
  }
}

// Hue and saturation of a colour handed to the camera profile's hue and
// saturation map; a failed check is reported and the lookup goes on.
inline bool CheckProfileHueSaturation(const float* hsv) {
  enum { H = 0, S = 1 };
  // clang-format off
  const bool hue_ok = HALVEX_CHECK(hsv[H]>=0.0f && hsv[H]<=6.0f, "profile hue out of range");
  const bool saturation_ok =
      HALVEX_CHECK(hsv[S]>=0.0f && hsv[S]<=1.0f, "profile saturation out of range");
  // clang-format on
  return hue_ok && saturation_ok;
}

class ColorProcessor : public PropertyMap {
 public:
  // Reads g_nColorSpace, g_bMonitorProfile, g_szMonitorProfilePath and g_strDataFolder.
  ColorProcessor();
  ~ColorProcessor() override;
  ColorProcessor(const ColorProcessor&) = delete;
  ColorProcessor& operator=(const ColorProcessor&) = delete;

  // Default adjustments, a new default tone curve and new zero band vectors.
  void ResetAdjustments();
  // Re-creates the display transform for another working colour space.
  void SetColorSpace(int32_t colorSpace);
  void SetColorMatrix(const float* matrix);
  void GetColorMatrix(float* matrix) const;

  // Rebuilds the work tables and every table entry whose cell is marked, from
  // the adjustments and the main decoder instance's colour data.
  void BuildClut();
  // The same with the colour data of the given decoder state.
  void BuildClut(const DecoderState& decoder);
  void BuildToneTable();
  void ResampleBands(std::vector<float>& table, const std::vector<float>& bands);

  // Trilinear lookup of one pixel's linear camera samples; results 0..65535.
  void LookupClut(uint16_t* outR, uint16_t* outG, uint16_t* outB, uint16_t r, uint16_t g, uint16_t b) const;
  // Marks every cell that a lookup of any pixel can read, and cell 0. The
  // image is width x height pixels of three 16-bit samples.
  // Rows run in parallel.
  void FlagUsedCells(const uint16_t* image, int32_t width, int32_t height);
  // The same on the calling thread alone, pixel by pixel.
  void FlagUsedCellsSerial(const uint16_t* image, int32_t width, int32_t height);
  // Unmarks the cells FlagUsedCells marked since the last clear: the lines of
  // the mask (one blue and green, every red) they lie in, not the whole mask
  // (2 MiB for the engine's table).
  // Marks written into the mask directly may stay; a marked cell that no
  // pixel reads only costs its computation.
  void ClearUsedCells();

  // Members are read and written directly by the engine.
  ToneCurve m_toneCurve;
  std::shared_ptr<std::vector<float>> m_hueBands;
  std::shared_ptr<std::vector<float>> m_saturationBands;
  std::shared_ptr<std::vector<float>> m_luminanceBands;
  uint8_t* m_cellMask = nullptr;
  alignas(16) float m_toneTable[kToneTableSize] = {};
  float m_asShotTemperature = 6500.0f;
  // The tint the image was shot with; the tint slider's reset goes back to it.
  float m_asShotTint = 0.0f;
  // The colour-table rows of the adjustments' list, as the table build
  // reads them (brightness as the factor 2^EV), and the temperature.
#define HALVEX_PROCESSOR_MEMBER(Name, member, key, minimum, maximum, initial, beyond, scale, ...) \
  float member = ProcessorValue(AdjustmentScale::scale, initial);
  HALVEX_COLOR_ADJUSTMENTS(HALVEX_PROCESSOR_MEMBER)
#undef HALVEX_PROCESSOR_MEMBER
  float m_temperature = 6500.0f;
  float m_inputOffset[3] = {0.0f, 0.0f, 0.0f};
  float m_exposureScale = 1.0f;
  float m_colorMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float m_cameraToSrgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float m_whiteBalanceScale[3] = {1.0f, 1.0f, 1.0f};
  uint8_t m_grayscale = 0;
  int32_t m_clutSize = 0;
  float* m_clut = nullptr;
  std::vector<float> m_hueTable;
  std::vector<float> m_saturationTable;
  std::vector<float> m_luminanceTable;
  cmsHTRANSFORM m_displayTransform = nullptr;
  int32_t m_colorSpace = 0;

 private:
  void SetUpDisplayTransform(int32_t colorSpace);
  bool m_toneTableLocked = false;
  // A bit per line of the mask (blue * size + green) in which FlagUsedCells
  // left a mark besides cell 0.
  std::array<uint64_t, size_t(kClutSize) * kClutSize / 64> m_markedLines{};
};

// The engine's processor: owns the 128^3 table and its cell mask.
class RenderColorProcessor : public ColorProcessor {
 public:
  RenderColorProcessor();
  ~RenderColorProcessor() override;

 private:
  bool m_cellMaskLocked = false;
};

}  // namespace halvex
