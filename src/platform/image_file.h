// Pictures read through the image library from files opened as every file
// the program reads is: without blocking, regular files only (a FIFO named
// like a picture would hold the library's own open for ever). Header only:
// the image library is linked by the code that loads pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/regular_file.h"

// Last: the image library's header defines Windows markers that other headers test.
#include <FreeImage.h>

namespace halvex::platform {

namespace image_file_detail {

inline unsigned DLL_CALLCONV Read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return unsigned(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}
inline unsigned DLL_CALLCONV Write(void*, unsigned, unsigned, fi_handle) { return 0; }
inline int DLL_CALLCONV Seek(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin);
}
inline long DLL_CALLCONV Tell(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }

}  // namespace image_file_detail

// Pictures of more pixels than this are not loaded: the size in the file's
// header is read first, where the format allows, so that a header that
// claims a huge picture costs nothing.
inline constexpr uint64_t kLargestPicturePixels = uint64_t{1} << 28;

// The picture in the open file, read from its start as `format`
// (FIF_UNKNOWN: the format the file's first bytes name); null when it is not
// a picture of that format, or (*too_large set, when given) when it holds
// more than kLargestPicturePixels. The file stays open.
inline FIBITMAP* LoadImageStream(FILE* file, FREE_IMAGE_FORMAT format, int flags = 0, bool* too_large = nullptr) {
  if (too_large != nullptr) *too_large = false;
  if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
  FreeImageIO io{image_file_detail::Read, image_file_detail::Write, image_file_detail::Seek, image_file_detail::Tell};
  if (format == FIF_UNKNOWN) format = FreeImage_GetFileTypeFromHandle(&io, file, 0);
  if (format == FIF_UNKNOWN) return nullptr;
  if (FreeImage_FIFSupportsNoPixels(format)) {
    FIBITMAP* header = FreeImage_LoadFromHandle(format, &io, file, flags | FIF_LOAD_NOPIXELS);
    if (header == nullptr) return nullptr;
    const uint64_t pixels = uint64_t(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    if (pixels > kLargestPicturePixels) {
      if (too_large != nullptr) *too_large = true;
      return nullptr;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
  }
  return FreeImage_LoadFromHandle(format, &io, file, flags);
}

// The same from a path; null also when the file is not a regular file.
inline FIBITMAP* LoadImageFile(const std::filesystem::path& path, FREE_IMAGE_FORMAT format, int flags = 0,
                               bool* too_large = nullptr) {
  if (too_large != nullptr) *too_large = false;
  FILE* file = OpenRegularFileStream(path);
  if (file == nullptr) return nullptr;
  FIBITMAP* bitmap = LoadImageStream(file, format, flags, too_large);
  std::fclose(file);
  return bitmap;
}

// The picture in 8-bit B, G, R (a new bitmap), whatever its pixel layout:
// grey, palette, alpha, 16-bit colour or 16-bit grey (which the library
// brings to 8-bit colour only through 16-bit colour); null when it cannot be.
inline FIBITMAP* ConvertToEightBitRgb(FIBITMAP* bitmap) {
  if (bitmap == nullptr || FreeImage_GetImageType(bitmap) != FIT_UINT16) return FreeImage_ConvertTo24Bits(bitmap);
  FIBITMAP* wide = FreeImage_ConvertToRGB16(bitmap);
  if (wide == nullptr) return nullptr;
  FIBITMAP* narrow = FreeImage_ConvertTo24Bits(wide);
  FreeImage_Unload(wide);
  return narrow;
}

}  // namespace halvex::platform
