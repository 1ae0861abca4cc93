/*
 * Renders a processed picture to a TIFF, PNG or JPEG file and reports failure as text, an empty
 * string meaning success. WriteExport is the path through it: it refuses bad targets, works out
 * the sizes and memory of the steps, and only then builds the colour table and maps the pixels
 * through it. From there it corrects fringes, rotates, crops and resizes as needed, and hands rows
 * to a writer. The order matters: the working space is set before the table is built, and the
 * table stays in export form until WriteExport returns.
 */
#include "rawconverterlib/export/export.h"

// The toolkit's headers before the image library's, which defines names of
// the other platform that they test.
#include "rawconverterlib/settings/preferences.h"

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include "core/app_globals.h"
#include "core/atomic_file.h"
#include "decoder/decoder.h"
#include "platform/file_names.h"
#include "platform/free_memory.h"
#include "platform/text.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/export/jpeg_writer.h"
#include "rawconverterlib/export/tiff_writer.h"

namespace halvex {

namespace {

// Source column (or row) pair and the weight of the second for each
// destination position; computed once, so every thread uses the same numbers.
struct LinearTap {
  int32_t first;
  int32_t second;
  float weight;
};

// Dividing by the factor makes this an inverse mapping, from output to source. With size 4, factor
// 0.5 and shift 1, pixel 1 lands at (1.5 - 1) / 0.5 - 0.5 = 0.5, halfway between 0 and 1, while
// pixel 0 lands at -1.5 and is held at 0, so the edge pixel repeats.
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

// Source and destination must not overlap, since rows are written in parallel while others are
// still being read. A refusal returns before the destination is touched.
template <typename T>
bool ResizePlaneLinearT(PlaneView<const T> source, PlaneView<T> destination, double factorX, double factorY,
                        double shiftX, double shiftY) {
  if (source.width != destination.width || source.height != destination.height) return false;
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
void ScalePlaneAboutCentre(T* pixels, int32_t width, int32_t height, ptrdiff_t rowElements, int32_t channel,
                           float scale) {
  // The copy is what makes the in-place result right: the resampler would otherwise read samples
  // it had already replaced.
  std::vector<T> plane(size_t(width) * size_t(height));
#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < height; ++y) {
    const T* in = pixels + ptrdiff_t(y) * rowElements + channel;
    T* out = plane.data() + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) out[x] = in[ptrdiff_t(x) * 3];
  }
  const double shiftX = (double(width) - double(scale) * width) / 2.0;
  const double shiftY = (double(height) - double(scale) * height) / 2.0;
  ResizePlaneLinear(PlaneView<const T>{plane.data(), width, height, width, 1},
                    PlaneView<T>{pixels + channel, width, height, rowElements, 3}, scale, scale, shiftX, shiftY);
}

}  // namespace

bool ResizePlaneLinear(PlaneView<const uint8_t> source, PlaneView<uint8_t> destination, double factorX, double factorY,
                       double shiftX, double shiftY) {
  return ResizePlaneLinearT(source, destination, factorX, factorY, shiftX, shiftY);
}

bool ResizePlaneLinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination, double factorX,
                       double factorY, double shiftX, double shiftY) {
  return ResizePlaneLinearT(source, destination, factorX, factorY, shiftX, shiftY);
}

// A value of 0 gives scale 1; a value of 10 gives 1 + 20 * 0.0012870013, about 1.0257, or some 77
// pixels outward at the side edge of a 6000-pixel row.
float ChromaticAberrationScale(float value) { return 1.0f + value * 2.0f * 0.0012870013f; }

// The limits are exclusive, so 0.01 itself counts as a correction. One value outside them is
// enough to run both channels.
bool ChromaticAberrationApplies(float caRedGreen, float caGreenBlue) {
  const bool redSmall = caRedGreen > -0.01f && caRedGreen < 0.01f;
  const bool blueSmall = caGreenBlue > -0.01f && caGreenBlue < 0.01f;
  return !(redSmall && blueSmall);
}

// Green is the reference and is left alone. Red and blue are scaled one after the other, so one
// spare plane at a time is enough. The byte stride serves as the element stride because a sample
// is one byte.
void CorrectChromaticAberration8(uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t rowBytes, bool rgbOrder,
                                 float caRedGreen, float caGreenBlue) {
  if (!ChromaticAberrationApplies(caRedGreen, caGreenBlue) || width <= 0 || height <= 0) return;
  const int32_t red = rgbOrder ? 0 : 2, blue = rgbOrder ? 2 : 0;
  ScalePlaneAboutCentre<uint8_t>(pixels, width, height, rowBytes, red, ChromaticAberrationScale(caRedGreen));
  ScalePlaneAboutCentre<uint8_t>(pixels, width, height, rowBytes, blue, ChromaticAberrationScale(caGreenBlue));
}

void CorrectChromaticAberration16(uint16_t* pixels, int32_t width, int32_t height, ptrdiff_t rowBytes, float caRedGreen,
                                  float caGreenBlue) {
  if (!ChromaticAberrationApplies(caRedGreen, caGreenBlue) || width <= 0 || height <= 0) return;
  const ptrdiff_t rowElements = rowBytes / ptrdiff_t(sizeof(uint16_t));
  ScalePlaneAboutCentre<uint16_t>(pixels, width, height, rowElements, 0, ChromaticAberrationScale(caRedGreen));
  ScalePlaneAboutCentre<uint16_t>(pixels, width, height, rowElements, 2, ChromaticAberrationScale(caGreenBlue));
}

ExportFormat ExportFormatForPath(const std::filesystem::path& path) {
  const std::string extension = platform::LowerExtension(path);
  if (extension == "jpg" || extension == "jpeg") return ExportFormat::kJpeg;
  if (extension == "png") return ExportFormat::kPng;
  return ExportFormat::kTiff;
}

double ReducedExportAngle(double angle) {
  double c = std::fmod(angle, 2.0 * M_PI);
  if (c < 0.0) c += 6.2831855;
  return c;
}

// Accepts about 0.2 degrees either side of a quarter turn, so 1.572 still counts as 1 and can be
// done by reindexing pixels, with no resampling. An angle such as 0.5 returns -1, which sends the
// export to the library's free rotation.
int32_t QuarterTurnForAngle(double angle) {
  const double c = ReducedExportAngle(angle);
  if (c > -0.0034906585 && c < 0.0034906585) return 0;
  if (c > 1.5673057 && c < 1.574287) return 1;
  if (c > 3.138102 && c < 3.1450834) return 2;
  if (c > 4.7088985 && c < 4.7158794) return 3;
  return -1;
}

// The result is in pixels of the rotated picture, top row first, with right and bottom exclusive.
// Without a crop it is the whole picture less the border: width 100 and border 4 give left 4 and
// right 96. An oversized or misplaced crop is trimmed, possibly to a size of zero or less, so
// callers test width and height.
ExportRect ExportCropRect(int32_t fullWidth, int32_t fullHeight, int32_t rotatedWidth, int32_t rotatedHeight,
                          int32_t border, double angle, bool cropSet, double cropCenterX, double cropCenterY,
                          double cropWidth, double cropHeight) {
  double mx = 0.0, my = 0.0, width = rotatedWidth, height = rotatedHeight;
  if (cropSet) {
    // The crop centre is counted from inside the border, so the border is added before the offset
    // from the full centre is taken: centre 50, border 4 and full width 108 give 50 + 4 - 54 = 0.
    mx = cropCenterX + border - fullWidth / 2.0;
    my = cropCenterY + border - fullHeight / 2.0;
    width = cropWidth;
    height = cropHeight;
  }
  // Rows count downwards, so a positive angle turns clockwise: at pi/2 an offset of (20, 0), to
  // the right, becomes (0, 20), below the centre. SourceIndex turns the same way.
  const double x = rotatedWidth / 2.0 + mx * std::cos(angle) - my * std::sin(angle);
  const double y = rotatedHeight / 2.0 + mx * std::sin(angle) + my * std::cos(angle);
  // Bounded before rounding, so that a hostile sidecar value cannot overflow.
  auto bounded = [](double v, double lo, double hi) {
    // A NaN fails the comparison and takes the lower bound. For left that is the border and for
    // right it is 0, so a NaN crop ends up empty instead of reaching lround.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
  };
  const double left = bounded(x - width / 2.0, border, rotatedWidth);
  const double right = bounded(x + width / 2.0, 0.0, rotatedWidth - border);
  const double top = bounded(y - height / 2.0, border, rotatedHeight);
  const double bottom = bounded(y + height / 2.0, 0.0, rotatedHeight - border);
  return ExportRect{int32_t(std::lround(left)), int32_t(std::lround(top)), int32_t(std::lround(right)),
                    int32_t(std::lround(bottom))};
}

// False means no resize is needed, and both outputs then hold the old size, so callers can use
// them without testing the result. Modes 2 and 3 fix one side and scale the other: 3000 x 2000 in
// mode 3 with 1000 gives 1500 x 1000.
bool ExportResizeSize(int32_t width, int32_t height, int32_t mode, int32_t value, int32_t& newWidth,
                      int32_t& newHeight) {
  newWidth = width;
  newHeight = height;
  if (width <= 0 || height <= 0 || value <= 0) return false;
  const int64_t w = width, h = height, v = value;
  // A side that truncates to nothing keeps one pixel: a width of 1 is a
  // column of the picture's height, not the picture unchanged.
  auto side = [](float size) { return std::max(int32_t(1), int32_t(std::trunc(size))); };
  switch (mode) {
    case 1:
      if (value == 100) return false;
      newWidth = side(float(w * v) * 0.01f);
      newHeight = side(float(h * v) * 0.01f);
      return true;
    case 2:
      if (width == value) return false;
      newWidth = value;
      newHeight = side(float(h * v) / float(w));
      return true;
    case 3:
      if (height == value) return false;
      newWidth = side(float(w * v) / float(h));
      newHeight = value;
      return true;
    default:
      return false;
  }
}

// Predicts the bounding box of a free rotation, so memory can be judged before the library runs;
// WriteExport later checks the crop against the real bitmap. For 100 x 50 at 30 degrees the box is
// 50 * 0.5 + 100 * 0.866 = 111.6 wide, which rounds to 112 and gains one pixel, 113; the height
// comes to 94.
void FreeRotationSize(int64_t width, int64_t height, double degrees, int64_t& rotatedWidth, int64_t& rotatedHeight) {
  double a = std::fmod(degrees, 360.0);
  if (a < 0.0) a += 360.0;
  // Whole quarter turns are taken out first, leaving a rest from -45 up to 45 degrees, where the
  // cosine is positive. At 100 degrees turns is 1, the sides swap and 10 degrees remain.
  const double turns = std::floor((a + 45.0) / 90.0);
  const bool swap = int64_t(turns) % 2 != 0;
  const double rest = (a - 90.0 * turns) * M_PI / 180.0;
  const double w = double(swap ? height : width), h = double(swap ? width : height);
  const double s = std::fabs(std::sin(rest)), c = std::cos(rest);
  rotatedWidth = int64_t(h * s + w * c + 0.5) + 1;
  rotatedHeight = int64_t(w * s + h * c + 0.5) + 1;
}

// Takes the largest sum of buffers alive at one moment, not the sum over the whole export. A step
// left at size zero counts as not done. A 6000 x 4000 picture at 8 bits, with no other step, maps
// into 72 MB and peaks at 144 MB, since the final bytes are counted twice.
uint64_t ExportPeakBytes(const ExportStepSizes& steps, bool sixteenBit) {
  const uint64_t pixel = sixteenBit ? 6 : 3;
  auto bytes = [pixel](int64_t w, int64_t h) { return w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * pixel : 0; };
  const uint64_t mapped = bytes(steps.mappedWidth, steps.mappedHeight);
  const uint64_t rotated = bytes(steps.rotatedWidth, steps.rotatedHeight);
  const uint64_t cropped = bytes(steps.croppedWidth, steps.croppedHeight);
  const uint64_t finalBytes = bytes(steps.finalWidth, steps.finalHeight);
  // The picture the resize starts from: the last of the steps before it.
  const int64_t sourceWidth = steps.croppedWidth > 0 ? steps.croppedWidth : steps.mappedWidth;
  const int64_t sourceHeight = steps.croppedWidth > 0 ? steps.croppedHeight : steps.mappedHeight;
  const uint64_t source = cropped > 0 ? cropped : mapped;
  const bool resized = steps.finalWidth != sourceWidth || steps.finalHeight != sourceHeight;
  uint64_t peak = mapped;
  // The aberration correction copies one plane of samples beside the bitmap.
  if (steps.aberration) peak = std::max(peak, mapped + mapped / 3);
  // The unrotated bitmap is released only after the rotated one exists, so both count; the crop
  // below overlaps with its predecessor in the same way.
  if (rotated > 0) peak = std::max(peak, mapped + rotated);
  if (cropped > 0) peak = std::max(peak, (rotated > 0 ? rotated : mapped) + cropped);
  if (resized) {
    // The library scales along one axis into a bitmap of its own, then the
    // other; it takes the order with the smaller intermediate.
    const uint64_t intermediate =
        std::min(bytes(steps.finalWidth, sourceHeight), bytes(sourceWidth, steps.finalHeight));
    // Halving 6000 x 4000 at 8 bits holds 72 MB of source, 36 MB of intermediate and 18 MB of
    // result, 126 MB together.
    peak = std::max(peak, source + intermediate + finalBytes);
  }
  // The encoded file is held whole before it is written.
  return std::max(peak, 2 * finalBytes);
}

// An empty string means the picture may be written. The format's limit is tested before memory, as
// more free memory would not help there.
std::string ExportSizeRefusal(ExportFormat format, bool sixteenBit, const ExportStepSizes& steps,
                              std::optional<uint64_t> freeBytes) {
  const int64_t w = steps.finalWidth, h = steps.finalHeight;
  const std::string picture = "A picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
  switch (format) {
    case ExportFormat::kJpeg:
      if (w > kJpegLargestSide || h > kJpegLargestSide) {
        return picture + " is too large for JPEG, which holds at most " + std::to_string(kJpegLargestSide) +
               " pixels a side";
      }
      break;
    case ExportFormat::kPng:
      if (w > kPngLargestSide || h > kPngLargestSide) {
        return picture + " is too large for PNG, which holds at most " + std::to_string(kPngLargestSide) +
               " pixels a side";
      }
      break;
    case ExportFormat::kTiff:
      // The TIFF limit is on total pixel bytes, not on a side, so the same picture can pass at 8
      // bits and be refused at 16.
      if (uint64_t(w) * uint64_t(h) * (sixteenBit ? 6 : 3) > kTiffLargestPixelBytes) {
        return picture + " is too large for TIFF, which holds at most " + std::to_string(kTiffLargestPixelBytes / 3) +
               " pixels at 8 bits a sample and " + std::to_string(kTiffLargestPixelBytes / 6) + " at 16";
      }
      break;
  }
  const uint64_t needed = ExportPeakBytes(steps, sixteenBit);
  // When the free memory is unknown this test is passed over, and only the format's limit can
  // refuse.
  if (freeBytes && needed > *freeBytes) {
    auto amount = [](uint64_t bytes) {
      char text[32];
      if (bytes >= 1000000000) {
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
      } else {
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
      }
      return std::string(text);
    };
    return picture + " needs about " + amount(needed) + " of memory; " + amount(*freeBytes) + " are free";
  }
  return {};
}

}  // namespace halvex

// ---------------------------------------------------------------------------
// The export of the processed image.

namespace halvex {

// Milliseconds spent encoding and writing the last picture that reached that stage, whether or not
// the write succeeded. Mapping, rotation and resizing are left out, and an earlier refusal leaves
// the old value.
std::atomic<int32_t> g_exportTime{0};
const char* const kExportFailedHeadline = "The image could not be saved.";
const char* const kExportOverOwnFileMessage = "The picture cannot be saved over its own raw file.";

std::string ExportFailureMessage(const std::string& reason) {
  return std::string(kExportFailedHeadline) + "\n" + reason;
}

const char* const kExportOverSidecarMessage =
    "The picture cannot be saved over a sidecar: an .xmp file holds a picture's adjustments.";
const char* const kExportAsRawFileMessage =
    "The picture cannot be saved under a raw file's extension: that name belongs to camera originals.";

// The library call compares the files themselves, not the spelling of the paths, so a link to the
// raw file is caught. With the error code it returns false instead of throwing, for example when
// the output does not exist yet.
bool ExportWouldReplaceImageFile(const std::filesystem::path& output, const std::filesystem::path& image) {
  std::error_code error;
  return !image.empty() && std::filesystem::equivalent(output, image, error);
}

// Returns an empty string when the name is acceptable. The own-file test comes first, so a raw
// file that would also match by extension gets the more exact message.
std::string ExportTargetRefusal(const std::filesystem::path& output, const std::filesystem::path& image) {
  const char* refusal = nullptr;
  const std::string name = output.filename().native();
  if (ExportWouldReplaceImageFile(output, image)) refusal = kExportOverOwnFileMessage;
  else if (platform::has_extension(name, "xmp")) refusal = kExportOverSidecarMessage;
  else if (platform::has_raw_extension(name)) refusal = kExportAsRawFileMessage;
  return refusal == nullptr ? std::string() : std::string(refusal) + "\n" + platform::DisplayName(output);
}
// No full stop here, because the failure text continues with a colon and the file name.
const char* const kExportEmptyMessage = "The crop holds no pixel of the picture";

// Methods 1 to 5 name a filter outright; other numbers choose by direction: 6000 to 4000 takes
// Lanczos, 6000 to 9000 takes the B-spline, and an exact half of even sides takes bilinear.
// Comparing widths is enough because both sides scale in proportion.
int32_t ExportResizeFilter(int32_t method, int32_t width, int32_t newWidth, bool evenHalf) {
  switch (method) {
    case 1:
      return FILTER_LANCZOS3;
    case 2:
      return FILTER_CATMULLROM;
    case 3:
      return FILTER_BSPLINE;
    case 4:
      return FILTER_BOX;
    case 5:
      return FILTER_BILINEAR;
    default:
      if (evenHalf) return FILTER_BILINEAR;
      return newWidth < width ? FILTER_LANCZOS3 : FILTER_BSPLINE;
  }
}

const char* const kExportMemoryMessage = "Not enough memory for the picture";

namespace {

// Lets a unique_ptr own a library bitmap, so the many early returns of the export release it.
struct BitmapDeleter {
  void operator()(FIBITMAP* bitmap) const {
    if (bitmap != nullptr) FreeImage_Unload(bitmap);
  }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// The picture's rows top first over the image library's bottom-up bitmap.
RgbImageRows RowsOf(FIBITMAP* bitmap, bool sixteenBit) {
  RgbImageRows rows;
  rows.width = int32_t(FreeImage_GetWidth(bitmap));
  rows.height = int32_t(FreeImage_GetHeight(bitmap));
  // The library's last scan line is the picture's top row, and the negative stride walks down from
  // it: with height 3 the lines are read 2, 1, 0. The rows borrow the bitmap's memory and are
  // valid only while it lives.
  rows.firstRow = FreeImage_GetScanLine(bitmap, rows.height - 1);
  rows.rowStride = -ptrdiff_t(FreeImage_GetPitch(bitmap));
  rows.bitsPerSample = sixteenBit ? 16 : 8;
  // Only 24-bit bitmaps depend on the library's channel order for the platform; 48-bit ones are
  // red first.
  rows.bgr = !sixteenBit && FI_RGBA_RED == 2;
  return rows;
}

// Source pixel of output pixel (x, y) for a quarter turn of the copy.
inline int64_t SourceIndex(int32_t turn, int32_t x, int32_t y, int32_t width, int32_t height) {
  switch (turn) {
    case 1:
      // With width 4 and height 3, output (0, 0) reads index 8, the bottom-left pixel, which makes
      // turn 1 clockwise. Turn 3 starts at index 3, the top-right pixel. Width and height are
      // those of the unturned source.
      return int64_t(height - 1 - x) * width + y;
    case 2:
      return int64_t(height - 1 - y) * width + (width - 1 - x);
    case 3:
      return int64_t(x) * width + (width - 1 - y);
    default:
      return int64_t(y) * width + x;
  }
}

// Maps the full-size output image through the colour table into rows of
// three samples a pixel (`firstRow` the picture's top row, each next row
// `rowStride` bytes on), turned by a quarter-turn count; only the part
// `rect` of the turned picture is mapped. 8-bit samples are in blue-green-red
// order when `bgr` is set.
void MapThroughTable(const ColorProcessor& processor, const uint16_t* image, int32_t width, int32_t height,
                     int32_t turn, bool sixteenBit, const ExportRect& rect, uint8_t* firstRow, ptrdiff_t rowStride,
                     bool bgr) {
  const int32_t outWidth = rect.width(), outHeight = rect.height();
  const float* clut = processor.m_clut;
  const int32_t n = processor.m_clutSize;
  const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
  // Along an output row the source steps by a fixed count of pixels.
  const int64_t step = turn == 1 ? -int64_t(width) : turn == 2 ? -1 : turn == 3 ? width : 1;
#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < outHeight; ++y) {
    uint8_t* row = firstRow + ptrdiff_t(y) * rowStride;
    // The turn is resolved once per row; after that the fixed step does the rest. For turn 1 on an
    // uncropped source of width 4 and height 3, the first row reads 8, 4, 0, up the left column.
    // Rows do not depend on each other, so they can be mapped in parallel.
    const uint16_t* first = image + SourceIndex(turn, rect.left, y + rect.top, width, height) * 3;
    for (int32_t x = 0; x < outWidth; ++x) {
      const uint16_t* sample = first + int64_t(x) * step * 3;
      // The 16-bit branch writes red first whatever bgr says; RowsOf sets bgr only for 8-bit rows.
      if (sixteenBit) {
        uint16_t* o = reinterpret_cast<uint16_t*>(row) + int64_t(x) * 3;
        processor.LookupClut(o, o + 1, o + 2, sample[0], sample[1], sample[2]);
      } else {
        float rgb[3];
        LookupClutCells(clut, n, sample, rgb);
        uint8_t* o = row + int64_t(x) * 3;
        o[red] = ExportSampleByte(rgb[0]);
        o[1] = ExportSampleByte(rgb[1]);
        o[blue] = ExportSampleByte(rgb[2]);
      }
    }
  }
}

// The same into a new bitmap of the image library.
Bitmap MapIntoBitmap(const ColorProcessor& processor, const uint16_t* image, int32_t width, int32_t height,
                     int32_t turn, bool sixteenBit, const ExportRect& rect) {
  const int32_t outWidth = rect.width(), outHeight = rect.height();
  Bitmap bitmap(sixteenBit ? FreeImage_AllocateT(FIT_RGB16, outWidth, outHeight, 48)
                           : FreeImage_Allocate(outWidth, outHeight, 24));
  if (!bitmap) return bitmap;
  const RgbImageRows rows = RowsOf(bitmap.get(), sixteenBit);
  MapThroughTable(processor, image, width, height, turn, sixteenBit, rect, const_cast<uint8_t*>(rows.firstRow),
                  rows.rowStride, rows.bgr);
  return bitmap;
}

// Rows of the export's own: the picture top row first, red-green-blue.
class DirectRows {
 public:
  // Rows are packed with no padding: width 5 takes 15 bytes at 8 bits and 30 at 16. The
  // constructor does not report a failed allocation, so Block has to be tested before anything is
  // mapped.
  DirectRows(ExportMemory& memory, int32_t width, int32_t height, bool sixteenBit) : m_memory(memory) {
    m_rows.width = width;
    m_rows.height = height;
    m_rows.bitsPerSample = sixteenBit ? 16 : 8;
    m_rows.rowStride = ptrdiff_t(width) * 3 * (sixteenBit ? 2 : 1);
    m_block = static_cast<uint8_t*>(m_memory.Take(uint64_t(m_rows.rowStride) * uint64_t(height)));
    m_rows.firstRow = m_block;
  }
  // The block goes back to the ExportMemory it came from, which must therefore outlive this
  // object. Copying is deleted so that a block is not given back twice.
  ~DirectRows() { m_memory.Give(m_block); }
  DirectRows(const DirectRows&) = delete;
  DirectRows& operator=(const DirectRows&) = delete;
  uint8_t* Block() const { return m_block; }
  const RgbImageRows& Rows() const { return m_rows; }

 private:
  ExportMemory& m_memory;
  uint8_t* m_block = nullptr;
  RgbImageRows m_rows;
};

// Encodes into memory first, so a picture the library cannot encode leaves the file at path
// untouched. On an encoding failure the error text is set here; for the write it is left to
// WriteFileAtomically.
bool SaveWithImageLibrary(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::filesystem::path& path,
                          std::string* error) {
  FIMEMORY* memory = FreeImage_OpenMemory();
  if (memory == nullptr) {
    *error = std::string(kExportMemoryMessage) + ": " + platform::DisplayName(path);
    return false;
  }
  bool ok = FreeImage_SaveToMemory(format, bitmap, memory, flags) != 0;
  BYTE* data = nullptr;
  DWORD size = 0;
  // The acquired pointer belongs to the memory stream, so the file is written before the stream is
  // closed.
  if (ok) ok = FreeImage_AcquireMemory(memory, &data, &size) != 0;
  if (!ok) {
    *error = std::string("The image library could not encode the picture as ") + (format == FIF_PNG ? "PNG" : "JPEG") +
             ": " + platform::DisplayName(path);
  } else {
    ok = WriteFileAtomically(path, data, size, error);
  }
  FreeImage_CloseMemory(memory);
  return ok;
}

// Detaches the display transform while the export builds its table, and
// leaves the table as the display needs it.
class ExportTable {
 public:
  ExportTable(ColorProcessor& processor, const DecoderState& decoder, const uint16_t* image, int32_t width,
              int32_t height)
      : m_processor(processor), m_decoder(decoder), m_transform(processor.m_displayTransform) {
    // Cleared before BuildClut so that the export's table is built without the display transform.
    processor.m_displayTransform = nullptr;
    // Every cell the output reads is computed, whether or not a frame built it.
    processor.FlagUsedCells(image, width, height);
    processor.BuildClut(decoder);
  }
  // Runs on whichever return WriteExport takes once the table exists, and rebuilds only after the
  // transform is back in place. With no transform to restore, the export's table is left as it is.
  // The processor and decoder are held by reference and must outlive this object.
  ~ExportTable() {
    if (m_transform != nullptr) {
      m_processor.m_displayTransform = m_transform;
      m_processor.BuildClut(m_decoder);
    }
  }
  ExportTable(const ExportTable&) = delete;
  ExportTable& operator=(const ExportTable&) = delete;

 private:
  ColorProcessor& m_processor;
  const DecoderState& m_decoder;
  cmsHTRANSFORM m_transform;
};

}  // namespace

// Copies the global preferences once, so a change made during an export does not reach it. The
// choice of rows is not a preference and is not set here.
ExportOptions ExportOptionsNow() {
  ExportOptions options;
  options.resizeMode = g_resizeMode;
  options.resizeValue = g_resizeValue;
  options.resizeMethod = g_resizeMethod;
  options.colorSpace = g_nColorSpace;
  options.sixteenBitTiff = g_b16BitTiff;
  options.tiffCompression = g_bTiffCompression != 0;
  options.tiffEmbedIccProfile = g_bTiffEmbedIccProfile;
  options.jpegQuality = g_jpegQuality;
  options.jpegEmbedExif = g_bJpegEmbedExif;
  options.jpegEmbedIccProfile = g_bJpegEmbedIccProfile;
  return options;
}

// Work runs in two phases: first the sizes of the steps are computed from numbers alone and
// checked, then the pixels are made, either straight into the cropped rectangle or as a full
// picture that is corrected, rotated and cropped. colorSpaceSwitched stays true even if a later
// step fails, because the processor is not switched back.
std::string WriteExport(const std::filesystem::path& file, const ExportPicture& picture, const ExportOptions& options,
                        ExportMemory& memory, bool* colorSpaceSwitched) {
  *colorSpaceSwitched = false;
  // No camera original or sidecar is ever replaced by a picture.
  if (std::string refusal = ExportTargetRefusal(file, picture.imageFile); !refusal.empty()) return refusal;
  // Every failure names the file after its reason.
  std::string failure;
  // Only records the message, so the code that calls it still has to return.
  const auto fail = [&file, &failure](const std::string& reason) {
    failure = ExportFailureMessage(reason + ": " + platform::DisplayName(file));
  };
  const int32_t width = picture.width, height = picture.height;
  if (picture.pixels == nullptr || picture.processor == nullptr || width <= 0 || height <= 0) {
    fail(kExportEmptyMessage);
    return failure;
  }
  ColorProcessor& processor = *picture.processor;
  const uint16_t* const pixels = picture.pixels;
  const int32_t resizeMode = options.resizeMode, resizeValue = options.resizeValue;
  const int32_t resizeMethod = options.resizeMethod, colorSpace = options.colorSpace;
  if (!ResizeValueInRange(resizeMode, resizeValue)) {
    fail("The output size " + std::to_string(resizeValue) + (resizeMode == 1 ? " %" : " pixels") + " is outside 1 to " +
         std::to_string(resizeMode == 1 ? kResizePercentMaximum : kResizePixelsMaximum));
    return failure;
  }
  const ExportView& view = picture.view;
  const ExportFormat format = ExportFormatForPath(file);
  const bool sixteenBit = format == ExportFormat::kTiff && options.sixteenBitTiff;
  const double angle = ReducedExportAngle(view.rotation);
  const int32_t turn = QuarterTurnForAngle(view.rotation);
  const bool swap = turn == 1 || turn == 3;
  const int32_t turnedWidth = swap ? height : width, turnedHeight = swap ? width : height;
  const bool evenSides = turnedWidth % 2 == 0 && turnedHeight % 2 == 0;
  const bool aberration = ChromaticAberrationApplies(picture.caRedGreen, picture.caGreenBlue);
  // Tested on the crop before any resize; a JPEG whose crop has a side under 8 goes through the
  // image library instead of the export's own writer.
  const bool smallCrop = view.cropSet && (view.cropWidth < 8.0f || view.cropHeight < 8.0f);
  // Negated because the view's positive angle turns clockwise and the library's counter-clockwise;
  // 0.1 radians becomes about -5.73 degrees.
  const double rotationDegrees = -angle * 57.2957763671875;
  auto cropOf = [&](int32_t rotatedWidth, int32_t rotatedHeight) {
    return ExportCropRect(width, height, rotatedWidth, rotatedHeight, picture.border, angle, view.cropSet,
                          view.cropCenterX, view.cropCenterY, view.cropWidth, view.cropHeight);
  };
  // Sizes of the steps from the crop's on; false (reported) when the format
  // or the memory cannot take the picture.
  auto fits = [&](ExportStepSizes& steps, int32_t cropWidth, int32_t cropHeight) {
    int32_t finalWidth = 0, finalHeight = 0;
    // The result is not needed: when there is no resize the outputs hold the crop's own size.
    ExportResizeSize(cropWidth, cropHeight, resizeMode, resizeValue, finalWidth, finalHeight);
    steps.finalWidth = finalWidth;
    steps.finalHeight = finalHeight;
    const std::string refusal = ExportSizeRefusal(format, sixteenBit, steps, platform::free_memory_bytes());
    if (!refusal.empty()) fail(refusal);
    return refusal.empty();
  };

  // Nothing is allocated before the sizes of every step are known to fit.
  const bool directMapping = turn >= 0 && !aberration;
  ExportRect rect{};
  {
    ExportStepSizes steps;
    steps.aberration = aberration;
    if (directMapping) {
      rect = cropOf(turnedWidth, turnedHeight);
      // The crop is recorded as the mapped size, and no cropped size is set, as no second bitmap
      // is made for it.
      steps.mappedWidth = rect.width();
      steps.mappedHeight = rect.height();
    } else {
      steps.mappedWidth = turnedWidth;
      steps.mappedHeight = turnedHeight;
      int64_t rotatedWidth = turnedWidth, rotatedHeight = turnedHeight;
      if (turn < 0) {
        FreeRotationSize(turnedWidth, turnedHeight, rotationDegrees, rotatedWidth, rotatedHeight);
        steps.rotatedWidth = rotatedWidth;
        steps.rotatedHeight = rotatedHeight;
      }
      rect = cropOf(int32_t(rotatedWidth), int32_t(rotatedHeight));
      steps.croppedWidth = rect.width();
      steps.croppedHeight = rect.height();
    }
    if (rect.width() <= 0 || rect.height() <= 0) {
      fail(kExportEmptyMessage);
      return failure;
    }
    if (!fits(steps, rect.width(), rect.height())) return failure;
  }

  // The file is tagged with the working space of the preferences: its pixels
  // are mapped into that space too, whether or not a frame has taken it yet.
  if (processor.m_colorSpace != colorSpace) {
    // Has to come before the table is built below, so that the table is made for the new space.
    processor.SetColorSpace(colorSpace);
    *colorSpaceSwitched = true;
  }
  // Lives to the end of the function, so the mapping below reads the export's table. The bitmap
  // and rows are declared after it and are therefore released before its destructor rebuilds the
  // display's table.
  const ExportTable table(processor, *picture.clutDecoder, pixels, width, height);

  Bitmap bitmap;
  // After the mapping exactly one of bitmap and direct is set; the resize and the choice of rows
  // rely on that.
  std::unique_ptr<DirectRows> direct;
  if (directMapping) {
    // Nothing samples outside the crop: only the kept pixels are mapped.
    // A TIFF or JPEG that no step of the image library touches is written
    // from rows of the export's own: no bitmap to clear first.
    int32_t resizedWidth = 0, resizedHeight = 0;
    const bool libraryWriter = format == ExportFormat::kPng || (format == ExportFormat::kJpeg && smallCrop);
    if (options.rows == ExportRows::kDirectWhereItCan && !libraryWriter &&
        !ExportResizeSize(rect.width(), rect.height(), resizeMode, resizeValue, resizedWidth, resizedHeight)) {
      direct = std::make_unique<DirectRows>(memory, rect.width(), rect.height(), sixteenBit);
      if (!direct->Block()) {
        fail(kExportMemoryMessage);
        return failure;
      }
      MapThroughTable(processor, pixels, width, height, turn, sixteenBit, rect, direct->Block(),
                      direct->Rows().rowStride, false);
    } else {
      bitmap = MapIntoBitmap(processor, pixels, width, height, turn, sixteenBit, rect);
      if (!bitmap) {
        fail(kExportMemoryMessage);
        return failure;
      }
    }
  } else {
    // A free rotation maps the picture unturned and leaves the whole angle to the library.
    bitmap = MapIntoBitmap(processor, pixels, width, height, turn < 0 ? 0 : turn, sixteenBit,
                           ExportRect{0, 0, turnedWidth, turnedHeight});
    if (!bitmap) {
      fail(kExportMemoryMessage);
      return failure;
    }
    // Lateral chromatic aberration: the red and blue planes scaled about the centre.
    FIBITMAP* b = bitmap.get();
    if (sixteenBit) {
      CorrectChromaticAberration16(reinterpret_cast<uint16_t*>(FreeImage_GetBits(b)), turnedWidth, turnedHeight,
                                   FreeImage_GetPitch(b), picture.caRedGreen, picture.caGreenBlue);
    } else {
      CorrectChromaticAberration8(FreeImage_GetBits(b), turnedWidth, turnedHeight, FreeImage_GetPitch(b),
                                  FI_RGBA_RED == 0, picture.caRedGreen, picture.caGreenBlue);
    }
    // Free rotation: the image library turns counter-clockwise for a positive angle.
    if (turn < 0) {
      Bitmap rotated(FreeImage_Rotate(bitmap.get(), rotationDegrees, nullptr));
      if (!rotated) {
        fail(kExportMemoryMessage);
        return failure;
      }
      bitmap = std::move(rotated);
    }
    // Recomputed from the real bitmap, whose size may differ from the prediction by
    // FreeRotationSize.
    const ExportRect cropped =
        cropOf(int32_t(FreeImage_GetWidth(bitmap.get())), int32_t(FreeImage_GetHeight(bitmap.get())));
    if (cropped.width() <= 0 || cropped.height() <= 0) {
      fail(kExportEmptyMessage);
      return failure;
    }
    // The crop of the bitmap the rotation really made, checked again before
    // the resize allocates for it.
    if (cropped.width() != rect.width() || cropped.height() != rect.height()) {
      ExportStepSizes steps;
      steps.croppedWidth = cropped.width();
      steps.croppedHeight = cropped.height();
      if (!fits(steps, cropped.width(), cropped.height())) return failure;
    }
    Bitmap copy(FreeImage_Copy(bitmap.get(), cropped.left, cropped.top, cropped.right, cropped.bottom));
    if (!copy) {
      fail(kExportMemoryMessage);
      return failure;
    }
    bitmap = std::move(copy);
  }

  if (bitmap) {
    int32_t newWidth = 0, newHeight = 0;
    const auto w = int32_t(FreeImage_GetWidth(bitmap.get())), h = int32_t(FreeImage_GetHeight(bitmap.get()));
    // Asked again on the real size. Direct rows skip this block, as they are chosen only when no
    // resize is due.
    if (ExportResizeSize(w, h, resizeMode, resizeValue, newWidth, newHeight)) {
      const bool evenHalf = resizeMode == 1 && resizeValue == 50 && evenSides;
      const auto filter = FREE_IMAGE_FILTER(ExportResizeFilter(resizeMethod, w, newWidth, evenHalf));
      Bitmap resized(FreeImage_Rescale(bitmap.get(), newWidth, newHeight, filter));
      if (!resized) {
        fail(kExportMemoryMessage);
        return failure;
      }
      bitmap = std::move(resized);
    }
  }

  const auto start = std::chrono::steady_clock::now();
  std::string error;
  bool written = false;
  // Describes the pixels without copying them, so direct or bitmap must stay in place until the
  // writer returns.
  const RgbImageRows rows = direct ? direct->Rows() : RowsOf(bitmap.get(), sixteenBit);
  switch (format) {
    case ExportFormat::kTiff: {
      // Compression applies to 8-bit TIFF only; a 16-bit one is written plain even with the option
      // on.
      const int flags = sixteenBit || !options.tiffCompression ? TiffWriter::kNone : TiffWriter::kLzw;
      std::span<const uint8_t> profile;
      if (options.tiffEmbedIccProfile) profile = EmbeddableIccProfile(colorSpace);
      written = TiffWriter::SaveFile(file, rows, flags, profile, &error);
      break;
    }
    case ExportFormat::kPng:
      written = SaveWithImageLibrary(bitmap.get(), FIF_PNG, PNG_DEFAULT, file, &error);
      break;
    case ExportFormat::kJpeg:
      if (smallCrop) {
        // The fixed 75 is passed in place of options.jpegQuality, and no EXIF data or profile is
        // handed over on this route.
        written = SaveWithImageLibrary(bitmap.get(), FIF_JPEG, 75, file, &error);
      } else {
        ExifSource exif;
        // Without a shot decoder the EXIF source stays as constructed. The tags are borrowed by
        // pointer, so the decoder has to outlive the write.
        if (const DecoderState* decoder = picture.shotDecoder) {
          exif.make = decoder->make;
          exif.model = decoder->model;
          exif.bigEndian = decoder->exif_big_endian != 0;
          exif.tags = &decoder->exif_tags;
        }
        JpegOptions jpeg;
        jpeg.quality = options.jpegQuality;
        jpeg.embedExif = options.jpegEmbedExif;
        jpeg.embedIccProfile = options.jpegEmbedIccProfile;
        std::span<const uint8_t> profile;
        if (jpeg.embedIccProfile) profile = EmbeddableIccProfile(colorSpace);
        written = WriteJpegFile(file, rows, jpeg, exif, profile, &error);
      }
      break;
  }
  g_exportTime =
      int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // The writers' reasons name the file already.
  return written ? std::string() : ExportFailureMessage(error);
}

}  // namespace halvex
