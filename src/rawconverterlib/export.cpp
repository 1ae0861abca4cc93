/*
 * Holds the arithmetic an image export is built on: choosing a file format, classing a rotation
 * angle, placing the crop, sizing the output and correcting colour fringes. The size and angle
 * functions work on plain numbers and keep no state between calls. Colour correction changes
 * pixels in place: it copies the red or blue channel out, then resamples it back scaled about the
 * picture's centre, while green stays put. The view a window exports comes from an optional hook,
 * or else from a field read under its lock.
 */
#include "rawconverterlib/export.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>
#include <vector>

namespace halvex {

namespace {

// Source column (or row) pair and the weight of the second for each
// destination position; computed once, so every thread uses the same numbers.
struct LinearTap {
  int32_t first;
  int32_t second;
  float weight;
};

// Maps the centre of destination pixel i back into the source, so 0.5 is added before the division
// and removed after it. With size 4, factor 2 and shift -2, pixel 0 lands at (0.5 + 2) / 2 - 0.5 =
// 0.75, which gives first 0, second 1 and weight 0.75. Positions outside the source are held at
// its edge.
std::vector<LinearTap> LinearTaps(int32_t size, double factor, double shift) {
  std::vector<LinearTap> taps(size_t(size > 0 ? size : 0));
  for (int32_t i = 0; i < size; ++i) {
    double position = (double(i) + 0.5 - shift) / factor - 0.5;
    if (!(position > 0.0)) position = 0.0;  // also catches NaN
    if (position > double(size - 1)) position = double(size - 1);
    const auto first = int32_t(std::floor(position));
    const int32_t second = std::min(first + 1, size - 1);
    taps[size_t(i)] = {first, second, float(position - double(first))};
  }
  return taps;
}

template <typename T>
bool ResizePlaneLinearT(PlaneView<const T> source, PlaneView<T> destination, double factorX,
                        double factorY, double shiftX, double shiftY) {
  if (source.width != destination.width || source.height != destination.height) return false;
  // Written as a negated comparison so that a NaN factor is refused along with zero and negative
  // ones.
  if (!(factorX > 0.0) || !(factorY > 0.0) || !std::isfinite(shiftX) || !std::isfinite(shiftY)) {
    return false;
  }
  if (source.width <= 0 || source.height <= 0) return true;
  if (source.data == nullptr || destination.data == nullptr) return false;
  const int32_t width = source.width, height = source.height;
  const std::vector<LinearTap> columns = LinearTaps(width, factorX, shiftX);
  const std::vector<LinearTap> rows = LinearTaps(height, factorY, shiftY);
  constexpr float kMax = float(std::numeric_limits<T>::max());
#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < height; ++y) {
    const LinearTap& row = rows[size_t(y)];
    const T* upper = source.data + ptrdiff_t(row.first) * source.rowStep;
    const T* lower = source.data + ptrdiff_t(row.second) * source.rowStep;
    T* out = destination.data + ptrdiff_t(y) * destination.rowStep;
    for (int32_t x = 0; x < width; ++x) {
      const LinearTap& column = columns[size_t(x)];
      const ptrdiff_t a = ptrdiff_t(column.first) * source.pixelStep;
      const ptrdiff_t b = ptrdiff_t(column.second) * source.pixelStep;
      const float top = float(upper[a]) + (float(upper[b]) - float(upper[a])) * column.weight;
      const float bottom = float(lower[a]) + (float(lower[b]) - float(lower[a])) * column.weight;
      // The added 0.5 makes the truncating cast round to nearest: 10 and 20 at weight 0.25 give
      // 12.5, then 13.
      float value = top + (bottom - top) * row.weight + 0.5f;
      value = std::clamp(value, 0.0f, kMax);
      out[ptrdiff_t(x) * destination.pixelStep] = T(value);
    }
  }
  return true;
}

// Copies one channel of an interleaved image into a contiguous plane and
// resamples it back into the channel.
template <typename T>
void ScalePlaneAboutCentre(T* pixels, int32_t width, int32_t height, ptrdiff_t rowElements,
                           int32_t channel, float scale) {
  // The resampler reads neighbours while it writes, so its source must be a copy and not the
  // channel itself.
  std::vector<T> plane(size_t(width) * size_t(height));
#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < height; ++y) {
    const T* in = pixels + ptrdiff_t(y) * rowElements + channel;
    T* out = plane.data() + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) out[x] = in[ptrdiff_t(x) * 3];
  }
  // These shifts keep the centre fixed: width 100 at scale 1.01 gives -0.5, and position 49.5 maps
  // to itself.
  const double shiftX = (double(width) - double(scale) * width) / 2.0;
  const double shiftY = (double(height) - double(scale) * height) / 2.0;
  ResizePlaneLinear(PlaneView<const T>{plane.data(), width, height, width, 1},
                    PlaneView<T>{pixels + channel, width, height, rowElements, 3}, scale, scale,
                    shiftX, shiftY);
}

}  // namespace

ExportViewHooks g_exportViewHooks;

// Asks the hook first, and only when a display image exists; a hook that returns false has its
// result dropped in favour of the stored view. The lock is not taken until after the hook has run.
RenderWindow::ExportView RenderWindow::CurrentExportView() {
  ExportView view;
  if (m_displayImage != nullptr && g_exportViewHooks.readView != nullptr &&
      g_exportViewHooks.readView(*this, view)) {
    return view;
  }
  std::lock_guard<std::mutex> guard(m_exportViewLock);
  return m_exportView;
}

bool ResizePlaneLinear(PlaneView<const uint8_t> source, PlaneView<uint8_t> destination,
                       double factorX, double factorY, double shiftX, double shiftY) {
  return ResizePlaneLinearT(source, destination, factorX, factorY, shiftX, shiftY);
}

bool ResizePlaneLinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination,
                       double factorX, double factorY, double shiftX, double shiftY) {
  return ResizePlaneLinearT(source, destination, factorX, factorY, shiftX, shiftY);
}

float ChromaticAberrationScale(float value) { return 1.0f + value * 2.0f * 0.0012870013f; }

// Correction is skipped only when both values lie strictly between -0.01 and 0.01. With 0 and 5
// both channels are processed, but red gets scale 1, for which the resampling returns its samples
// unchanged.
bool ChromaticAberrationApplies(float caRedGreen, float caGreenBlue) {
  const bool redSmall = caRedGreen > -0.01f && caRedGreen < 0.01f;
  const bool blueSmall = caGreenBlue > -0.01f && caGreenBlue < 0.01f;
  return !(redSmall && blueSmall);
}

void CorrectChromaticAberration8(uint8_t* pixels, int32_t width, int32_t height,
                                 ptrdiff_t rowBytes, bool rgbOrder, float caRedGreen,
                                 float caGreenBlue) {
  if (!ChromaticAberrationApplies(caRedGreen, caGreenBlue) || width <= 0 || height <= 0) return;
  const int32_t red = rgbOrder ? 0 : 2, blue = rgbOrder ? 2 : 0;
  ScalePlaneAboutCentre<uint8_t>(pixels, width, height, rowBytes, red,
                                 ChromaticAberrationScale(caRedGreen));
  ScalePlaneAboutCentre<uint8_t>(pixels, width, height, rowBytes, blue,
                                 ChromaticAberrationScale(caGreenBlue));
}

void CorrectChromaticAberration16(uint16_t* pixels, int32_t width, int32_t height,
                                  ptrdiff_t rowBytes, float caRedGreen, float caGreenBlue) {
  if (!ChromaticAberrationApplies(caRedGreen, caGreenBlue) || width <= 0 || height <= 0) return;
  const ptrdiff_t rowElements = rowBytes / ptrdiff_t(sizeof(uint16_t));
  ScalePlaneAboutCentre<uint16_t>(pixels, width, height, rowElements, 0,
                                  ChromaticAberrationScale(caRedGreen));
  ScalePlaneAboutCentre<uint16_t>(pixels, width, height, rowElements, 2,
                                  ChromaticAberrationScale(caGreenBlue));
}

ExportFormat ExportFormatForPath(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  const size_t dot = path.find_last_of(L'.');
  // A dot before the last slash belongs to a folder: "a.b/photo" has its dot at 1 and its slash at
  // 3, so it counts as having no extension and becomes TIFF.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
    return ExportFormat::kTiff;
  }
  std::wstring extension = path.substr(dot + 1);
  for (wchar_t& c : extension) c = wchar_t(std::towupper(wint_t(c)));
  if (extension == L"JPG" || extension == L"JPEG") return ExportFormat::kJpeg;
  if (extension == L"PNG") return ExportFormat::kPng;
  return ExportFormat::kTiff;
}

double ReducedExportAngle(double angle) {
  double c = std::fmod(angle, 2.0 * M_PI);
  if (c < 0.0) c += 6.2831855;
  return c;
}

// The windows reach about 0.0035 radians, or 0.2 degrees, either side of a quarter turn. An angle
// of -1.5708 reduces to 4.7124 and gives 3; 0.5 matches none and gives -1, as NaN does.
int32_t QuarterTurnForAngle(double angle) {
  const double c = ReducedExportAngle(angle);
  if (c > -0.0034906585 && c < 0.0034906585) return 0;
  if (c > 1.5673057 && c < 1.574287) return 1;
  if (c > 3.138102 && c < 3.1450834) return 2;
  if (c > 4.7088985 && c < 4.7158794) return 3;
  return -1;
}

// Turns the crop's centre about the picture's centre, then lays the unturned crop size around it.
// For a 100 x 80 picture turned by pi/2 into 80 x 100, with no border, a 20 x 10 crop centred at
// (70, 40) has offset (20, 0), moves to (40, 70) and gives left 30, right 50, top 65, bottom 75.
ExportRect ExportCropRect(int32_t fullWidth, int32_t fullHeight, int32_t rotatedWidth,
                          int32_t rotatedHeight, int32_t border, double angle, bool cropSet,
                          double cropCenterX, double cropCenterY, double cropWidth,
                          double cropHeight) {
  double mx = 0.0, my = 0.0, width = rotatedWidth, height = rotatedHeight;
  if (cropSet) {
    mx = cropCenterX + border - fullWidth / 2.0;
    my = cropCenterY + border - fullHeight / 2.0;
    width = cropWidth;
    height = cropHeight;
  }
  const double x = rotatedWidth / 2.0 + mx * std::cos(angle) - my * std::sin(angle);
  const double y = rotatedHeight / 2.0 + mx * std::sin(angle) + my * std::cos(angle);
  // Bounded before rounding, so that a hostile sidecar value cannot overflow.
  auto bounded = [](double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
  };
  // A crop that lies wholly outside can come out with a zero or negative size, so the caller has
  // to test the result.
  const double left = bounded(x - width / 2.0, border, rotatedWidth);
  const double right = bounded(x + width / 2.0, 0.0, rotatedWidth - border);
  const double top = bounded(y - height / 2.0, border, rotatedHeight);
  const double bottom = bounded(y + height / 2.0, 0.0, rotatedHeight - border);
  return ExportRect{int32_t(std::lround(left)), int32_t(std::lround(top)),
                    int32_t(std::lround(right)), int32_t(std::lround(bottom))};
}

// Returns false when the picture keeps its size, and sets both outputs either way. Mode 1 takes a
// percentage, mode 2 a width and mode 3 a height, the other side following in proportion: 3000 x
// 2000 in mode 2 with 1500 gives 1500 x 1000.
bool ExportResizeSize(int32_t width, int32_t height, int32_t mode, int32_t value,
                      int32_t& newWidth, int32_t& newHeight) {
  newWidth = width;
  newHeight = height;
  if (width <= 0 || height <= 0) return false;
  const int64_t w = width, h = height, v = value;
  switch (mode) {
    case 1:
      if (value == 100) return false;
      newWidth = int32_t(std::trunc(float(w * v) * 0.01f));
      newHeight = int32_t(std::trunc(float(h * v) * 0.01f));
      break;
    case 2:
      if (width == value) return false;
      newWidth = value;
      newHeight = int32_t(std::trunc(float(h * v) / float(w)));
      break;
    case 3:
      if (height == value) return false;
      newWidth = int32_t(std::trunc(float(w * v) / float(h)));
      newHeight = value;
      break;
    default:
      return false;
  }
  // An empty size would hand the image library nothing to scale to: keep the size.
  if (newWidth <= 0 || newHeight <= 0) {
    newWidth = width;
    newHeight = height;
    return false;
  }
  return true;
}

}  // namespace halvex
