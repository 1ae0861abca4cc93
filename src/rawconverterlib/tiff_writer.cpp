/*
 * Writes 8- or 16-bit RGB rows as a TIFF through libtiff, which does its I/O by callbacks on the
 * descriptor of an AtomicFile. SaveFile checks the image, opens that file, has WriteImage set the
 * tags and send the rows, and closes the TIFF before it decides between commit and discard. The
 * callbacks and the error handler share one ClientFile, where the first errno and the first
 * libtiff message wait for SaveFile to turn them into the error text. SetCompression picks the
 * scheme from flags and pixel depth, and EmbeddableIccProfile supplies a profile that a caller can
 * pass to SaveFile.
 */
#include "rawconverterlib/tiff_writer.h"

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/atomic_file.h"
#include "rawconverterlib/icc_profiles.h"

namespace halvex {

namespace {

// libtiff's client procedures over the temporary file's descriptor; the first
// failure's errno is kept for the report.
struct ClientFile {
  int fd = -1;
  // Zero means that no system call has failed. Later failures don't overwrite it, so the report
  // names the cause and not a consequence.
  int error = 0;
  std::string message;
};

tmsize_t ClientRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<ClientFile*>(handle);
  const ssize_t got = ::read(file->fd, buffer, size_t(size));
  if (got < 0 && file->error == 0) file->error = errno;
  return got;
}

// Repeats short writes until the whole block is out, so libtiff sees either the full size or -1.
// An interrupted call is tried again; a write that takes no bytes sets no errno and is recorded as
// ENOSPC, which also keeps the loop from spinning.
tmsize_t ClientWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<ClientFile*>(handle);
  auto* bytes = static_cast<const uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(file->fd, bytes + done, size_t(size - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (file->error == 0) file->error = put < 0 ? errno : ENOSPC;
      return -1;
    }
    done += put;
  }
  return done;
}

// toff_t is unsigned, so failure is returned as its all-ones value, and a negative offset gets its
// sign back in the cast to off_t.
toff_t ClientSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<ClientFile*>(handle);
  const off_t position = ::lseek(file->fd, off_t(offset), whence);
  if (position < 0) {
    if (file->error == 0) file->error = errno;
    return toff_t(-1);
  }
  return toff_t(position);
}

int ClientClose(thandle_t) { return 0; }  // the atomic file closes the descriptor

// Measures by seeking to the end, then puts the position back, because libtiff's next read or
// write continues from it.
toff_t ClientSize(thandle_t handle) {
  auto* file = static_cast<ClientFile*>(handle);
  const off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  const off_t end = ::lseek(file->fd, 0, SEEK_END);
  ::lseek(file->fd, here, SEEK_SET);
  return toff_t(end < 0 ? 0 : end);
}

// Zero tells libtiff that the file can't be mapped, so it goes through the read and seek
// callbacks.
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages of this handle go into the report instead of stderr.
int ClientErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<ClientFile*>(user);
  if (file->message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->message = std::string(module ? module : "libtiff") + ": " + text;
  }
  // Nonzero marks the message as handled, which keeps libtiff from passing it on to the global
  // handler.
  return 1;
}

int ClientWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool WriteImage(TIFF* tiff, const RgbImageRows& image, int flags, std::span<const uint8_t> icc) {
  const uint16_t samplesPerPixel = 3;
  const uint16_t bitsPerSample = uint16_t(image.bitsPerSample);
  const uint16_t photometric = PHOTOMETRIC_RGB;
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, uint32_t(-1)));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f);
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, uint32_t(0));
  // Comes after the size and sample tags because the JPEG case computes a default strip size from
  // them.
  TiffWriter::SetCompression(tiff, bitsPerSample, samplesPerPixel, photometric, flags);

  const size_t rowBytes = size_t(image.width) * 3 * (bitsPerSample / 8);
  // Each row is copied first: the channel swap below and libtiff's horizontal differencing both
  // change the buffer in place, and the caller's pixels must stay as they are.
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < image.height; ++y) {
    std::memcpy(row.data(), image.Row(y), rowBytes);
    if (bitsPerSample == 8 && image.bgr) {
      for (size_t i = 0; i + 2 < rowBytes; i += 3) std::swap(row[i], row[i + 2]);
    }
    if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) return false;
  }
  // Flushing here brings out a failure in the last strip or the directory as a result; TIFFClose
  // returns none.
  return TIFFFlush(tiff) == 1;
}

}  // namespace

// The first matching test wins, so kPackBits with kLzw gives PackBits. A fax flag on an image
// deeper than one bit per pixel is passed over: alone on 24-bit RGB it ends at the default for
// that depth, LZW.
void TiffWriter::SetCompression(TIFF* tiff, uint16_t bitsPerSample, uint16_t samplesPerPixel,
                                uint16_t photometric, int flags) {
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
    // 8-bit RGB (24 bits per pixel) gets JPEG, while 16-bit RGB (48) falls back to LZW.
    if ((bitsPerPixel == 8 && photometric != PHOTOMETRIC_PALETTE) || bitsPerPixel == 24) {
      compression = COMPRESSION_JPEG;
      const uint32_t rows = TIFFDefaultStripSize(tiff, uint32_t(-1));
      // JPEG strips must be a multiple of 8 rows high: a default of 27 becomes 27 - 3 + 8 = 32,
      // and 16 becomes 24.
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows - rows % 8 + 8);
    } else {
      compression = COMPRESSION_LZW;
    }
  } else if (bitsPerPixel == 1) {
    compression = COMPRESSION_CCITTFAX4;
  } else if (bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 ||
             bitsPerPixel == 32 || bitsPerPixel == 48 || bitsPerPixel == 64 ||
             bitsPerPixel == 128) {
    compression = COMPRESSION_LZW;
  } else {
    compression = COMPRESSION_NONE;
  }
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_LZW) {
    // Horizontal differencing stores each sample as its difference from the pixel before, which
    // needs whole 8- or 16-bit samples and means nothing for palette indices. The tag belongs to
    // the LZW codec, so the compression has to be set first.
    const bool differencing = (bitsPerSample == 8 || bitsPerSample == 16) && bitsPerPixel >= 8 &&
                              photometric != PHOTOMETRIC_PALETTE;
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, differencing ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  } else if (compression == COMPRESSION_CCITTFAX3) {
    TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, uint32_t(5));
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  }
}

bool TiffWriter::SaveFile(const std::filesystem::path& path, const RgbImageRows& image, int flags,
                          std::span<const uint8_t> iccProfile, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  // Checked before the file is opened, so a bad image touches nothing on disk.
  if (image.firstRow == nullptr || image.width <= 0 || image.height <= 0 ||
      (image.bitsPerSample != 8 && image.bitsPerSample != 16)) {
    return fail("No image to write: " + path.string());
  }
  AtomicFile file(path);
  if (!file.Open()) return fail(file.Error());

  ClientFile client;
  client.fd = file.Descriptor();
  // The handlers are set for this handle alone, so messages of other TIFFs open at the same time
  // don't mix into this report. The options can be freed once the open call returns, but client
  // must outlive the TIFF.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, ClientErrorHandler, &client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ClientWarningHandler, &client);
  TIFF* tiff = TIFFClientOpenExt("", "w", &client, ClientRead, ClientWrite, ClientSeek, ClientClose,
                                 ClientSize, ClientMap, ClientUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return fail(client.message + ": " + path.string());
  const bool written = WriteImage(tiff, image, flags, iccProfile);
  // Closing can still write through the callbacks, so client.error is read only afterwards.
  // ClientClose leaves the descriptor open for the commit.
  TIFFClose(tiff);
  if (!written || client.error != 0) {
    // The system's reason is preferred to libtiff's message, which may only say that a write
    // failed.
    std::string reason = client.error != 0 ? std::strerror(client.error) : client.message;
    if (reason.empty()) reason = "write failed";
    file.Fail(reason + ": " + path.string());
    file.Discard();
    return fail(file.Error());
  }
  if (!file.Commit()) return fail(file.Error());
  return true;
}

// Returns a view of the loaded global profile, not a copy. Any value other than 1 selects the sRGB
// one; a profile that isn't there gives an empty span, for which WriteImage leaves out the ICC
// tag.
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
