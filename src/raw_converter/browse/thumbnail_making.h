// Turning one file into the strip's 256 x 256 thumbnail without decoding the
// raw sensor data: from the cache, from the file itself (JPEG, PNG), or from
// the preview the camera embedded in the raw file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

// 8-bit R, G, B pixels, top row first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

inline constexpr int kThumbnailSide = 256;
inline constexpr size_t kThumbnailBytes = size_t(kThumbnailSide) * kThumbnailSide * 4;

// Opens the file read-only as the C stream the decoder's thumbnail instance
// reads: it reads the file in aligned blocks of 64 KiB and keeps the last one,
// and its seeks make no system call. Null when the path cannot be opened.
// It takes no lock: one thread at a time uses it. Close it with fclose.
FILE* OpenThumbnailInput(const std::string& path);

// The DCT scale a JPEG is decoded at, by its width: below 512 whole, below
// 1024 one half, below 2048 one quarter, else one eighth.
int JpegScaleForWidth(int width);

// Decodes a JPEG held in memory at the scale its width asks for; the output
// is ceil(width / s) x ceil(height / s). False for data that is not a
// readable JPEG, that is cut short or damaged (no grey stand-in for what is
// missing), or that a preview's bounds refuse (platform/jpeg_reading.h):
// more than 4 megapixels decoded, a hostile progression, a decoder's
// memory beyond the bound.
bool DecodeJpegScaled(const uint8_t* data, size_t length, RgbImage* out);
// Decodes a JPEG file the same way, and a PNG file whole. False when it
// cannot be read, and for a file over kMaxPictureFileBytes, which is not read.
inline constexpr uint64_t kMaxPictureFileBytes = uint64_t(256) << 20;
bool ReadJpegFile(const std::string& path, RgbImage* out);
bool ReadPngFile(const std::string& path, RgbImage* out);
// Encodes the image as a baseline JPEG of quality 75.
bool EncodeJpeg(const RgbImage& image, std::vector<uint8_t>* out);

// The size a w x h picture is fitted to: 256 on the long side, the other side
// scaled and truncated.
void FittedSize(int width, int height, int* fitted_width, int* fitted_height);
// Fits the picture to 256 px on its long side: two-row vertical averaging to
// the target height, then a box-filter resample. A picture exactly 256 wide
// and at most 256 high is returned unchanged.
RgbImage FitThumbnail(const RgbImage& image);

// The strip's texture bytes: 256 x 256 pixels of R, G, B, A (A = 255), bottom
// row first, the fitted picture centred and the rest transparent black.
std::vector<uint8_t> PlaceThumbnail(const RgbImage& fitted);

struct Thumbnail {
  std::vector<uint8_t> rgba;  // kThumbnailBytes
  // Made from the raw file's embedded preview (and so worth caching).
  bool from_preview = false;
  RgbImage fitted;
  // The fitted picture as a JPEG: what the cache stores and the strip keeps
  // while the thumbnail is out of view.
  std::vector<uint8_t> jpeg;
};

struct ThumbnailTimings {
  int jpeg_decode_ms = 0;
  int scale_ms = 0;
};

// Makes the thumbnail of one file, reading the cache file first (cache_path
// may be empty; an entry that fails its checks is passed over). A file that
// cannot be opened is given up at once, as is every file once stop is
// raised. Nothing when no picture could be made, and for a .jpg whose own
// picture is cut short, damaged or no JPEG (not the thumbnail its EXIF data
// holds); a corrupt raw file is reported through the message box hook.
// Uses the decoder's thumbnail instance: call from one thread at a time.
std::optional<Thumbnail> MakeThumbnail(const std::string& path, const std::string& cache_path,
                                       const std::atomic<bool>* stop, ThumbnailTimings* timings = nullptr);

}  // namespace halvex
