// Export of the processed image: the single-plane linear resize that the
// lateral chromatic-aberration correction scales two colour planes with, and
// the geometry and format choices of the export.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halvex {

class ColorProcessor;
struct DecoderState;

// Rotation (radians) and crop (full-size image pixels without the border)
// as the export and the sidecar write see them.
struct ExportView {
  double rotation = 0.0;
  bool cropSet = false;
  float cropCenterX = 0.0f, cropCenterY = 0.0f, cropWidth = 0.0f, cropHeight = 0.0f;
};

// How the export holds the mapped picture: in rows of its own that the
// TIFF and JPEG writers read directly wherever no step of the image
// library is needed, or always in the image library's bitmap (the plain
// twin). Both write the same file.
enum class ExportRows { kDirectWhereItCan, kImageLibraryBitmap };

// The memory of the export's own rows; the engine lends its image blocks
// (fresh pages, so that the buffer pool keeps its block for the next load).
class ExportMemory {
 public:
  // Null when there is no room.
  virtual void* Take(uint64_t bytes) = 0;
  // Null does nothing.
  virtual void Give(void* block) = 0;

 protected:
  ~ExportMemory() = default;
};

// The picture to write, as the engine holds it.
struct ExportPicture {
  // The picture's own file, which an export never replaces.
  std::filesystem::path imageFile;
  // The final image: width x height pixels of three samples, `border`
  // pixels of them hidden on each side.
  const uint16_t* pixels = nullptr;
  int32_t width = 0, height = 0, border = 0;
  // Its table is built for the export's every pixel and left as the
  // display needs it; the decoder state is what the table build reads.
  ColorProcessor* processor = nullptr;
  const DecoderState* clutDecoder = nullptr;
  ExportView view;
  float caRedGreen = 0.0f, caGreenBlue = 0.0f;
  // The camera data a JPEG carries; null for a picture without any.
  const DecoderState* shotDecoder = nullptr;
};

// The save options of the preferences, read once for an export.
struct ExportOptions {
  int32_t resizeMode = 0, resizeValue = 0, resizeMethod = 0;
  int32_t colorSpace = 0;
  bool sixteenBitTiff = false, tiffCompression = false, tiffEmbedIccProfile = false;
  int32_t jpegQuality = 0;
  bool jpegEmbedExif = false, jpegEmbedIccProfile = false;
  ExportRows rows = ExportRows::kDirectWhereItCan;
};
ExportOptions ExportOptionsNow();

// Writes the picture to `file`: the message to show when it did not (a
// refused name, a picture that does not fit, the writer's reason), empty
// when it was written. *colorSpaceSwitched tells that the processor was
// turned to the options' working space.
std::string WriteExport(const std::filesystem::path& file, const ExportPicture& picture, const ExportOptions& options,
                        ExportMemory& memory, bool* colorSpaceSwitched);

// One plane of samples: width x height samples, rowStep elements between
// rows, pixelStep elements between neighbouring samples of a row (3 for one
// channel of an interleaved RGB bitmap, 1 for a contiguous plane).
template <typename T>
struct PlaneView {
  T* data;
  int32_t width;
  int32_t height;
  ptrdiff_t rowStep;
  ptrdiff_t pixelStep;
};

// Linear resampling of a plane into a plane of the same size. A destination
// pixel centre x + 0.5 takes the source position (x + 0.5 - shiftX) / factorX,
// so shift = (w - factor x w) / 2 scales about the plane's centre. Positions
// beyond the source are clamped to its edge pixels; every destination pixel is
// written, and the result does not depend on the number of threads. Source and
// destination must not overlap; the sizes must agree; factors must be above 0.
// Returns false (and writes nothing) when these do not hold.
bool ResizePlaneLinear(PlaneView<const uint8_t> source, PlaneView<uint8_t> destination, double factorX, double factorY,
                       double shiftX, double shiftY);
bool ResizePlaneLinear(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination, double factorX,
                       double factorY, double shiftX, double shiftY);

// Scale factor of the red (CARG) or blue (CAGB) plane for an aberration value.
float ChromaticAberrationScale(float value);
// The correction is skipped when both values lie strictly between -0.01 and 0.01.
bool ChromaticAberrationApplies(float caRedGreen, float caGreenBlue);
// Scales the red and blue samples of an interleaved RGB image about its centre
// (green stays). The image's samples are R, G, B in this order when rgbOrder,
// else B, G, R (the image library's 24-bit layout).
void CorrectChromaticAberration8(uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t rowBytes, bool rgbOrder,
                                 float caRedGreen, float caGreenBlue);
void CorrectChromaticAberration16(uint16_t* pixels, int32_t width, int32_t height, ptrdiff_t rowBytes, float caRedGreen,
                                  float caGreenBlue);

// The 8-bit form of an interpolated table value (0..255 as a float): to the
// nearest integer, halves to even, as std::nearbyint rounds in the default
// mode, and held to 0..255 (a value that is not a number counts as 0).
// Adding and taking away 1.5 x 2^23 rounds a float of this range so, without
// a library call.
inline uint8_t ExportSampleByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t((v + 12582912.0f) - 12582912.0f);
}

enum class ExportFormat { kTiff, kJpeg, kPng };
// By the output file's extension, without regard to case; TIFF for any other.
ExportFormat ExportFormatForPath(const std::filesystem::path& path);

// Quarter turn that the colour mapping performs itself: 0 to 3 clockwise
// quarter turns, or -1 for a free rotation. angle is reduced into [0, 2 pi).
int32_t QuarterTurnForAngle(double angle);
// The rotation angle reduced as the export uses it: modulo 2 pi, plus
// 6.2831855 when negative.
double ReducedExportAngle(double angle);

// Kept rectangle of the rotated bitmap (columns [left, right), rows [top, bottom)).
struct ExportRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t width() const { return right > left ? right - left : 0; }
  int32_t height() const { return bottom > top ? bottom - top : 0; }
};
// fullWidth x fullHeight: the full-size buffer with its border; rotatedWidth x
// rotatedHeight: the bitmap after the rotation; angle as ReducedExportAngle.
ExportRect ExportCropRect(int32_t fullWidth, int32_t fullHeight, int32_t rotatedWidth, int32_t rotatedHeight,
                          int32_t border, double angle, bool cropSet, double cropCenterX, double cropCenterY,
                          double cropWidth, double cropHeight);

// Duration in milliseconds of the encode-and-write step of the last export.
extern std::atomic<int32_t> g_exportTime;

// The image library's rescale filter of a resize method (0 "Automatic" to
// 5 "Bilinear"), for a bitmap of width w scaled to newWidth; evenHalf is set
// for a percent resize of exactly 50 of an image with even sides.
int32_t ExportResizeFilter(int32_t method, int32_t width, int32_t newWidth, bool evenHalf);

// The headline of every export that fails; the reason, the system's or the
// format's, follows on a line of its own.
extern const char* const kExportFailedHeadline;
std::string ExportFailureMessage(const std::string& reason);
// The reason of an export without the memory it needs.
extern const char* const kExportMemoryMessage;
// The message of an export asked to replace the picture's own file.
extern const char* const kExportOverOwnFileMessage;
// The messages of an export asked to write a sidecar, or a file under a raw
// file's extension (another camera original, or a picture posing as one).
extern const char* const kExportOverSidecarMessage;
extern const char* const kExportAsRawFileMessage;
// Whether writing `output` would replace the picture's own file `image` (the
// same file under any name: a link, another spelling of the path).
bool ExportWouldReplaceImageFile(const std::filesystem::path& output, const std::filesystem::path& image);
// Why an export may not write `output` for the picture `image`: its own file,
// a sidecar (".xmp") or a name with one of the raw extensions; the message,
// with the file's path on its second line. Empty when it may.
std::string ExportTargetRefusal(const std::filesystem::path& output, const std::filesystem::path& image);
// The reason of an export whose crop keeps no pixel.
extern const char* const kExportEmptyMessage;

// New size of the resize step; false when the mode asks for no resize (or
// for no size at all). A side of a resized picture is at least one pixel:
// a width of 1 gives 1 x n.
bool ExportResizeSize(int32_t width, int32_t height, int32_t mode, int32_t value, int32_t& newWidth,
                      int32_t& newHeight);

// The largest picture each format holds besides JPEG's (jpeg_writer.h):
// libpng's side, and the pixel bytes of a classic TIFF file, which ends at
// 4 GiB.
inline constexpr int64_t kPngLargestSide = 1000000;
inline constexpr uint64_t kTiffLargestPixelBytes = 4000000000;

// The sizes of the export's steps for one picture (0 x 0 for a step it
// skips): the bitmap the colour mapping fills, the bitmap a free rotation
// makes, the copy of the crop, and the final picture after the resize.
struct ExportStepSizes {
  int64_t mappedWidth = 0, mappedHeight = 0;
  int64_t rotatedWidth = 0, rotatedHeight = 0;
  int64_t croppedWidth = 0, croppedHeight = 0;
  int64_t finalWidth = 0, finalHeight = 0;
  bool aberration = false;  // the red and blue planes are rescaled
};
// The most memory the export holds at once for those steps, in bytes: each
// step's input and output, the resize's intermediate bitmap, and the encoded
// file, which is at most the size of its pixels.
uint64_t ExportPeakBytes(const ExportStepSizes& steps, bool sixteenBit);
// The size of the bitmap the image library's free rotation by `degrees`
// makes of a width x height one: its bounding box, as the library rounds it
// (it turns by quarter turns first, then by at most 45 degrees).
void FreeRotationSize(int64_t width, int64_t height, double degrees, int64_t& rotatedWidth, int64_t& rotatedHeight);
// Why the picture of those steps cannot be saved in the format: beyond the
// format's bound, or needing more memory than `freeBytes` (none when unknown).
// Empty when it can.
std::string ExportSizeRefusal(ExportFormat format, bool sixteenBit, const ExportStepSizes& steps,
                              std::optional<uint64_t> freeBytes);

}  // namespace halvex
