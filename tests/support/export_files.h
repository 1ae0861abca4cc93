// What the export and sidecar tests share: a sidecar packet of the program's
// namespace and an exported picture read back through the image library.
#pragma once

#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex::testing {

// A sidecar of the program's namespace (and the standard one, for the
// rating) holding the given property elements.
inline std::string SidecarPacket(const std::string& properties) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
         "rdf:about='' xmlns:qvx='" +
         std::string(kSidecarNamespace) + "' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>" + properties +
         "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A picture of 64 x 48 pixels in a gradient, one pixel of it changed when
// asked, saved by the image library in its format with its flags; false
// when it could not be saved.
inline bool SaveGradientPicture(const std::filesystem::path& path, FREE_IMAGE_FORMAT format, int flags,
                                bool onePixelChanged = false) {
  FIBITMAP* bitmap = FreeImage_Allocate(64, 48, 24);
  for (unsigned y = 0; y < 48; ++y) {
    uint8_t* row = FreeImage_GetScanLine(bitmap, y);
    for (unsigned x = 0; x < 64; ++x) {
      row[x * 3 + 0] = uint8_t(x * 4);
      row[x * 3 + 1] = uint8_t(y * 5);
      row[x * 3 + 2] = 128;
    }
  }
  if (onePixelChanged) FreeImage_GetScanLine(bitmap, 40)[30 * 3] ^= 0x40;
  const bool saved = FreeImage_Save(format, bitmap, path.c_str(), flags);
  FreeImage_Unload(bitmap);
  return saved;
}

// Writes that packet as the image's sidecar.
inline void WriteSidecarFor(const std::filesystem::path& image, const std::string& properties) {
  std::ofstream(SidecarPathFor(image), std::ios::binary) << SidecarPacket(properties);
}

// An image file as the image library reads it; null bitmap when it cannot.
class LoadedPicture {
 public:
  LoadedPicture() = default;
  ~LoadedPicture() {
    if (bitmap_) FreeImage_Unload(bitmap_);
  }
  LoadedPicture(const LoadedPicture&) = delete;
  LoadedPicture& operator=(const LoadedPicture&) = delete;

  // Reads the file (its format from its contents); false when it cannot.
  bool Load(const std::filesystem::path& path) {
    if (bitmap_) FreeImage_Unload(bitmap_);
    bitmap_ = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    return bitmap_ != nullptr;
  }

  FIBITMAP* bitmap() const { return bitmap_; }
  int32_t width() const { return int32_t(FreeImage_GetWidth(bitmap_)); }
  int32_t height() const { return int32_t(FreeImage_GetHeight(bitmap_)); }
  bool SixteenBits() const { return FreeImage_GetImageType(bitmap_) == FIT_RGB16; }
  // Channel 0 red, 1 green, 2 blue of pixel (x, y), top row first, as
  // stored (0..65535 in 16-bit pictures).
  int Sample(int32_t x, int32_t y, int channel) const {
    const uint8_t* row = FreeImage_GetScanLine(bitmap_, unsigned(height() - 1 - y));
    if (SixteenBits()) {
      const FIRGB16& p = reinterpret_cast<const FIRGB16*>(row)[x];
      return channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
    }
    const int offset[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
    return row[x * int(FreeImage_GetBPP(bitmap_) / 8) + offset[channel]];
  }
  // The same scaled to 0..255.
  int Sample8(int32_t x, int32_t y, int channel) const {
    return SixteenBits() ? Sample(x, y, channel) >> 8 : Sample(x, y, channel);
  }
  // Highest less lowest green (0..255) of every third pixel of every third
  // row: small for a picture of one colour.
  int GreenRange() const {
    int lowest = 255, highest = 0;
    for (int32_t y = 0; y < height(); y += 3)
      for (int32_t x = 0; x < width(); x += 3) {
        lowest = std::min(lowest, Sample8(x, y, 1));
        highest = std::max(highest, Sample8(x, y, 1));
      }
    return highest - lowest;
  }

 private:
  FIBITMAP* bitmap_ = nullptr;
};

// How many samples (red, green, blue) of two pictures of the same size
// differ.
inline int DifferingSamples(const LoadedPicture& a, const LoadedPicture& b) {
  int differing = 0;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) differing += a.Sample(x, y, c) != b.Sample(x, y, c);
  return differing;
}

}  // namespace halvex::testing
