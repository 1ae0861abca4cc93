// Writes the export's finished bitmap as a TIFF file through libtiff: 8-bit
// RGB (LZW with horizontal differencing, or uncompressed) or 16-bit RGB, with
// an optional ICC profile. The file goes through a temporary file and a
// rename, so a failed write never leaves a partial file under the final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

typedef struct tiff TIFF;

namespace halvex {

// Rows of an RGB image as a writer reads them: `firstRow` is the picture's top
// row and each next row lies `rowStride` bytes further (negative for a
// bottom-up bitmap). 8 bits: three bytes per pixel, in blue-green-red order
// when `bgr` is set, else red-green-blue. 16 bits: three host-order u16
// samples per pixel, red-green-blue.
struct RgbImageRows {
  const uint8_t* firstRow = nullptr;
  ptrdiff_t rowStride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerSample = 8;  // 8 or 16
  bool bgr = false;

  const uint8_t* Row(int32_t y) const { return firstRow + rowStride * y; }
};

// How the pixel data reaches the file: strips compressed in parallel and
// written whole, or row by row through libtiff's scanline writer (the plain
// twin). Both give the same file, byte for byte.
enum class TiffStrips { kParallel, kRowByRow };

class TiffWriter {
 public:
  // The image library's TIFF save flags that choose the compression.
  static constexpr int kPackBits = 0x0100;
  static constexpr int kDeflate = 0x0200;
  static constexpr int kAdobeDeflate = 0x0400;
  static constexpr int kNone = 0x0800;
  static constexpr int kCcittFax3 = 0x1000;
  static constexpr int kCcittFax4 = 0x2000;
  static constexpr int kLzw = 0x4000;
  static constexpr int kJpeg = 0x8000;

  // Writes the image to path. The ICC profile is embedded when not empty.
  // False with *error set when the file cannot be created or written (a full
  // disk, no permission, a missing folder); the final name is then untouched.
  static bool SaveFile(const std::filesystem::path& path, const RgbImageRows& image, int flags,
                       std::span<const uint8_t> iccProfile, std::string* error = nullptr,
                       TiffStrips strips = TiffStrips::kParallel);

  // Sets Compression and the tags that go with it.
  static void SetCompression(TIFF* tiff, uint16_t bitsPerSample, uint16_t samplesPerPixel, uint16_t photometric,
                             int flags);
};

// The embeddable profile of a working colour space (0 sRGB, 1 Adobe RGB);
// empty when it could not be built.
std::span<const uint8_t> EmbeddableIccProfile(int32_t colorSpace);

}  // namespace halvex
