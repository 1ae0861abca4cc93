#include "rawconverterlib/export/tiff_writer.h"

#include <omp.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/atomic_file.h"
#include "platform/file_names.h"
#include "rawconverterlib/colour/icc_profiles.h"

namespace halvex {

namespace {

// libtiff's client procedures over the temporary file's descriptor; the first
// failure's errno is kept for the report. Writes at the place where the last
// one ended are gathered and reach the file a mebibyte at a time: libtiff
// seeks and writes once for each strip, thousands of times for a large
// picture.
struct ClientFile {
  int fd = -1;
  int error = 0;
  std::string message;
  off_t position = 0;             // where libtiff reads or writes next
  std::vector<uint8_t> gathered;  // bytes for the file from gatheredAt on
  off_t gatheredAt = 0;

  static constexpr size_t kGather = size_t{1} << 20;

  off_t GatheredEnd() const { return gatheredAt + off_t(gathered.size()); }

  bool Put(const uint8_t* bytes, size_t size, off_t at) {
    while (size > 0) {
      const ssize_t put = ::pwrite(fd, bytes, size, at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (error == 0) error = put < 0 ? errno : ENOSPC;
        return false;
      }
      bytes += put;
      size -= size_t(put);
      at += put;
    }
    return true;
  }

  bool Flush() {
    const bool ok = gathered.empty() || Put(gathered.data(), gathered.size(), gatheredAt);
    gathered.clear();
    return ok;
  }
};

tmsize_t ClientRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<ClientFile*>(handle);
  if (!file->Flush()) return -1;
  const ssize_t got = ::pread(file->fd, buffer, size_t(size), file->position);
  if (got < 0) {
    if (file->error == 0) file->error = errno;
    return -1;
  }
  file->position += got;
  return got;
}

tmsize_t ClientWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<ClientFile*>(handle);
  auto* bytes = static_cast<const uint8_t*>(buffer);
  if (!file->gathered.empty() && file->position != file->GatheredEnd() && !file->Flush()) return -1;
  if (file->gathered.empty()) file->gatheredAt = file->position;
  if (file->gathered.size() + size_t(size) > ClientFile::kGather) {
    if (!file->Flush()) return -1;
    file->gatheredAt = file->position;
    if (size_t(size) >= ClientFile::kGather) {
      if (!file->Put(bytes, size_t(size), file->position)) return -1;
      file->position += off_t(size);
      return size;
    }
  }
  file->gathered.insert(file->gathered.end(), bytes, bytes + size);
  file->position += off_t(size);
  return size;
}

toff_t ClientSize(thandle_t handle) {
  auto* file = static_cast<ClientFile*>(handle);
  struct stat status {};
  const off_t written = ::fstat(file->fd, &status) == 0 ? status.st_size : 0;
  return toff_t(std::max(written, file->gathered.empty() ? off_t(0) : file->GatheredEnd()));
}

toff_t ClientSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<ClientFile*>(handle);
  const off_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? off_t(ClientSize(handle)) : 0;
  const off_t position = base + off_t(offset);
  if (position < 0) {
    if (file->error == 0) file->error = EINVAL;
    return toff_t(-1);
  }
  file->position = position;
  return toff_t(position);
}

// The atomic file closes the descriptor; what is gathered goes to the file.
int ClientClose(thandle_t handle) { return static_cast<ClientFile*>(handle)->Flush() ? 0 : -1; }

int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages of a handle go into the report of its file (the
// client file or a band's file in memory) instead of stderr; the first counts.
template <typename File>
int KeepFirstMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<File*>(user);
  if (file->message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->message = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;
}

int ClientWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The tags of the export's bitmap, for an image of `rows` rows; the strip
// height is libtiff's default unless `rowsPerStrip` gives it.
void SetImageTags(TIFF* tiff, const RgbImageRows& image, uint32_t rows, int flags, std::span<const uint8_t> icc,
                  uint32_t rowsPerStrip = 0) {
  const uint16_t samplesPerPixel = 3;
  const uint16_t bitsPerSample = uint16_t(image.bitsPerSample);
  const uint16_t photometric = PHOTOMETRIC_RGB;
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip != 0 ? rowsPerStrip : TIFFDefaultStripSize(tiff, uint32_t(-1)));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f);
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, uint32_t(0));
  TiffWriter::SetCompression(tiff, bitsPerSample, samplesPerPixel, photometric, flags);
}

// Row y of the picture as the file holds it: red, green, blue.
void CopyFileRow(const RgbImageRows& image, int32_t y, uint8_t* out, size_t rowBytes) {
  std::memcpy(out, image.Row(y), rowBytes);
  if (image.bitsPerSample == 8 && image.bgr) {
    for (size_t i = 0; i + 2 < rowBytes; i += 3) std::swap(out[i], out[i + 2]);
  }
}

size_t FileRowBytes(const RgbImageRows& image) { return size_t(image.width) * 3 * size_t(image.bitsPerSample / 8); }

// The plain twin of WriteStrips: every row through libtiff's scanline writer.
bool WriteScanlines(TIFF* tiff, const RgbImageRows& image) {
  const size_t rowBytes = FileRowBytes(image);
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < image.height; ++y) {
    CopyFileRow(image, y, row.data(), rowBytes);
    if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) return false;
  }
  return TIFFFlush(tiff) == 1;
}

// An in-memory file that a band of strips is compressed into.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  std::string message;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  const size_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
  const size_t count = std::min(size_t(size), available);
  std::memcpy(buffer, file->bytes.data() + file->position, count);
  file->position += count;
  return tmsize_t(count);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  const size_t end = file->position + size_t(size);
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
  file->position = end;
  return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const int64_t base = whence == SEEK_CUR   ? int64_t(file->position)
                       : whence == SEEK_END ? int64_t(file->bytes.size())
                                            : 0;
  const int64_t position = base + int64_t(offset);
  if (position < 0) return toff_t(-1);
  file->position = size_t(position);
  return toff_t(position);
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return toff_t(static_cast<MemoryFile*>(handle)->bytes.size()); }

// A band of consecutive strips as the file stores them: compressed by
// libtiff's own codec (in a TIFF of the band's rows held in memory, with the
// file's tags), or the plain rows when the file is uncompressed. Strip i of
// the band is bytes [starts[i], starts[i] + sizes[i]) of `file.bytes`. A
// thread uses its band for one band of strips after another, keeping its
// memory.
struct StripBand {
  MemoryFile file;
  std::vector<uint8_t> strip;
  std::vector<size_t> starts;
  std::vector<size_t> sizes;
  bool ok = false;
};

void EncodeBand(const RgbImageRows& image, int flags, bool compressed, uint32_t rowsPerStrip, uint32_t firstStrip,
                uint32_t stripCount, StripBand& band) {
  const size_t rowBytes = FileRowBytes(image);
  const uint32_t firstRow = firstStrip * rowsPerStrip;
  const uint32_t rows = std::min(uint32_t(image.height) - firstRow, stripCount * rowsPerStrip);
  band.file.bytes.clear();
  band.file.position = 0;
  band.file.message.clear();
  band.starts.resize(stripCount);
  band.sizes.resize(stripCount);
  band.ok = false;
  if (!compressed) {
    band.file.bytes.resize(size_t(rows) * rowBytes);
    for (uint32_t r = 0; r < rows; ++r) {
      CopyFileRow(image, int32_t(firstRow + r), band.file.bytes.data() + size_t(r) * rowBytes, rowBytes);
    }
    for (uint32_t s = 0; s < stripCount; ++s) {
      band.starts[s] = size_t(s) * rowsPerStrip * rowBytes;
      band.sizes[s] = size_t(std::min(rowsPerStrip, rows - s * rowsPerStrip)) * rowBytes;
    }
    band.ok = true;
    return;
  }
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstMessage<MemoryFile>, &band.file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ClientWarningHandler, &band.file);
  TIFF* tiff = TIFFClientOpenExt("", "w", &band.file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                                 ClientMap, ClientUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return;
  SetImageTags(tiff, image, rows, flags, {}, rowsPerStrip);
  band.strip.resize(size_t(rowsPerStrip) * rowBytes);
  band.ok = true;
  for (uint32_t s = 0; s < stripCount && band.ok; ++s) {
    const uint32_t stripRows = std::min(rowsPerStrip, rows - s * rowsPerStrip);
    for (uint32_t r = 0; r < stripRows; ++r) {
      CopyFileRow(image, int32_t(firstRow + s * rowsPerStrip + r), band.strip.data() + size_t(r) * rowBytes, rowBytes);
    }
    band.ok = TIFFWriteEncodedStrip(tiff, s, band.strip.data(), tmsize_t(size_t(stripRows) * rowBytes)) >= 0;
    if (band.ok) {
      band.starts[s] = size_t(TIFFGetStrileOffset(tiff, s));
      band.sizes[s] = size_t(TIFFGetStrileByteCount(tiff, s));
      band.ok = band.starts[s] + band.sizes[s] <= band.file.bytes.size();
    }
  }
  // The band's own directory is never needed: freed without being written.
  TIFFCleanup(tiff);
}

// Bands of about this many bytes of rows at most.
constexpr size_t kBandBytes = size_t{1} << 20;

// Strips compressed in parallel, a band of them at a time by each thread,
// through libtiff's codec in a TIFF of the band's own held in memory; the
// bands' compressed strips are written in order, as they are, while the
// other threads compress the next bands. Uncompressed rows that the file
// takes as they are go straight from the image. The file is the one
// WriteScanlines writes, byte for byte.
bool WriteStrips(TIFF* tiff, const RgbImageRows& image, int flags, const std::filesystem::path& path) {
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const uint32_t strips = TIFFNumberOfStrips(tiff);
  if (rowsPerStrip == 0 || strips == 0) return false;
  const bool compressed = compression != COMPRESSION_NONE;
  const size_t rowBytes = FileRowBytes(image);
  if (!compressed && rowsPerStrip == 1 && !(image.bitsPerSample == 8 && image.bgr)) {
    for (uint32_t s = 0; s < strips; ++s) {
      if (TIFFWriteRawStrip(tiff, s, const_cast<uint8_t*>(image.Row(int32_t(s))), tmsize_t(rowBytes)) < 0) {
        return false;
      }
    }
    return TIFFFlush(tiff) == 1;
  }
  // Four bands a thread at least, so that the threads share the work evenly,
  // and none larger than kBandBytes, so that the bands in flight stay small.
  const uint32_t threads = uint32_t(std::max(1, omp_get_max_threads()));
  const size_t stripBytes = size_t(rowsPerStrip) * rowBytes;
  const uint32_t largestBand = uint32_t(std::max<size_t>(1, kBandBytes / stripBytes));
  const uint32_t bandStrips = std::clamp((strips + threads * 4 - 1) / (threads * 4), 1u, largestBand);
  const int32_t bands = int32_t((strips + bandStrips - 1) / bandStrips);
  std::atomic<bool> failed{false};
#pragma omp parallel if (bands > 1)
  {
    StripBand band;  // this thread's, for each of its bands in turn
#pragma omp for ordered schedule(dynamic, 1)
    for (int32_t b = 0; b < bands; ++b) {
      const uint32_t firstStrip = uint32_t(b) * bandStrips;
      if (!failed) {
        EncodeBand(image, flags, compressed, rowsPerStrip, firstStrip, std::min(bandStrips, strips - firstStrip), band);
      }
#pragma omp ordered
      {
        if (!failed && !band.ok) failed = true;
        for (size_t s = 0; !failed && s < band.sizes.size(); ++s) {
          if (TIFFWriteRawStrip(tiff, firstStrip + uint32_t(s), band.file.bytes.data() + band.starts[s],
                                tmsize_t(band.sizes[s])) < 0) {
            failed = true;
          }
        }
        if (!failed) AtWriteStep(b + 1 == bands ? WriteStep::kLastBandWritten : WriteStep::kBandWritten, path);
      }
    }
  }
  return !failed && TIFFFlush(tiff) == 1;
}

bool WriteImage(TIFF* tiff, const RgbImageRows& image, int flags, std::span<const uint8_t> icc, TiffStrips strips,
                const std::filesystem::path& path) {
  SetImageTags(tiff, image, uint32_t(image.height), flags, icc);
  return strips == TiffStrips::kParallel ? WriteStrips(tiff, image, flags, path) : WriteScanlines(tiff, image);
}

}  // namespace

void TiffWriter::SetCompression(TIFF* tiff, uint16_t bitsPerSample, uint16_t samplesPerPixel, uint16_t photometric,
                                int flags) {
  const uint32_t bitsPerPixel = uint32_t(bitsPerSample) * samplesPerPixel;
  uint16_t compression;
  if (flags & kPackBits) {
    compression = COMPRESSION_PACKBITS;
  } else if (flags & kDeflate) {
    compression = COMPRESSION_DEFLATE;
  } else if (flags & kAdobeDeflate) {
    compression = COMPRESSION_ADOBE_DEFLATE;
  } else if (flags & kNone) {
    compression = COMPRESSION_NONE;
  } else if ((flags & kCcittFax3) && bitsPerPixel == 1) {
    compression = COMPRESSION_CCITTFAX3;
  } else if ((flags & kCcittFax4) && bitsPerPixel == 1) {
    compression = COMPRESSION_CCITTFAX4;
  } else if (flags & kLzw) {
    compression = COMPRESSION_LZW;
  } else if (flags & kJpeg) {
    if ((bitsPerPixel == 8 && photometric != PHOTOMETRIC_PALETTE) || bitsPerPixel == 24) {
      compression = COMPRESSION_JPEG;
      const uint32_t rows = TIFFDefaultStripSize(tiff, uint32_t(-1));
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows - rows % 8 + 8);
    } else {
      compression = COMPRESSION_LZW;
    }
  } else if (bitsPerPixel == 1) {
    compression = COMPRESSION_CCITTFAX4;
  } else if (bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32 ||
             bitsPerPixel == 48 || bitsPerPixel == 64 || bitsPerPixel == 128) {
    compression = COMPRESSION_LZW;
  } else {
    compression = COMPRESSION_NONE;
  }
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_LZW) {
    const bool differencing =
        (bitsPerSample == 8 || bitsPerSample == 16) && bitsPerPixel >= 8 && photometric != PHOTOMETRIC_PALETTE;
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, differencing ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  } else if (compression == COMPRESSION_CCITTFAX3) {
    TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, uint32_t(5));
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  }
}

bool TiffWriter::SaveFile(const std::filesystem::path& path, const RgbImageRows& image, int flags,
                          std::span<const uint8_t> iccProfile, std::string* error, TiffStrips strips) {
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  if (image.firstRow == nullptr || image.width <= 0 || image.height <= 0 ||
      (image.bitsPerSample != 8 && image.bitsPerSample != 16)) {
    return fail("No image to write: " + platform::DisplayName(path));
  }
  AtomicFile file(path);
  if (!file.Open()) return fail(file.Error());

  ClientFile client;
  client.fd = file.Descriptor();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstMessage<ClientFile>, &client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ClientWarningHandler, &client);
  TIFF* tiff = TIFFClientOpenExt("", "w", &client, ClientRead, ClientWrite, ClientSeek, ClientClose, ClientSize,
                                 ClientMap, ClientUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return fail(client.message + ": " + platform::DisplayName(path));
  const bool written = WriteImage(tiff, image, flags, iccProfile, strips, path);
  TIFFClose(tiff);
  if (!written || client.error != 0) {
    std::string reason = client.error != 0 ? std::strerror(client.error) : client.message;
    if (reason.empty()) reason = "write failed";
    file.Fail(reason + ": " + platform::DisplayName(path));
    file.Discard();
    return fail(file.Error());
  }
  if (!file.Commit()) return fail(file.Error());
  return true;
}

std::span<const uint8_t> EmbeddableIccProfile(int32_t colorSpace) {
  LoadEmbeddableIccProfiles();
  if (colorSpace == 1) {
    if (g_pAdobeRGBProfile == nullptr || g_nAdobeRGBProfileSize <= 0) return {};
    return {g_pAdobeRGBProfile, size_t(g_nAdobeRGBProfileSize)};
  }
  if (g_pSRGBProfile == nullptr || g_nSRGBProfileSize == 0) return {};
  return {g_pSRGBProfile, size_t(g_nSRGBProfileSize)};
}

}  // namespace halvex
