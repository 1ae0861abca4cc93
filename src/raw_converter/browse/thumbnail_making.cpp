#include "raw_converter/browse/thumbnail_making.h"

#include <stdio_ext.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "decoder/decoder.h"
#include "platform/jpeg_reading.h"
#include "platform/message_box.h"
#include "platform/regular_file.h"
#include "raw_converter/browse/thumbnail_cache.h"

// Last: the image library's header defines Windows markers that other headers test.
#include "platform/image_file.h"

namespace halvex {

namespace {

// A PNG file is decoded whole (the library has no reduced scale).
constexpr uint64_t kMaxWholePixels = uint64_t(1) << 26;
constexpr uint64_t kMaxPreviewBytes = uint64_t(128) << 20;

void EnsureFreeImage() {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

platform::JpegRefusal DecodeJpegAtScale(const uint8_t* data, size_t length, RgbImage* out) {
  if (!data || length == 0) return platform::JpegRefusal::not_jpeg;
  platform::JpegPicture picture;
  // A preview that is cut short, damaged or hostile gives no picture: a grey
  // one would be cached as the photograph's thumbnail.
  const platform::JpegRefusal refusal =
      platform::DecodeJpeg(data, length, platform::kPreviewJpegLimits, JpegScaleForWidth, &picture);
  if (refusal != platform::JpegRefusal::none) return refusal;
  out->width = picture.width;
  out->height = picture.height;
  out->pixels = std::move(picture.rgb);
  return refusal;
}

// The JPEG file's picture at its thumbnail's scale, and why it was not read;
// nothing when the file itself could not be read.
std::optional<platform::JpegRefusal> ReadJpegFileAtScale(const std::string& path, RgbImage* out) {
  std::vector<uint8_t> bytes;
  if (!platform::ReadRegularFile(path, &bytes, kMaxPictureFileBytes) || bytes.empty()) return std::nullopt;
  return DecodeJpegAtScale(bytes.data(), bytes.size(), out);
}

// Copies n pixels of three bytes into pixels of `Step` bytes (the fourth, when
// there is one, is an opaque alpha), swapping the first and third bytes when
// `Swap` is set. Four pixels per turn: these loops run over every pixel of
// every thumbnail.
template <int Step, bool Swap>
void CopyPixels(const uint8_t* src, uint8_t* dst, int n) {
  auto one = [](const uint8_t* s, uint8_t* d) {
    d[0] = s[Swap ? 2 : 0];
    d[1] = s[1];
    d[2] = s[Swap ? 0 : 2];
    if constexpr (Step == 4) d[3] = 255;
  };
  int x = 0;
  for (; x + 4 <= n; x += 4, src += 12, dst += 4 * Step) {
    one(src, dst);
    one(src + 3, dst + Step);
    one(src + 6, dst + 2 * Step);
    one(src + 9, dst + 3 * Step);
  }
  for (; x < n; ++x, src += 3, dst += Step) one(src, dst);
}

// From a bitmap of any kind FreeImage can bring to 24 bits (grey and
// palette pictures included). FreeImage holds rows bottom first and pixels
// as B, G, R.
bool FromBitmap(FIBITMAP* source, RgbImage* out) {
  FIBITMAP* bitmap = platform::ConvertToEightBitRgb(source);
  if (!bitmap) return false;
  const int width = int(FreeImage_GetWidth(bitmap));
  const int height = int(FreeImage_GetHeight(bitmap));
  const bool usable = width > 0 && height > 0 && uint64_t(width) * uint64_t(height) <= kMaxWholePixels;
  if (usable) {
    out->width = width;
    out->height = height;
    out->pixels.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      const BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
      CopyPixels<3, FI_RGBA_RED == 2>(line, &out->pixels[size_t(y) * width * 3], width);
    }
  }
  FreeImage_Unload(bitmap);
  return usable;
}

int MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

// The stream's read and seek run for nearly every value identification
// reads. A coverage-guided fuzzer learns nothing from their few branches (the
// stream's behaviour has its own test), and in such builds the coverage
// callbacks on their compares cost more than their work.
#if defined(__clang__)
#define HALVEX_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define HALVEX_NO_COVERAGE
#endif

// A read-only C file stream that reads the file in aligned blocks through
// positioned reads and keeps the last block, and whose seeks only move a
// number. The directory walk seeks before nearly every value it reads, often
// back and forth between the start of the file and values far from it (or
// outside it); over a plain descriptor the C library turns each such seek
// into system calls (it re-seeks the descriptor even when the position lies
// in its buffer), and a hostile directory asks for tens of thousands.
class BlockFile {
 public:
  static constexpr int64_t kBlock = 65536;
  static constexpr size_t kStreamBuffer = 64;

  // Null when the path cannot be opened.
  static FILE* Open(const std::string& path) {
    int64_t size = 0;
    const int fd = platform::OpenRegularFile(path, &size);
    if (fd < 0) return nullptr;
    auto* f = new BlockFile(fd, size);
    FILE* file = fopencookie(f, "rb", {Read, nullptr, Seek, Close});
    if (!file) {
      delete f;
      return nullptr;
    }
    // The C library refills its whole buffer from the block on every seek
    // outside that buffer, which is nearly every seek of a directory walk: a
    // small buffer keeps that cheap and still serves the byte-by-byte scans.
    // (Without a buffer of its own, the C library takes its default size.)
    std::setvbuf(file, f->stream_buffer_, _IOFBF, kStreamBuffer);
    // One thread reads it: the stream's lock is only a cost.
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    return file;
  }

 private:
  BlockFile(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~BlockFile() {
    ::close(fd_);
    if (block_ && !SpareBlock()) SpareBlock() = std::move(block_);
  }

  // The loader opens one file after the other on its thread: each file's
  // block is the memory of the last one's.
  static std::unique_ptr<uint8_t[]>& SpareBlock() {
    thread_local std::unique_ptr<uint8_t[]> spare;
    return spare;
  }
  static std::unique_ptr<uint8_t[]> TakeBlock() {
    if (SpareBlock()) return std::move(SpareBlock());
    return std::make_unique_for_overwrite<uint8_t[]>(size_t(kBlock));
  }

  HALVEX_NO_COVERAGE ssize_t ReadAt(void* buffer, size_t size, int64_t at) const {
    ssize_t got;
    do {
      got = ::pread(fd_, buffer, size, off_t(at));
    } while (got < 0 && errno == EINTR);
    return got;
  }

  // Gives what is left of the block at the position, up to `size` bytes;
  // the C library asks again for the rest.
  HALVEX_NO_COVERAGE static ssize_t Read(void* cookie, char* buffer, size_t size) {
    auto* f = static_cast<BlockFile*>(cookie);
    // The size is the one the file had when opened: nothing is read past it.
    if (f->position_ >= f->size_) return 0;
    // Unsigned, a position before the block is past its end too.
    uint64_t from = uint64_t(f->position_ - f->block_start_);
    if (from >= uint64_t(f->block_length_)) {
      if (!f->block_) f->block_ = TakeBlock();
      const int64_t start = f->position_ & ~(kBlock - 1);
      const ssize_t got = f->ReadAt(f->block_.get(), size_t(std::min(kBlock, f->size_ - start)), start);
      f->block_start_ = start;
      f->block_length_ = std::max<ssize_t>(got, 0);
      if (got < 0) return -1;
      from = uint64_t(f->position_ - start);
      if (from >= uint64_t(f->block_length_)) return 0;
    }
    const size_t n = std::min<size_t>(size, size_t(uint64_t(f->block_length_) - from));
    std::memcpy(buffer, f->block_.get() + from, n);
    f->position_ += int64_t(n);
    return ssize_t(n);
  }

  HALVEX_NO_COVERAGE static int Seek(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<BlockFile*>(cookie);
    int64_t base;
    switch (whence) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = f->position_;
        break;
      case SEEK_END:
        base = f->size_;
        break;
      default:
        errno = EINVAL;
        return -1;
    }
    // Like a file: no position before the start, any after the end.
    int64_t target;
    if (__builtin_add_overflow(base, int64_t(*offset), &target) || target < 0) {
      errno = EINVAL;
      return -1;
    }
    f->position_ = target;
    *offset = target;
    return 0;
  }

  static int Close(void* cookie) {
    delete static_cast<BlockFile*>(cookie);
    return 0;
  }

  int fd_;
  int64_t size_;
  int64_t position_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  int64_t block_start_ = 0;
  int64_t block_length_ = 0;
  char stream_buffer_[kStreamBuffer];
};

// The preview the decoder's thumbnail instance finds in a raw file, or
// nothing. Reads only the preview's bytes.
std::optional<RgbImage> ReadEmbeddedPreview(const std::string& path, const std::atomic<bool>* stop,
                                            ThumbnailTimings* timings) {
  // Nothing on this system keeps a file from being opened for a while (no
  // program locks it against reading): a file that does not open now is gone
  // or unreadable, and waiting for it only holds back the files after it.
  if (stop && stop->load(std::memory_order_acquire)) return std::nullopt;
  FILE* file = BlockFile::Open(path);
  if (!file) return std::nullopt;

  Decoder& d = thumbnail_decoder();
  d.input = DecoderInput(file);
  d.input_path = path;
  d.thumb_length = 0;
  std::optional<RgbImage> preview;
  bool corrupt = false;
  try {
    d.identify_guarded();
  } catch (...) {
    corrupt = true;
  }
  if (!corrupt && d.thumb_offset > 0) {
    try {
      const PreviewKind kind = d.preview_kind();
      if (kind == PreviewKind::ppm || kind == PreviewKind::jpeg) {
        // Never more than the file holds after the preview's offset.
        std::fseek(file, 0, SEEK_END);
        const long file_size = std::ftell(file);
        const uint64_t available = file_size > d.thumb_offset ? uint64_t(file_size - d.thumb_offset) : 0;
        // No camera's preview comes near the bound; a hostile length is
        // refused before anything is allocated for it.
        const uint64_t whole = std::min<uint64_t>(d.thumb_length, available);
        const uint64_t length = whole <= kMaxPreviewBytes ? whole : 0;
        std::vector<uint8_t> bytes(length);
        const bool read = length > 0 && std::fseek(file, d.thumb_offset, SEEK_SET) == 0 &&
                          std::fread(bytes.data(), 1, length, file) == length;
        if (read && kind == PreviewKind::ppm) {
          const uint64_t needed = uint64_t(d.thumb_width) * d.thumb_height * 3;
          if (needed > 0 && needed <= length) {
            RgbImage image;
            image.width = d.thumb_width;
            image.height = d.thumb_height;
            image.pixels.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(needed));
            preview = std::move(image);
          }
        } else if (read) {
          const auto start = std::chrono::steady_clock::now();
          RgbImage image;
          if (DecodeJpegScaled(bytes.data(), bytes.size(), &image)) preview = std::move(image);
          if (timings) timings->jpeg_decode_ms = MillisecondsSince(start);
        }
      }
    } catch (const std::exception&) {
      platform::show_message_box("Exception in thumbnail load.", "Message");
    }
  }
  d.input = DecoderInput();
  d.input_path.clear();
  std::fclose(file);
  if (corrupt)
    platform::show_message_box("An error occurred while trying to load thumbnail. The file may be corrupt.", "Message");
  return preview;
}

}  // namespace

FILE* OpenThumbnailInput(const std::string& path) { return BlockFile::Open(path); }

int JpegScaleForWidth(int width) {
  if (width < 512) return 1;
  if (width < 1024) return 2;
  if (width < 2048) return 4;
  return 8;
}

bool DecodeJpegScaled(const uint8_t* data, size_t length, RgbImage* out) {
  return DecodeJpegAtScale(data, length, out) == platform::JpegRefusal::none;
}

bool ReadJpegFile(const std::string& path, RgbImage* out) {
  return ReadJpegFileAtScale(path, out) == platform::JpegRefusal::none;
}

bool ReadPngFile(const std::string& path, RgbImage* out) {
  EnsureFreeImage();
  FIBITMAP* bitmap = platform::LoadImageFile(path, FIF_PNG);
  if (!bitmap) return false;
  const bool ok = FromBitmap(bitmap, out);
  FreeImage_Unload(bitmap);
  return ok;
}

bool EncodeJpeg(const RgbImage& image, std::vector<uint8_t>* out) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * image.height * 3)
    return false;
  tjhandle handle = tjInitCompress();
  if (!handle) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const bool ok = tjCompress2(handle, image.pixels.data(), image.width, image.width * 3, image.height, TJPF_RGB, &jpeg,
                              &size, TJSAMP_420, 75, 0) == 0;
  if (ok) out->assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return ok;
}

void FittedSize(int width, int height, int* fitted_width, int* fitted_height) {
  if (width > height) {
    *fitted_width = kThumbnailSide;
    *fitted_height = int(float(kThumbnailSide) / (float(width) / float(height)));
  } else {
    *fitted_height = kThumbnailSide;
    *fitted_width = int(float(kThumbnailSide) / (float(height) / float(width)));
  }
  *fitted_width = std::max(*fitted_width, 1);
  *fitted_height = std::max(*fitted_height, 1);
}

RgbImage FitThumbnail(const RgbImage& image) {
  if (image.width == kThumbnailSide && image.height <= kThumbnailSide) return image;
  if (image.width <= 0 || image.height <= 0) return {};
  int fw = 0, fh = 0;
  FittedSize(image.width, image.height, &fw, &fh);

  // The box filter weighs the three channels of a pixel alike, so the bytes
  // go through it in our own R, G, B order; only the rows are turned, since
  // FreeImage holds them bottom first.
  EnsureFreeImage();
  const int w = image.width;
  const int h = image.height;
  // The averaged rows live in memory kept from one thumbnail to the next
  // (the loader makes them one after the other), unless unusually large;
  // FreeImage reads them in place.
  constexpr size_t kKeptRowsBytes = size_t(4) << 20;
  thread_local std::vector<uint8_t> kept_rows;
  std::vector<uint8_t> own_rows;
  const size_t pitch = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t>& rows = pitch * size_t(fh) <= kKeptRowsBytes ? kept_rows : own_rows;
  if (rows.size() < pitch * size_t(fh)) rows.resize(pitch * size_t(fh));
  FIBITMAP* bitmap = FreeImage_ConvertFromRawBitsEx(FALSE, rows.data(), FIT_BITMAP, w, fh, int(pitch), 24, 0, 0, 0);
  if (!bitmap) return {};
  // Averaging two source rows per output row first keeps the box filter from
  // skipping rows when it shrinks a tall picture a lot.
  const double k = h * 0.5 / fh;
  double l = k * 0.25;
  auto row_at = [h](double position) { return std::clamp(int(std::lround(position)), 0, h - 1); };
  for (int y = 0; y < fh; ++y) {
    const int r1 = row_at(l);
    l += k;
    const int r2 = row_at(l);
    l += k;
    const uint8_t* a = &image.pixels[size_t(r1) * w * 3];
    const uint8_t* b = &image.pixels[size_t(r2) * w * 3];
    uint8_t* dst = FreeImage_GetScanLine(bitmap, fh - 1 - y);
    for (int i = 0; i < w * 3; ++i) dst[i] = uint8_t((a[i] + b[i]) / 2);
  }
  FIBITMAP* scaled = FreeImage_Rescale(bitmap, fw, fh, FILTER_BOX);
  FreeImage_Unload(bitmap);
  RgbImage fitted;
  if (scaled && FreeImage_GetBPP(scaled) == 24 && int(FreeImage_GetWidth(scaled)) == fw &&
      int(FreeImage_GetHeight(scaled)) == fh) {
    fitted.width = fw;
    fitted.height = fh;
    fitted.pixels.resize(size_t(fw) * fh * 3);
    for (int y = 0; y < fh; ++y)
      std::memcpy(&fitted.pixels[size_t(y) * fw * 3], FreeImage_GetScanLine(scaled, fh - 1 - y), size_t(fw) * 3);
  }
  if (scaled) FreeImage_Unload(scaled);
  return fitted;
}

std::vector<uint8_t> PlaceThumbnail(const RgbImage& fitted) {
  std::vector<uint8_t> rgba(kThumbnailBytes, 0);
  const int w = std::min(fitted.width, kThumbnailSide);
  const int h = std::min(fitted.height, kThumbnailSide);
  if (w <= 0 || h <= 0 || fitted.pixels.size() < size_t(fitted.width) * fitted.height * 3) return rgba;
  const int x0 = (kThumbnailSide - w) / 2;
  const int y0 = (kThumbnailSide - h) / 2;
  for (int r = 0; r < h; ++r) {
    // Output row r counts from the bottom: it shows picture row h - 1 - r.
    const uint8_t* src = &fitted.pixels[size_t(h - 1 - r) * fitted.width * 3];
    uint8_t* dst = &rgba[(size_t(y0 + r) * kThumbnailSide + x0) * 4];
    CopyPixels<4, false>(src, dst, w);
  }
  return rgba;
}

std::optional<Thumbnail> MakeThumbnail(const std::string& path, const std::string& cache_path,
                                       const std::atomic<bool>* stop, ThumbnailTimings* timings) {
  const std::string ext = LowerExtension(path);
  RgbImage picture;
  bool have = false;
  if (ext == "jpg" || ext == "jpeg") {
    const std::optional<platform::JpegRefusal> read = ReadJpegFileAtScale(path, &picture);
    have = read == platform::JpegRefusal::none;
    // A picture that cannot be read (cut short, damaged, no JPEG at all) is
    // not stood in for by the thumbnail its EXIF data holds, which would
    // look whole while opening the file says it may be corrupt: the strip
    // marks it as a file without a picture. A JPEG of a kind or size the
    // thumbnail's decode does not take still shows that thumbnail.
    if (read == platform::JpegRefusal::lost_data || read == platform::JpegRefusal::too_little_data ||
        read == platform::JpegRefusal::not_jpeg)
      return std::nullopt;
  } else if (ext == "png") {
    have = ReadPngFile(path, &picture);
  } else {
    // A cache entry is a fitted thumbnail already, with its JPEG.
    Thumbnail cached;
    if (ReadThumbnailCacheFile(cache_path, &cached.jpeg, &cached.fitted)) {
      cached.rgba = PlaceThumbnail(cached.fitted);
      return cached;
    }
  }

  bool from_preview = false;
  if (!have) {
    std::optional<RgbImage> preview = ReadEmbeddedPreview(path, stop, timings);
    if (!preview) return std::nullopt;
    picture = std::move(*preview);
    from_preview = true;
  }

  const auto start = std::chrono::steady_clock::now();
  Thumbnail thumbnail;
  thumbnail.fitted = FitThumbnail(picture);
  if (timings) timings->scale_ms = MillisecondsSince(start);
  if (thumbnail.fitted.width <= 0 || !EncodeJpeg(thumbnail.fitted, &thumbnail.jpeg)) return std::nullopt;
  thumbnail.rgba = PlaceThumbnail(thumbnail.fitted);
  thumbnail.from_preview = from_preview;
  return thumbnail;
}

}  // namespace halvex
