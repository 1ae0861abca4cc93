/*
 * Turns camera samples into display colours through a three-dimensional table whose axes are
 * spaced by square root. An image is first flagged, which marks the table entries its pixels will
 * read; BuildClut then runs the full colour chain for the marked entries, and LookupClut
 * interpolates in the result. ClearUsedCells wipes the marks through the record of touched lines,
 * so it belongs between one image or build and the next. The settings, curve, bands and display
 * transform are plain members that a build reads once at its start, so a change shows after the
 * next build. ColorProcessor holds settings and logic, while RenderColorProcessor owns the table
 * and mask memory that the build requires.
 */
#include "rawconverterlib/colour/colorprocessor.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/app_globals.h"
#include "core/parallel_loops.h"
#include "decoder/decoder.h"
#include "platform/file_names.h"
#include "platform/fp_control.h"
#include "platform/memory_lock.h"
#include "rawconverterlib/colour/color_table_bytes.h"
#include "rawconverterlib/colour/icc_profiles.h"

namespace halvex {

// Maps a 16-bit linear sample to the square root of its fraction, again on the 16-bit scale: 16384
// (a quarter) gives about 32768. CellOf reads it, so it must be filled before pixels are flagged;
// the ColorProcessor constructor sees to that.
uint16_t g_aSqrtTable[65536];
// Length of the neutral band vectors made by ResetAdjustments. ResampleBands takes its count from
// the vector instead, so other lengths work there too.
const int32_t g_nColorBandCount = 16;

// Matrices here are row-major and act on column vectors, so a chain is built right to left. The
// rows of this one sum to about 0.9505, 1 and 1.0888, the D65 white, which is why kD65ToD50 has to
// come before kXyzD50ToProPhoto.
const float kSrgbToXyz[9] = {0.412456393f,  0.357576102f,  0.180437505f, 0.212672904f, 0.715152204f,
                             0.0721750036f, 0.0193339009f, 0.119191997f, 0.950304091f};
const float kAdobeRgbToXyz[9] = {0.576730907f,  0.185553998f,  0.1881852f,    0.297376901f, 0.627349079f,
                                 0.0752741024f, 0.0270342994f, 0.0706871971f, 0.991108477f};
// Inverse of kAdobeRgbToXyz; the two must change together, or a colour taken to the Adobe working
// space and on to ProPhoto shifts.
const float kXyzToAdobeRgb[9] = {2.04136896f,   -0.564946413f, -0.344694406f, -0.969265997f, 1.87601078f,
                                 0.0415560007f, 0.0134474002f, -0.118389703f, 1.01540959f};
const float kD65ToD50[9] = {1.04790735f,    0.0229333844f,   -0.0502016358f, 0.0296059586f, 0.990456045f,
                            -0.0170755293f, -0.00924679451f, 0.0150626805f,  0.751791239f};
const float kXyzD50ToProPhoto[9] = {1.34594333f,   -0.255607486f, -0.0511117987f, -0.544598877f, 1.50816727f,
                                    0.0205351003f, 0.0f,          0.0f,           1.21181285f};

// Safe to reach from several constructors at once: call_once fills the table a single time and
// makes other callers wait until it is complete.
void FillSqrtTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_aSqrtTable[0] = 0;
    for (int i = 1; i < 65536; ++i) {
      g_aSqrtTable[i] = uint16_t(std::round(float(std::sqrt(i * (1.0 / 65535)) * 65535)));
    }
  });
}

namespace {

// The weights sum to 1, so a grey has its own level as luminance. SplitToneColor relies on this to
// leave greys untinted.
inline float Luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The output must not overlap the input vector, because out[0] is written before the later rows
// read v.
inline void MultiplyVector3(const float* m, const float* v, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = m[i * 3 + 0] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
}

// 3x3 inverse: each cofactor divided by the determinant, in float. A
// multiplication by 1/det rounds differently and moves the table's entries.
void Invert3(const float* m, float* out) {
  // The matrix must be invertible, since the determinant is used as a divisor without a test.
  const float c00 = m[4] * m[8] - m[5] * m[7];
  const float c01 = m[5] * m[6] - m[3] * m[8];
  const float c02 = m[3] * m[7] - m[4] * m[6];
  const float c10 = m[2] * m[7] - m[1] * m[8];
  const float c11 = m[0] * m[8] - m[2] * m[6];
  const float c12 = m[1] * m[6] - m[0] * m[7];
  const float c20 = m[1] * m[5] - m[2] * m[4];
  const float c21 = m[2] * m[3] - m[0] * m[5];
  const float c22 = m[0] * m[4] - m[1] * m[3];
  const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // The adjugate is the transposed cofactor matrix, hence the order c00, c10, c20 in its first
  // row.
  const float adjugate[9] = {c00, c10, c20, c01, c11, c21, c02, c12, c22};
  for (int i = 0; i < 9; ++i) out[i] = adjugate[i] / det;
}

// Hue in sextants, saturation and value of an RGB colour; the first largest
// component in the order R, G, B decides the sector.
inline void RgbToHsv(const float* x, float& h, float& s, float& v) {
  // Example: (0.2, 0.8, 0.4) has its maximum in green, so v = 0.8, d = 0.6, s = 0.75 and h = (0.4
  // - 0.2) / 0.6 + 2 = 2.33.
  int sector;
  if (x[0] >= x[1] && x[0] >= x[2]) {
    sector = 0;
    v = x[0];
  } else if (x[1] >= x[2]) {
    sector = 1;
    v = x[1];
  } else {
    sector = 2;
    v = x[2];
  }
  const float m = std::min(x[0], std::min(x[1], x[2]));
  const float d = v - m;
  // Black has no saturation or hue; returning here keeps the division by v from being 0 / 0.
  if (v == 0.0f) {
    h = s = 0.0f;
    return;
  }
  s = d / v;
  // A grey leaves before the hue is computed, because d would be 0 in the divisions below.
  if (s == 0.0f) {
    h = 0.0f;
    return;
  }
  if (sector == 0) {
    h = (x[1] - x[2]) / d;
  } else if (sector == 1) {
    h = (x[2] - x[0]) / d + 2.0f;
  } else {
    h = (x[0] - x[1]) / d + 4.0f;
  }
  // Happens in the red sector when blue exceeds green: (1, 0, 0.5) gives -0.5, which wraps to 5.5.
  if (h < 0.0f) {
    h += 6.0f;
    // A tiny negative hue rounds to exactly 6, which HsvToRgb would take for
    // sector 0 with a fraction of 6 (a wildly wrong colour): it is red, hue 0.
    if (h >= 6.0f) h = 0.0f;
  }
}

inline void SetRgb(float* x, const RgbTriple& c) {
  x[0] = c[0];
  x[1] = c[1];
  x[2] = c[2];
}

// Split-tone tint of a hue and saturation, normalised so that a grey is (1, 1, 1).
void SplitToneColor(float hue, float saturation, float* out) {
  // Lightness 0.5 keeps the largest component at 0.5 or more, so norm cannot reach 0. With
  // saturation 0 all three are 0.5, norm is 1 and the tint is (1, 1, 1); pure red gives norm
  // 1.2126 and a red factor of about 1.65.
  float r, g, b;
  HslToRgb({hue, saturation, 0.5f}, r, g, b);
  const float norm = std::max(r, std::max(g, b)) + Luminance(r, g, b);
  out[0] = 2.0f * r / norm;
  out[1] = 2.0f * g / norm;
  out[2] = 2.0f * b / norm;
}

// A float for the byte copy: 0..255, rounded to nearest (truncation would
// put the display up to a whole step below the table); not a number gives 0.
inline uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(std::lround(v));
}

// Everything the per-entry chain reads, prepared once per build.
struct Prepared {
  // Camera to working space, with exposure and camera white balance already multiplied in.
  float K[9];
  // The same colour as K gives, but in ProPhoto, where the profile map is looked up.
  float N[9];
  // Per-channel factors that neutralise the chosen white in ProPhoto before the map lookup.
  float A0[3];
  // Per-channel gains of the user's temperature, tint and brightness.
  float A1[3];
  // As-shot white scaled to luminance 1; multiplied by a luminance it replaces colours whose
  // channels are clipped.
  float S[3];
  float C1[3];
  float C2[3];
  bool splitToning;
  // Share of the first calibration, 0 to 1. It mixes both the camera matrices and the two tables
  // of the profile map.
  float w;
  // Camera profile's hue and saturation map, when usable.
  bool profileMap;
  int32_t hueDivisions;
  int32_t saturationDivisions;
  // Borrowed from the decoder's map, so the decoder state must stay alive and unchanged until the
  // build ends.
  const float* first;
  const float* second;
};

}  // namespace

// ---------------------------------------------------------------- processor

ColorProcessor::ColorProcessor() {
  // The as-shot white is set apart from the adjustments: it describes the picture, and a build
  // uses it for clipped colours.
  m_asShotTemperature = 6500.0f;
  m_asShotTint = 0.0f;
  SetUpDisplayTransform(g_nColorSpace);
  m_hueTable.assign(kBandTableSize, 0.0f);
  m_saturationTable.assign(kBandTableSize, 0.0f);
  m_luminanceTable.assign(kBandTableSize, 0.0f);
  FillSqrtTable();
  ResetAdjustments();
  // This class allocates neither table nor mask. ClearUsedCells accepts the null pointer, whereas
  // BuildClut requires both to exist.
  m_cellMask = nullptr;
  m_toneTableLocked = platform::lock_memory(m_toneTable, sizeof m_toneTable);

// Pairs the name of an adjustment with the address of its member. ResetAdjustments expands the
// same list, so a new entry there gets both its registration and its starting value.
#define HALVEX_REGISTER_SETTING(Name, member, ...) RegisterProperty(&g_str##Name, &member);
  HALVEX_COLOR_ADJUSTMENTS(HALVEX_REGISTER_SETTING)
#undef HALVEX_REGISTER_SETTING
}

// The lock is released with the same address and size it was taken with, and only if taking it
// succeeded.
ColorProcessor::~ColorProcessor() {
  if (m_displayTransform) cmsDeleteTransform(m_displayTransform);
  if (m_toneTableLocked) platform::unlock_memory(m_toneTable, sizeof m_toneTable);
}

void ColorProcessor::ResetAdjustments() {
// Initial values are given in the units of the controls; ProcessorValue converts them to the scale
// on which the colour chain computes.
#define HALVEX_RESET_SETTING(Name, member, key, minimum, maximum, initial, beyond, scale, ...) \
  member = ProcessorValue(AdjustmentScale::scale, initial);
  HALVEX_COLOR_ADJUSTMENTS(HALVEX_RESET_SETTING)
#undef HALVEX_RESET_SETTING
  m_temperature = 6500.0f;
  // These follow the list, so they stand even where the list sets the same member.
  m_exposureScale = 1.0f;
  m_grayscale = 0;
  m_toneCurve = MakeDefaultToneCurve();
  // New vectors are made instead of clearing the old ones, so whoever still shares an old pointer
  // keeps its contents. Zero is neutral in all three: no hue shift, a saturation factor of 1 and a
  // luminance factor of 1.
  m_hueBands = std::make_shared<std::vector<float>>(g_nColorBandCount, 0.0f);
  m_saturationBands = std::make_shared<std::vector<float>>(g_nColorBandCount, 0.0f);
  m_luminanceBands = std::make_shared<std::vector<float>>(g_nColorBandCount, 0.0f);
}

// An unchanged space returns early, which saves reopening profiles. The monitor settings are thus
// read when the space changes, not on every call.
void ColorProcessor::SetColorSpace(int32_t colorSpace) {
  if (colorSpace == m_colorSpace) return;
  SetUpDisplayTransform(colorSpace);
}

// Builds the last step of the table, from the working space to the monitor. Space 0 is sRGB and 1
// is Adobe RGB; another value leaves the input profile null and therefore gives no transform. A
// null m_displayTransform is a normal state that BuildClut tests for.
void ColorProcessor::SetUpDisplayTransform(int32_t colorSpace) {
  m_colorSpace = colorSpace;
  if (m_displayTransform) {
    // The old transform goes before the early return below, so that a switch to plain sRGB does
    // not leave the previous conversion active.
    cmsDeleteTransform(m_displayTransform);
    m_displayTransform = nullptr;
  }
  // An sRGB working space on an sRGB monitor needs no transform.
  if (!g_bMonitorProfile && colorSpace == 0) return;

  cmsHPROFILE input = nullptr;
  if (colorSpace == 0) {
    input = cmsCreate_sRGBProfile();
  } else if (colorSpace == 1) {
    const std::filesystem::path path = g_strDataFolder / kAdobeRgbProfileFileName;
    input = cmsOpenProfileFromFile(path.c_str(), "r");
    if (!input) {
      std::fprintf(stderr, "The working-space profile could not be opened: %s\n", platform::DisplayName(path).c_str());
    }
  }
  cmsHPROFILE output = nullptr;
  if (g_bMonitorProfile) {
    output = cmsOpenProfileFromFile(g_szMonitorProfilePath.c_str(), "r");
    if (!output) {
      std::fprintf(stderr, "The monitor profile could not be opened: %s\n",
                   platform::DisplayText(g_szMonitorProfilePath).c_str());
    }
  } else {
    // Without a monitor profile the screen is taken as sRGB, so an Adobe working space still gets
    // converted.
    output = cmsCreate_sRGBProfile();
  }
  // Without either profile the table is built without a display transform.
  if (input && output) {
    m_displayTransform = cmsCreateTransform(input, TYPE_RGB_FLT, output, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  }
  // The profiles are needed only while the transform is created. Closing each on its own also
  // covers the case where just one could be opened.
  if (input) cmsCloseProfile(input);
  if (output) cmsCloseProfile(output);
}

// Copies the whole member, so the caller's array must hold as many floats as m_colorMatrix.
void ColorProcessor::SetColorMatrix(const float* matrix) { std::memcpy(m_colorMatrix, matrix, sizeof m_colorMatrix); }

void ColorProcessor::GetColorMatrix(float* matrix) const { std::memcpy(matrix, m_colorMatrix, sizeof m_colorMatrix); }

void ColorProcessor::BuildToneTable() {
  // Slots that no sample of the curve reaches keep this 0.
  std::fill(std::begin(m_toneTable), std::end(m_toneTable), 0.0f);
  HALVEX_REQUIRE(m_toneCurve && m_toneCurve->size() == 5, "a tone curve has five points");
  const std::vector<CurvePoint>& points = *m_toneCurve;
  // Each pair of neighbouring points is joined by a cubic Hermite segment that is sampled in s,
  // not in x, as x is itself a cubic of s. A quarter-wide segment covers about 1024 slots with
  // 4097 samples, which leaves some four samples per slot on average.
  for (int i = 0; i < 4; ++i) {
    const CurvePoint a = points[i];
    const CurvePoint b = points[i + 1];
    const CurveTangent ta = ToneCurveTangent(m_toneCurve, i);
    const CurveTangent tb = ToneCurveTangent(m_toneCurve, i + 1);
    for (int k = 0; k <= 4096; ++k) {
      const float s = float(k) / 4096.0f;
      const float s2 = s * s, s3 = s2 * s;
      const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
      const float h01 = (3.0f - 2.0f * s) * s2;
      const float h10 = s3 - 2.0f * s2 + s;
      const float h11 = s3 - s2;
      const float x = a.x * h00 + b.x * h01 + ta.dx * h10 + tb.dx * h11;
      const float scaled = x * 4095.0f;
      // Tested as a float because converting an out-of-range value or a NaN to int is undefined.
      if (!(scaled > -1.0f && scaled < 4096.0f)) continue;  // also drops a NaN
      const int j = int(scaled);                            // toward zero
      if (j >= 0 && j < kToneTableSize) {
        // The last sample that falls in a slot wins. x = 0.5 gives 2047.5 and slot 2047; the
        // per-entry chain looks up with the same 4095 scale and the same truncation, so both sides
        // must change together.
        m_toneTable[j] = a.y * h00 + b.y * h01 + ta.dy * h10 + tb.dy * h11;
      }
    }
  }
}

void ColorProcessor::ResampleBands(std::vector<float>& table, const std::vector<float>& bands) {
  table.assign(kBandTableSize, 0.0f);
  const int n = int(bands.size());
  if (n == 0) return;
  // Slots from first to last run from bands[i - 1] towards bands[i]; e stops one step short of 1
  // because the next stretch begins with that value. The index i % n makes the last stretch return
  // to band 0, since hue is a circle.
  for (int i = 1; i <= n; ++i) {
    const int first = (i - 1) * kBandTableSize / n;
    const int last = i * kBandTableSize / n - 1;
    // With more bands than slots a stretch can be empty, and the step below would divide by 0.
    if (last < first) continue;
    const float step = 1.0f / float(last - first + 1);
    float e = 0.0f;
    for (int k = first; k <= last; ++k) {
      table[k] = (1.0f - e) * bands[i - 1] + e * bands[i % n];
      e += step;
    }
  }
}

void ColorProcessor::LookupClut(uint16_t* outR, uint16_t* outG, uint16_t* outB, uint16_t r, uint16_t g,
                                uint16_t b) const {
  // The table holds 0 to 255 and the output 0 to 65535; 255 x 257 is exactly 65535. Entries must
  // have been marked and built for this colour, otherwise the interpolation reads what an earlier
  // build left.
  const uint16_t in[3] = {r, g, b};
  float result[3];
  LookupClutCells(m_clut, m_clutSize, in, result);
  uint16_t* outs[3] = {outR, outG, outB};
  for (int lane = 0; lane < 3; ++lane) {
    // Values past the scale (a tone curve may overshoot) are held at its ends.
    float v = std::nearbyint(result[lane] * 257.0f);
    // The negated test also turns a NaN into 0, which the conversion to uint16_t could not take.
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 65535.0f) v = 65535.0f;
    *outs[lane] = uint16_t(v);
  }
}

namespace {

// Cell index of a sample on one axis of an n-point table.
inline int CellOf(uint16_t sample, int32_t n) { return int((uint32_t(g_aSqrtTable[sample]) * uint32_t(n - 1)) >> 16); }

}  // namespace

// Marks the eight corners around every pixel's colour, so that a build can skip the rest of the
// table. Marks add up over several calls until ClearUsedCells. A null or empty image marks just
// entry 0.
void ColorProcessor::FlagUsedCells(const uint16_t* image, int32_t width, int32_t height) {
  const int32_t n = m_clutSize;
  m_cellMask[0] = 1;
  if (!image || width <= 0 || height <= 0) return;
  HALVEX_REQUIRE(n <= kClutSize, "the table is no larger than the marked-line bits cover");
  // First the cells the pixels fall in, a bit each: every thread marks its
  // rows in a bit set of its own, small enough to stay in its cache, and the
  // sets are joined. Then each cell marks its eight corners in the mask, a
  // blue plane of cells at a time: a plane marks its own and the next plane
  // of the mask, so even planes and then odd ones go in parallel.
  const size_t cellCount = size_t(n) * n * n;
  const size_t words = (cellCount + 63) / 64;
  const bool parallel = ParallelWorthwhile(int64_t(width) * height);
  const int threads = parallel ? std::max(1, omp_get_max_threads()) : 1;
  // One bit per cell and thread. If the runtime grants fewer threads than asked for, the remaining
  // sets stay 0 and do no harm in the join.
  std::vector<uint64_t> cells(words * size_t(threads), 0);
#pragma omp parallel num_threads(threads) if (parallel)
  {
    uint64_t* own = cells.data() + words * size_t(omp_get_thread_num());
#pragma omp for schedule(static)
    for (int32_t row = 0; row < height; ++row) {
      const uint16_t* pixel = image + size_t(row) * size_t(width) * 3;
      // cellCount is an index no cell has, so the first pixel of a row is not skipped. After that,
      // runs of equal colours cost one comparison and no write.
      size_t previous = cellCount;
      for (int32_t col = 0; col < width; ++col, pixel += 3) {
        // Same layout as the table: blue outermost, red innermost. The largest square root gives
        // 65535 x (n - 1) >> 16 = n - 2, so the +1 corners stay inside.
        const size_t cell =
            (size_t(CellOf(pixel[2], n)) * n + size_t(CellOf(pixel[1], n))) * n + size_t(CellOf(pixel[0], n));
        if (cell == previous) continue;
        previous = cell;
        own[cell >> 6] |= uint64_t{1} << (cell & 63);
      }
    }
#pragma omp for schedule(static)
    // The barrier that ends the loop over the rows guarantees that all sets are complete before
    // they are joined into the first one.
    for (size_t w = 0; w < words; ++w) {
      uint64_t joined = cells[w];
      for (int t = 1; t < threads; ++t) joined |= cells[words * size_t(t) + w];
      cells[w] = joined;
    }
  }
  const size_t planeCells = size_t(n) * n;
  for (int32_t parity = 0; parity < 2; ++parity) {
#pragma omp parallel for schedule(dynamic) if (parallel)
    // Plane b writes planes b and b + 1, so planes two apart do not overlap. The words of both bit
    // sets must not straddle planes either: with n = 128 a plane is 256 words of cells and 2 words
    // of lines.
    for (int32_t b = parity; b < n - 1; b += 2) {
      for (size_t w = size_t(b) * planeCells / 64; w < (size_t(b) + 1) * planeCells / 64; ++w) {
        // bits &= bits - 1 drops the lowest set bit, so the loop runs once per used cell and
        // passes over empty words at once.
        for (uint64_t bits = cells[w]; bits != 0; bits &= bits - 1) {
          const size_t cell = w * 64 + size_t(std::countr_zero(bits));
          const size_t g = (cell / size_t(n)) % size_t(n), r = cell % size_t(n);
          for (size_t dB = 0; dB < 2; ++dB) {
            for (size_t dG = 0; dG < 2; ++dG) {
              const size_t lineIndex = (size_t(b) + dB) * n + g + dG;
              // The line is noted along with the mask bytes; a mask byte without its line bit
              // would survive ClearUsedCells and be rebuilt for later images.
              m_markedLines[lineIndex >> 6] |= uint64_t{1} << (lineIndex & 63);
              uint8_t* line = m_cellMask + lineIndex * n + r;
              line[0] |= 1;
              line[1] |= 1;
            }
          }
        }
      }
    }
  }
}

// Gives the same marks as FlagUsedCells without threads or a work buffer, writing the corners
// straight from each pixel. The order of the rows does not matter, as marks are only ever set.
void ColorProcessor::FlagUsedCellsSerial(const uint16_t* image, int32_t width, int32_t height) {
  const int32_t n = m_clutSize;
  m_cellMask[0] = 1;
  if (!image || width <= 0 || height <= 0) return;
  HALVEX_REQUIRE(n <= kClutSize, "the table is no larger than the marked-line bits cover");
  for (int32_t row = height - 1; row >= 0; --row) {
    const uint16_t* pixel = image + size_t(row) * size_t(width) * 3;
    for (int32_t col = 0; col < width; ++col, pixel += 3) {
      const int cR = CellOf(pixel[0], n), cG = CellOf(pixel[1], n), cB = CellOf(pixel[2], n);
      for (int dB = 0; dB < 2; ++dB) {
        for (int dG = 0; dG < 2; ++dG) {
          const size_t lineIndex = size_t(cB + dB) * n + size_t(cG + dG);
          m_markedLines[lineIndex >> 6] |= uint64_t{1} << (lineIndex & 63);
          uint8_t* line = m_cellMask + lineIndex * n + size_t(cR);
          line[0] |= 1;
          line[1] |= 1;
        }
      }
    }
  }
}

// Costs as much as the number of lines touched, not the size of the whole mask. m_clutSize must
// still be what it was when the lines were marked, since it gives their position and length.
void ColorProcessor::ClearUsedCells() {
  if (!m_cellMask) return;
  // Entry 0 is marked without a line bit, so it has to be cleared by hand.
  m_cellMask[0] = 0;
  const size_t n = size_t(m_clutSize);
  for (size_t word = 0; word < m_markedLines.size(); ++word) {
    for (uint64_t bits = m_markedLines[word]; bits != 0; bits &= bits - 1) {
      const size_t lineIndex = word * 64 + size_t(std::countr_zero(bits));
      std::memset(m_cellMask + lineIndex * n, 0, n);
    }
    m_markedLines[word] = 0;
  }
}

// ---------------------------------------------------------------- table build

void ColorProcessor::BuildClut() { BuildClut(main_decoder()); }

// Recomputes the marked entries from the current settings; unmarked ones keep the values of an
// earlier build. Flag the image first. Steps 1 to 15 prepare what is common to all entries, and
// the loop then reads shared data and writes just its own entry, so it needs no locks.
void ColorProcessor::BuildClut(const DecoderState& decoder) {
  HALVEX_REQUIRE(m_clut != nullptr && m_cellMask != nullptr && m_clutSize == kClutSize,
                 "the table storage and the cell mask exist");
  const int32_t n = m_clutSize;
  Prepared pre{};

  // 1. Entry 0 is always recomputed.
  std::fill(m_clut, m_clut + 4, 0.0f);

  // 2. Work tables.
  BuildToneTable();
  ResampleBands(m_hueTable, *m_hueBands);
  ResampleBands(m_saturationTable, *m_saturationBands);
  ResampleBands(m_luminanceTable, *m_luminanceBands);

  // 3. Weight of the 2856 K matrix against the D65 one.
  const float w = 1.0f - std::min(std::max(m_temperature - 2856.0f, 0.0f) * 0.0004664179f, 1.0f);
  pre.w = w;

  // 4. Camera to linear sRGB, interpolated between the two illuminants.
  float cm1[9], cm2[9];
  bool has1 = false, has2 = false;
  for (int i = 0; i < 9; ++i) {
    cm1[i] = decoder.color_matrix_1[i / 3][i % 3];
    cm2[i] = decoder.color_matrix_2[i / 3][i % 3];
    has1 = has1 || cm1[i] != 0.0f;
    has2 = has2 || cm2[i] != 0.0f;
  }
  // A file with one calibration matrix (many DNGs carry only the first) uses
  // it for every temperature; an empty matrix would make the picture black.
  if (!has2) std::copy(cm1, cm1 + 9, cm2);
  if (!has1) std::copy(cm2, cm2 + 9, cm1);
  if (has1 || has2) {
    float p1[9], p2[9], p1inv[9], p2inv[9];
    // A calibration matrix leads from XYZ to camera values, so the product leads from linear sRGB
    // to camera values and has to be inverted. The two inverses are mixed, not the matrices
    // themselves.
    MultiplyMatrix3(cm1, kSrgbToXyz, p1);
    MultiplyMatrix3(cm2, kSrgbToXyz, p2);
    Invert3(p1, p1inv);
    Invert3(p2, p2inv);
    for (int i = 0; i < 9; ++i) m_cameraToSrgb[i / 3][i % 3] = w * p1inv[i] + (1.0f - w) * p2inv[i];
  } else {
    // A camera with neither (no profile row, a DNG without matrices): the
    // decoder's own camera-to-sRGB matrix, which works on samples scaled by
    // its daylight pre-multipliers.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // This pre hides the Prepared of the same name inside the loop. A multiplier that is zero,
        // negative or not finite counts as 1.
        const float pre = decoder.pre_multipliers[j];
        const float scale = std::isfinite(pre) && pre > 0.0f ? pre : 1.0f;
        m_cameraToSrgb[i][j] = decoder.rgb_from_camera[i][j] * scale;
      }
    }
  }

  // 5. Working space.
  const bool adobe = m_colorSpace == 1;
  float srgbToAdobe[9];
  MultiplyMatrix3(kXyzToAdobeRgb, kSrgbToXyz, srgbToAdobe);
  float working[9];
  if (adobe) {
    MultiplyMatrix3(srgbToAdobe, &m_cameraToSrgb[0][0], working);
  } else {
    std::memcpy(working, &m_cameraToSrgb[0][0], sizeof working);
  }

  // 6. Exposure and camera white balance on the rows.
  for (int i = 0; i < 3; ++i) {
    // Scaling row i scales output channel i, so the camera white balance acts on the working-space
    // colour after the matrix. N is derived from K and inherits both factors.
    const float scale = m_exposureScale * m_whiteBalanceScale[i];
    for (int j = 0; j < 3; ++j) pre.K[i * 3 + j] = working[i * 3 + j] * scale;
  }

  // 7. Camera to ProPhoto, and linear sRGB to ProPhoto.
  {
    float toXyz[9], toD50[9];
    MultiplyMatrix3(adobe ? kAdobeRgbToXyz : kSrgbToXyz, pre.K, toXyz);
    MultiplyMatrix3(kD65ToD50, toXyz, toD50);
    MultiplyMatrix3(kXyzD50ToProPhoto, toD50, pre.N);
  }
  float sp[9];
  {
    float d50[9];
    MultiplyMatrix3(kD65ToD50, kSrgbToXyz, d50);
    MultiplyMatrix3(kXyzD50ToProPhoto, d50, sp);
  }

  // 8. Whites of the chosen and the as-shot temperature (linear sRGB).
  float t[3], s[3];
  ColorTemperatureToRgb(ColorTemperatureIndex(m_temperature), t[0], t[1], t[2]);
  ColorTemperatureToRgb(ColorTemperatureIndex(m_asShotTemperature), s[0], s[1], s[2]);

  // 9. As-shot white of luminance 1.
  {
    const float ys = Luminance(s[0], s[1], s[2]);
    for (int i = 0; i < 3; ++i) pre.S[i] = s[i] / ys;
  }

  // 10. The chosen white in the working space.
  float tw[3] = {t[0], t[1], t[2]};
  if (adobe) {
    float converted[3];
    MultiplyVector3(srgbToAdobe, t, converted);
    // A white outside the Adobe gamut can come out with a negative component, which is held at 0.
    for (int i = 0; i < 3; ++i) tw[i] = converted[i] > 0.0f ? converted[i] : 0.0f;
  }

  // 11. Tint.
  const float tintPower = std::pow((m_tint + 1.0f) * 0.5f, 1.4f);
  const float hp = (tintPower - 0.378929108f) * 1.66666663f + 1.0f;
  const float tr = tw[0], tg = tw[1], tb = tw[2];
  // At hp = 1 the constants cancel and the three terms add up to almost exactly tr, so a neutral
  // tint leaves the white as it is; gPrime and bPrime behave alike. The floor of 0.0001 keeps the
  // divisions in step 12 finite.
  const float rPrime = float(std::max(
      double(((1.33654654f * tr + 1.15880978f * tg + 0.584831476f * tb) - 1.08023667f) * hp + 1.08023667f -
             (((0.326907575f * tr + 1.09938383f * tg + 0.110968038f * tb) - 0.338197201f) * hp + 0.338197201f) -
             (0.00963937212f * tr + 0.0594261773f * tg + 0.473755658f * tb)),
      0.0001));
  const float gPrime = float(std::max(
      double(((0.398940533f * tr + 1.34162927f * tg + 0.135419458f * tb) - 0.412717819f) * hp + 0.412717819f -
             (((0.399745256f * tr + 0.346586317f * tg + 0.174916178f * tb) - 0.323086023f) * hp + 0.323086023f) +
             (0.000803437841f * tr + 0.00495314831f * tg + 0.039487347f * tb)),
      0.0001));
  const float bPrime = float(std::max(
      double(((0.0229452904f * tr + 0.0198939778f * tg + 0.010040151f * tb) - 0.0185450669f) * hp + 0.0185450669f -
             (((0.0433809757f * tr + 0.145889372f * tg + 0.0147255734f * tb) - 0.0448791198f) * hp + 0.0448791198f) +
             (0.0204373915f * tr + 0.125995353f * tg + 1.00445652f * tb)),
      0.0001));

  // 12. User white balance and brightness.
  {
    // Dividing the luminance by each component makes the chosen white grey at unchanged luminance,
    // then brightness scales it. The limit of 400 holds the gain of a channel that is nearly
    // absent from the white.
    const float l = Luminance(rPrime, gPrime, bPrime);
    pre.A1[0] = std::min(l / rPrime, 400.0f) * m_brightness;
    pre.A1[1] = std::min(l / gPrime, 400.0f) * m_brightness;
    pre.A1[2] = std::min(l / bPrime, 400.0f) * m_brightness;
  }

  // 13. Profile white: the chosen white in ProPhoto, inverted, largest component 1.
  {
    float p[3], q[3];
    MultiplyVector3(sp, t, p);
    // A component at or below 0 gives infinity, which the limit of 10 catches; the limit takes
    // effect for components below 0.1.
    for (int i = 0; i < 3; ++i) q[i] = std::min(1.0f / std::max(p[i], 0.0f), 10.0f);
    const float qmax = std::max(q[0], std::max(q[1], q[2]));
    for (int i = 0; i < 3; ++i) pre.A0[i] = q[i] / qmax;
  }

  // 14, 15. Split toning.
  SplitToneColor(m_splitToneHue1, m_splitToneSaturation1 * 0.800000012f, pre.C1);
  SplitToneColor(m_splitToneHue2, m_splitToneSaturation2, pre.C2);
  // With both saturations within 0.001 of 0 the tints are practically (1, 1, 1), so the loop skips
  // the step.
  pre.splitToning = !(-0.001f < m_splitToneSaturation1 && m_splitToneSaturation1 < 0.001f &&
                      -0.001f < m_splitToneSaturation2 && m_splitToneSaturation2 < 0.001f);

  // The camera profile's hue and saturation map, used only when its tables
  // hold every cell that the lookup can address.
  {
    const HueSatMap& map = decoder.hue_sat_map;
    // Computed in 64 bits so that large divisions cannot overflow. Both must also be tested for
    // being positive, as two negative ones would give a plausible product.
    const int64_t cells = int64_t(map.hue_divisions) * int64_t(map.saturation_divisions);
    pre.profileMap = !map.table2.empty() && map.hue_divisions > 0 && map.saturation_divisions > 0 &&
                     int64_t(map.table1.size()) >= cells * 3 && int64_t(map.table2.size()) >= cells * 3;
    pre.hueDivisions = map.hue_divisions;
    pre.saturationDivisions = map.saturation_divisions;
    pre.first = map.table1.data();
    pre.second = map.table2.data();
  }

  // 16. Per-entry chain.
  const float gammaExponent = adobe ? 0.454706937f : 0.454545438f;
  const float blacks = m_blacks * m_brightness * 0.5f;
  const float* hueTable = m_hueTable.data();
  const float* saturationTable = m_saturationTable.data();
  const float* luminanceTable = m_luminanceTable.data();
  const float* toneTable = m_toneTable;
  const uint8_t* mask = m_cellMask;
  float* clut = m_clut;
  uint8_t* bytes = g_pColorTableBytes;
  const cmsHTRANSFORM transform = m_displayTransform;
  const float offset[3] = {m_inputOffset[0], m_inputOffset[1], m_inputOffset[2]};
  const float recovery = m_recovery, fillLight = m_fillLight, vibrance = m_vibrance;
  const float saturation = m_saturation, hueAdjust = m_hue, balance = m_splitToneBalance;
  const float contrast = m_contrast;
  const bool grayscale = m_grayscale != 0;
  const float inv127 = 0.00787401572f;
  const int top = n - 1;

#pragma omp parallel for schedule(dynamic, 2)
  for (int b = 0; b < n; ++b) {
    // The floating-point mode belongs to a thread, so it is set inside the loop, on whichever
    // thread runs the plane.
    platform::enable_denormals_are_zero();
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const size_t index = (size_t(b) * n + size_t(g)) * n + size_t(r);
        if (mask[index] == 0) continue;

        // 1. Linear camera value of the grid point.
        const float c[3] = {float(r) * inv127 * inv127 * float(r) - offset[0],
                            float(g) * inv127 * inv127 * float(g) - offset[1],
                            float(b) * inv127 * inv127 * float(b) - offset[2]};
        // 2. ProPhoto and working-space colours.
        float P[3], W[3];
        MultiplyVector3(pre.N, c, P);
        MultiplyVector3(pre.K, c, W);
        for (int i = 0; i < 3; ++i) {
          // fmax removes negatives and also a NaN, for which it returns the other operand.
          P[i] = std::fmax(P[i], 0.0f);
          W[i] = std::fmax(W[i], 0.0f);
        }
        // 3. Clipped channels.
        float X[3];
        const float Y = Luminance(W[0], W[1], W[2]);
        // A channel at full scale no longer tells its ratio to the others, so the colour is
        // rebuilt from luminance and the as-shot white. Two or more clipped channels give a
        // neutral; blue clipped alone keeps the matrix colour.
        const int clipped = (r == top) + (g == top) + (b == top);
        if (clipped >= 2) {
          for (int i = 0; i < 3; ++i) X[i] = Y * pre.S[i];
        } else if (g == top) {
          X[0] = Y * pre.S[0];
          X[1] = std::max(pre.S[0], std::max(Y * pre.S[1], pre.S[2]));
          X[2] = Y * pre.S[2];
        } else if (r == top) {
          X[0] = std::max(Y * pre.S[0], std::max(Y * pre.S[1], Y * pre.S[2]));
          X[1] = Y * pre.S[1];
          X[2] = Y * pre.S[2];
        } else {
          X[0] = W[0];
          X[1] = W[1];
          X[2] = W[2];
        }

        // 4, 5. Camera profile's hue and value correction.
        float hueShift = 0.0f, valueScale = 1.0f;
        if (pre.profileMap) {
          float Q[3];
          // Hue and saturation are ratios, so the common factor 0.1 does not change them.
          for (int i = 0; i < 3; ++i) Q[i] = 0.1f * P[i] * pre.A0[i];
          float hsv[3];
          RgbToHsv(Q, hsv[0], hsv[1], hsv[2]);
          CheckProfileHueSaturation(hsv);
          // Out-of-range values are held inside the map; a hue of exactly 6 is red.
          float hueCell = hsv[0] * 0.16666667f * float(pre.hueDivisions);
          float satCell = float(pre.saturationDivisions - 1) * hsv[1];
          if (!(hueCell >= 0.0f)) hueCell = 0.0f;
          if (!(satCell >= 0.0f)) satCell = 0.0f;
          // The cell is taken by truncation, without interpolation. With 90 hue and 30 saturation
          // divisions, H = 1.5 and S = 0.5 give cells 22 and 14, thus offset (22 x 30 + 14) x 3 =
          // 2022. Of the three floats there, the first is the hue shift and the third the value
          // factor.
          int hi = int(std::min(hueCell, float(pre.hueDivisions)));
          if (hi >= pre.hueDivisions) hi = 0;
          const int si = std::min(int(std::min(satCell, float(pre.saturationDivisions))), pre.saturationDivisions - 1);
          const size_t cell = (size_t(hi) * size_t(pre.saturationDivisions) + size_t(si)) * 3;
          hueShift = pre.w * pre.first[cell] + (1.0f - pre.w) * pre.second[cell];
          valueScale = pre.w * pre.first[cell + 2] + (1.0f - pre.w) * pre.second[cell + 2];
        }
        // Degrees to sextants: a shift of 30 becomes 0.5.
        hueShift *= 0.0166666675f;

        // 6, 7. Apply the correction in HSV.
        {
          float H, S, V;
          RgbToHsv(X, H, S, V);
          H += hueShift;
          if (H < 0.0f) H += 6.0f;
          if (H >= 6.0f) H -= 6.0f;
          V *= valueScale;
          SetRgb(X, HsvToRgb({H, S, V}));
        }
        // 8. User white balance and brightness.
        for (int i = 0; i < 3; ++i) X[i] *= pre.A1[i];
        // 9. Blacks.
        {
          float H, S, V;
          RgbToHsv(X, H, S, V);
          // Cuts the black level off and stretches the rest so that 1 stays 1: with blacks at 0.1,
          // V = 0.55 becomes 0.5. The level includes brightness because X has already been
          // multiplied by it.
          V = std::max(V - blacks, 0.0f) / (1.0f - blacks);
          SetRgb(X, HsvToRgb({H, S, V}));
        }
        // 10. Lightness model.
        const float mx = std::max(X[0], std::max(X[1], X[2]));
        const float mn = std::min(X[0], std::min(X[1], X[2]));
        const float d = mx - mn;
        // For a near-grey the divisor becomes 1, so the hue offset stays close to 0 instead of
        // being noise or 0 / 0.
        const float dd = d < 0.00001f ? 1.0f : d;
        const float L = (mx + mn) * 0.5f;
        const float S = d / (mx + mn + 0.000001f);
        float H;
        if (X[0] == mx) {
          H = (X[1] - X[2]) / dd;
        } else if (X[1] == mx) {
          H = (X[2] - X[0]) / dd + 2.0f;
        } else {
          H = (X[0] - X[1]) / dd + 4.0f;
        }
        // 11. Band position.
        int j = 0;
        {
          // H lies between -1 and 5 here, and the position between 2048 and 4096 before the
          // modulo. The range test keeps a NaN or a huge value from the conversion to int; such a
          // colour uses slot 0.
          const float position = (H + 1.0f) * 2048.0f * 0.16666667f + 2048.0f;
          if (position > -1.0e9f && position < 1.0e9f) j = int(position) % kBandTableSize;
          if (j < 0) j = 0;
        }
        // 12. Fill light and luminance band.
        const float L1 = L * (1.0f + (1.0f - std::min(L, 1.0f)) * 1.02999997f * fillLight) *
                         (1.0f + std::min(5.0f * S, 1.0f) * 0.5f * luminanceTable[j]);
        // 13. Vibrance.
        const float u = 1.70000005f * L1 / (1.70000005f * L1 + 1.4f);
        const double protect = double(0.899999976f * u * recovery) - 6.0 * std::max(double(u) - 0.7, 0.0);
        const float v = float(double(1.25f * vibrance - 0.2f * fillLight) + 0.8 * std::max(protect, 0.0));
        // 14. Saturation.
        float S2 = 0.0f;
        if (!grayscale) {
          const float unsaturated = std::clamp(1.0f - std::min(S, 1.0f), 0.0f, 1.0f);
          // Vibrance favours pale colours: v = 0.5 multiplies S = 0.2 by 2^0.8 = 1.74 and leaves S
          // = 1 unchanged. For grayscale S2 stays 0.
          S2 = float(double((saturationTable[j] + 1.0f) * saturation) * std::pow(2.0, double(2.0f * v * unsaturated)) *
                     double(S));
        }
        // 15. Hue.
        const float H2 = float(std::fmod(double(H + hueAdjust + hueTable[j]), 6.0));
        // 16. Back to RGB.
        HslToRgbUniform({H2, S2, L1}, X[0], X[1], X[2]);
        // Must precede the gamma step, where a negative base with a fractional exponent would give
        // a NaN.
        for (int i = 0; i < 3; ++i) X[i] = std::fmax(X[i], 0.0f);
        // 17. Split toning: bright colours take C1, dark ones C2.
        if (pre.splitToning) {
          // With balance 0, luminance up to 0.5 takes C2 alone, 1.0 an even mix and 1.5 C1 alone.
          const float tt = std::clamp(Luminance(X[0], X[1], X[2]) + balance - 0.5f, 0.0f, 1.0f);
          for (int i = 0; i < 3; ++i) X[i] = tt * (X[i] * pre.C1[i] - X[i] * pre.C2[i]) + X[i] * pre.C2[i];
        }
        // 18. Highlight recovery.
        for (int i = 0; i < 3; ++i) X[i] = X[i] + recovery * (1.7f * X[i] / (1.7f * X[i] + 1.4f) - X[i]);
        // 19. Gamma encoding.
        for (int i = 0; i < 3; ++i) X[i] = std::pow(X[i], gammaExponent);
        // 20. Contrast.
        for (int i = 0; i < 3; ++i) X[i] = X[i] + (-0.5f * contrast) * (0.5f - X[i]);
        // 21. Tone curve.
        for (int i = 0; i < 3; ++i) {
          float x = X[i];
          // Needed before the clamp, which lets a NaN through to the conversion into an index.
          if (std::isnan(x)) x = 1.0f;
          x = std::clamp(x, 0.0f, 1.0f);
          X[i] = toneTable[int(x * 4095.0f)];
        }
        // 22. Entry with the clip flag.
        float entry[4] = {X[0], X[1], X[2], std::max(X[0], std::max(X[1], X[2])) > 0.999f ? 1.0f : 0.0f};
        // 23. Monitor profile.
        if (transform) {
          float out[3];
          cmsDoTransform(transform, entry, out, 1);
          entry[0] = out[0];
          entry[1] = out[1];
          entry[2] = out[2];
          // A float transform can return values outside 0 to 1. The flag is part of the loop but
          // is already 0 or 1.
          for (float& e : entry) e = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, 1.0f);
        }
        // 24. Store.
        float* dst = clut + 4 * index;
        for (int i = 0; i < 4; ++i) dst[i] = entry[i] * 255.0f;
        // The byte copy is optional and has the same four values per entry, so both are updated
        // together.
        if (bytes) {
          uint8_t* byteEntry = bytes + 4 * index;
          for (int i = 0; i < 4; ++i) byteEntry[i] = ToByte(dst[i]);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- engine's processor

RenderColorProcessor::RenderColorProcessor() {
  const size_t entries = size_t(kClutSize) * kClutSize * kClutSize;
  // Both start cleared, so that a lookup before the first build reads black;
  // blocks this large come as fresh zero pages, which a build touches only
  // where it writes cells.
  void* clut = std::calloc(entries * 4, sizeof(float));
  if (!clut) throw std::bad_alloc();
  void* mask = std::calloc(entries, 1);
  // The destructor does not run for a constructor that throws, so the first block has to be freed
  // here.
  if (!mask) {
    std::free(clut);
    throw std::bad_alloc();
  }
  m_clut = static_cast<float*>(clut);
  m_cellMask = static_cast<uint8_t*>(mask);
  m_cellMaskLocked = platform::lock_memory(m_cellMask, entries);
  m_clutSize = kClutSize;
}

// Unlocks before freeing, while the pages still belong to the mask. The base destructor runs
// afterwards and touches neither block.
RenderColorProcessor::~RenderColorProcessor() {
  const size_t entries = size_t(kClutSize) * kClutSize * kClutSize;
  if (m_cellMaskLocked) platform::unlock_memory(m_cellMask, entries);
  std::free(m_cellMask);
  std::free(m_clut);
  m_cellMask = nullptr;
  m_clut = nullptr;
}

}  // namespace halvex
