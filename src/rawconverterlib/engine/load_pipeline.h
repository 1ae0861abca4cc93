// The load-and-process pipeline's model rules and messages, kept apart from
// RenderWindow::LoadAndProcess so that they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>

namespace halvex {

struct DecoderState;

// What the side panel and the strip show of the picture's shot.
struct ShotDetails {
  // False for a picture whose shot is unknown: one read through the image
  // library, or none yet while the next picture loads.
  bool known = false;
  std::string make, model, firmware, owner, timestamp, lens;
  float isoSpeed = 0, exposureTime = 0, fNumber = 0, focalLength = 0;
  uint16_t flash = 0;
};
// The details the decoder holds (each text bounded by its field). The date
// is the EXIF date text as stored, or else the capture time the decoder read
// in the same form ("2019:07:14 18:30:05", the camera's own time).
ShotDetails ShotDetailsOf(const DecoderState& decoder);
// A capture time in the form of the EXIF dates; empty for none (0 or less).
std::string CaptureTimeText(int64_t captureTime);
// The load thread publishes the main decoder's details once it has read a
// picture (or given one up); the GUI thread reads the copy, never the
// decoder the load thread is writing.
void PublishShotDetails(const DecoderState& decoder);
void PublishShotDetails(ShotDetails details);
ShotDetails PublishedShotDetails();

struct CameraProfileEntry;
class ColorProcessor;

// Messages of the pipeline (caption kEngineErrorCaption).
inline constexpr const char* kEngineErrorCaption = "ERROR";
inline constexpr const char* kUnsupportedCameraMessage = "This camera model is not supported by this version.";
inline constexpr const char* kDecodeMemoryMessage = "Memory allocation failed while trying to load image.";
inline constexpr const char* kCorruptFileMessage =
    "An error occurred while trying to load image. The file may be corrupt.";
inline constexpr const char* kLoadMemoryMessage = "Memory allocation failed - load thread 1.";
inline constexpr const char* kLoadFailedMessage = "Loading image failed - load thread 1.";
inline constexpr const char* kOpenFailedMessage = "The image file could not be opened.";
inline constexpr const char* kEmptyFileMessage = "The file is empty.";
inline constexpr const char* kSizeNotKnownMessage =
    "The file is not a picture: the system makes its contents as it is read (as the files of /proc) and gives "
    "it no size.";
inline constexpr const char* kNotRawMessage = "The file is not a raw image.";
inline constexpr const char* kUnsupportedFormatMessage = "This raw format is not supported.";
inline constexpr const char* kTooSmallMessage =
    "This program does not open raw images this small: raw files below 300,000 bytes are not supported.";
inline constexpr const char* kImageTooLargeMessage = "The image is too large to be loaded.";
// An arithmetic-coded JPEG declaring a picture its few bytes of data code
// only if it is flatter than any photograph (one cut short or damaged, found
// as it is decoded, is said to be corrupt).
inline constexpr const char* kJpegDataTooShortMessage =
    "The JPEG picture's coded data is far too short for the size it declares.";
inline constexpr const char* kXTransMessage = "This camera's sensor layout (X-Trans) is not supported.";
// Pictures read through the image library that are well formed but not
// processed: each says why instead of calling the file damaged.
inline constexpr const char* kPictureTooSmallMessage =
    "The picture is too small to be shown: it must be at least 2 pixels wide and 2 pixels high.";
inline constexpr const char* kNotJpegMessage = "The file is not a JPEG picture.";
inline constexpr const char* kNotPngMessage = "The file is not a PNG picture.";
inline constexpr const char* kJpegKindMessage =
    "This kind of JPEG (lossless, hierarchical or 12-bit, or of an unusual number or sampling of colour components) "
    "is not supported.";
inline constexpr const char* kNotExrMessage = "The file is not an EXR picture.";
inline constexpr const char* kNotHdrMessage = "The file is not an HDR picture.";
inline constexpr const char* kHdrKindMessage =
    "This kind of HDR picture (of XYZE colours, of no stated format, or of rows stored other than top to bottom "
    "and left to right) is not supported.";
inline constexpr const char* kJpegScansMessage =
    "This JPEG is coded in more progressive scans than any camera or program writes, which is not supported.";
// A load that succeeded with part of the raw data unreadable (caption
// kEngineWarningCaption).
inline constexpr const char* kEngineWarningCaption = "Warning";
inline constexpr const char* kDamagedFileMessage =
    "Part of this picture could not be read: the file is damaged or incomplete.";

// The image library made ready to read pictures, once for the process.
void InitialiseImageReader();

// Raw files below this size are refused (what they are is said first).
inline constexpr int64_t kMinimumRawFileBytes = 300000;
// Margins and size of the main instance from a profile row's active area and
// default crop, with border the engine's image border in pixels (the K-70).
void ApplyProfileCrop(DecoderState& decoder, const CameraProfileEntry& entry, int32_t border);

// The view rotation of a picture of this orientation code: its own for
// every code, never the previous picture's (0 for a code that names none).
float OrientationAngle(uint32_t orientation);

// The exposure factor e of the normalisation, multiplied by the largest
// pre-multiplier. Writes black_level and iso_speed for the COOLPIX P7000.
float NormalizedExposure(DecoderState& decoder);

// Puts the camera's exposure, colour matrix and as-shot white balance for a
// raw image of this white point into the processor; returns the as-shot
// temperature (6200 K when the camera recorded no multipliers).
float SetUpRawColor(DecoderState& decoder, ColorProcessor& processor, int32_t white);

}  // namespace halvex
