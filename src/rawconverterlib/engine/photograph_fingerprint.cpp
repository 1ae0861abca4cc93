#include "rawconverterlib/engine/photograph_fingerprint.h"

#include <FreeImage.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "decoder/decoder.h"
#include "decoder/load_protocol.h"
#include "platform/file_names.h"
#include "platform/image_file.h"
#include "platform/jpeg_reading.h"
#include "platform/regular_file.h"
#include "platform/sidecar_names.h"
#include "rawconverterlib/engine/load_pipeline.h"

namespace halvex {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

constexpr uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }
constexpr uint64_t Round(uint64_t accumulator, uint64_t word) {
  return Rotate(accumulator + word * kPrime2, 31) * kPrime1;
}
uint64_t Word(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Four lanes of words multiplied and turned, then the tail, then mixed.
uint64_t HashPiece(const uint8_t* p, size_t n, uint64_t seed) {
  uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) lanes[k] = Round(lanes[k], Word(p + i + 8 * k));
  uint64_t h = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18) + n;
  for (; i + 8 <= n; i += 8) h = Rotate(h ^ Round(0, Word(p + i)), 27) * kPrime1 + kPrime4;
  for (; i < n; ++i) h = Rotate(h ^ (p[i] * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

// Pieces of this size are hashed at once by all threads.
constexpr size_t kPieceBytes = size_t(1) << 20;

// The pixels' fingerprint from the hashes of their rows.
PhotographFingerprint PixelsFingerprint(int32_t width, int32_t height, const std::vector<uint64_t>& rows) {
  PhotographFingerprint f;
  f.kind = PhotographFingerprint::Kind::kPixels;
  f.width = uint32_t(width);
  f.height = uint32_t(height);
  f.hash = ContentHash(rows.data(), rows.size() * sizeof(uint64_t));
  return f;
}

struct BitmapUnload {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapUnload>;

std::atomic<uint64_t> g_rawFilesDecoded{0};

// Bytes of the stored raw data hashed at each place StoredRawHash reads.
constexpr int64_t kStoredPartBytes = int64_t(32) << 10;

// Opens the file, when it is at least as large as a raw file the engine
// opens, identifies it with a decoder of its own and hands that decoder to
// `use`; false when it is no such file, or it is damaged or needs more than
// the memory allows (`use` may have begun).
bool WithIdentifiedRawFile(const std::filesystem::path& file, const std::function<void(Decoder&)>& use) {
  RawFileStream* stream = raw_stream_open_file(file);
  if (stream == nullptr) return false;
  bool done = false;
  if (stream->size >= kMinimumRawFileBytes) {
    auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
    prepare_main_instance(*d);
    d->input = DecoderInput(stream);
    d->input_path = file.native();
    try {
      d->identify_guarded();
      use(*d);
      done = true;
    } catch (...) {
    }
    d->input = DecoderInput();
  }
  raw_stream_close(stream);
  return done;
}

// The raw file's photograph, decoded as the load decoded it: only once its
// identification gives the photograph's raw size, and either names its
// camera and capture time (the photograph's data may be coded anew) or its
// raw data as stored begin as the photograph's do (its time or camera's
// name changed by a metadata tool); another photograph is not decoded.
bool RawFileHolds(const std::filesystem::path& file, const PhotographFingerprint& photograph) {
  bool holds = false;
  WithIdentifiedRawFile(file, [&](Decoder& d) {
    const auto mayHold = [&] {
      if (classify_identified_file(d) != IdentifiedFile::kLoadable || d.raw_width != photograph.width ||
          d.raw_height != photograph.height)
        return false;
      const ShotDetails shot = ShotDetailsOf(d);
      if (shot.make == photograph.make && shot.model == photograph.model && d.capture_time == photograph.captureTime)
        return true;
      return StoredRawHash(d) == photograph.storedHash;
    };
    if (!mayHold()) return;
    g_rawFilesDecoded.fetch_add(1, std::memory_order_relaxed);
    d.top_margin = photograph.frameTop;
    d.left_margin = photograph.frameLeft;
    d.width = photograph.frameWidth;
    d.height = photograph.frameHeight;
    LoadBuffer buffer(d);
    run_loader(d);
    holds = RawFingerprint(d, 0).hash == photograph.hash;
  });
  return holds;
}

bool PictureFileHolds(const std::filesystem::path& file, const PhotographFingerprint& photograph) {
  const std::string extension = platform::LowerExtension(file);
  std::optional<PhotographFingerprint> found;
  if (extension == "jpg" || extension == "jpeg") {
    std::vector<uint8_t> bytes;
    platform::JpegPicture picture;
    if (!platform::ReadRegularFile(file, &bytes, uint64_t(1) << 30) ||
        platform::DecodeJpeg(bytes.data(), bytes.size(), platform::kPictureJpegLimits, nullptr, &picture) !=
            platform::JpegRefusal::none)
      return false;
    const auto row = [&](int32_t y) { return picture.rgb.data() + size_t(y) * size_t(picture.width) * 3; };
    found = EightBitFingerprint(picture.width, picture.height, row, 3, 0, 1, 2);
  } else if (extension == "png" || extension == "exr" || extension == "hdr") {
    InitialiseImageReader();
    const FREE_IMAGE_FORMAT format = extension == "png" ? FIF_PNG : extension == "exr" ? FIF_EXR : FIF_HDR;
    const Bitmap loaded(platform::LoadImageFile(file, format));
    if (!loaded) return false;
    if (format == FIF_PNG) {
      const Bitmap bitmap(platform::ConvertToEightBitRgb(loaded.get()));
      if (!bitmap) return false;
      const int32_t width = int32_t(FreeImage_GetWidth(bitmap.get()));
      const int32_t height = int32_t(FreeImage_GetHeight(bitmap.get()));
      const auto row = [&](int32_t y) -> const uint8_t* { return FreeImage_GetScanLine(bitmap.get(), height - 1 - y); };
      found = EightBitFingerprint(width, height, row, int(FreeImage_GetBPP(bitmap.get()) / 8), FI_RGBA_RED,
                                  FI_RGBA_GREEN, FI_RGBA_BLUE);
    } else {
      const Bitmap bitmap(FreeImage_ConvertToRGBF(loaded.get()));
      if (!bitmap) return false;
      found = FloatFingerprint(bitmap.get());
    }
  }
  return found && found->width == photograph.width && found->height == photograph.height &&
         found->hash == photograph.hash;
}

// What the load thread published for the window.
struct Published {
  std::mutex lock;
  platform::FileIdentity opened;
  std::optional<PhotographFingerprint> photograph;
  bool wanted = false;
};
Published& PublishedPhotograph() {
  static Published published;
  return published;
}

}  // namespace

uint64_t ContentHash(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size <= kPieceBytes) return HashPiece(bytes, size, 0);
  const int64_t pieces = int64_t((size + kPieceBytes - 1) / kPieceBytes);
  std::vector<uint64_t> hashes(size_t(pieces), 0);
#pragma omp parallel for schedule(static) if (pieces > 8)
  for (int64_t i = 0; i < pieces; ++i) {
    const size_t at = size_t(i) * kPieceBytes;
    hashes[size_t(i)] = HashPiece(bytes + at, std::min(kPieceBytes, size - at), 0);
  }
  return HashPiece(reinterpret_cast<const uint8_t*>(hashes.data()), hashes.size() * sizeof(uint64_t), size);
}

uint64_t StoredRawHash(Decoder& d) {
  const StoredRawPiece piece = stored_raw_piece(d);
  const int64_t fileBytes = input_length(d.input);
  std::vector<uint8_t> bytes;
  const auto take = [&](int64_t at, int64_t most) {
    if (at < 0 || at >= fileBytes) return;
    const size_t from = bytes.size();
    bytes.resize(from + size_t(std::min(most, fileBytes - at)));
    d.input.seek(at, SEEK_SET);
    bytes.resize(from + d.input.read(bytes.data() + from, 1, bytes.size() - from));
  };
  // A short piece whole; a long one at its start and its middle, which a
  // bright sky's clipped rows at the top leave apart.
  if (piece.length > 2 * kStoredPartBytes) {
    take(piece.start, kStoredPartBytes);
    take(piece.start + piece.length / 2, kStoredPartBytes);
  } else {
    take(piece.start, piece.length > 0 ? piece.length : 2 * kStoredPartBytes);
  }
  return ContentHash(bytes.data(), bytes.size());
}

namespace {

// The sub-seconds of the capture time (EXIF's SubSecTimeOriginal, else
// SubSecTimeDigitized): its leading digits, without the zeros that end
// them ("50" and "5" are one half); empty for none.
std::string SubSecondsOf(const DecoderState& d) {
  constexpr uint16_t kSubSecTimeOriginal = 0x9291, kSubSecTimeDigitized = 0x9292;
  for (const uint16_t wanted : {kSubSecTimeOriginal, kSubSecTimeDigitized}) {
    for (const CapturedExifTag& tag : d.exif_tags) {
      if (tag.tag != wanted) continue;
      std::string digits;
      size_t at = 0;
      while (at < tag.value.size() && tag.value[at] == ' ') ++at;
      for (; at < tag.value.size() && tag.value[at] >= '0' && tag.value[at] <= '9' && digits.size() < 9; ++at)
        digits += char(tag.value[at]);
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      return digits;
    }
  }
  return {};
}

// What identification read of the shot, and how its data are stored.
void TakeShot(const DecoderState& d, PhotographFingerprint& f) {
  f.kind = PhotographFingerprint::Kind::kRaw;
  const ShotDetails shot = ShotDetailsOf(d);
  f.make = shot.make;
  f.model = shot.model;
  f.captureTime = d.capture_time;
  f.width = d.raw_width;
  f.height = d.raw_height;
  const char* loader = decoder_routine_name(d.load_raw);
  f.coding = loader != nullptr ? loader : "";
  f.subSeconds = SubSecondsOf(d);
}

}  // namespace

PhotographFingerprint RawFingerprint(const DecoderState& d, uint64_t storedHash) {
  PhotographFingerprint f;
  TakeShot(d, f);
  f.storedHash = storedHash;
  f.frameTop = d.top_margin;
  f.frameLeft = d.left_margin;
  f.frameWidth = d.width;
  f.frameHeight = d.height;
  // The load's whole buffer: cleared before the loader, then filled by it
  // alone, wherever it put the samples.
  if (d.image != nullptr) f.hash = ContentHash(d.image, size_t(d.image_capacity) * sizeof *d.image);
  return f;
}

PhotographFingerprint EightBitFingerprint(int32_t width, int32_t height,
                                          const std::function<const uint8_t*(int32_t)>& row, int step, int red,
                                          int green, int blue) {
  std::vector<uint64_t> rows(size_t(std::max(height, 0)), 0);
  const bool plain = step == 3 && red == 0 && green == 1 && blue == 2;
#pragma omp parallel if (int64_t(width) * height > (int64_t(1) << 20))
  {
    std::vector<uint8_t> rgb(plain ? 0 : size_t(width) * 3);
#pragma omp for schedule(static)
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = row(y);
      if (!plain) {
        for (int32_t x = 0; x < width; ++x, in += step) {
          rgb[3 * size_t(x) + 0] = in[red];
          rgb[3 * size_t(x) + 1] = in[green];
          rgb[3 * size_t(x) + 2] = in[blue];
        }
        in = rgb.data();
      }
      rows[size_t(y)] = HashPiece(in, size_t(width) * 3, uint64_t(y));
    }
  }
  return PixelsFingerprint(width, height, rows);
}

PhotographFingerprint FloatFingerprint(FIBITMAP* bitmap) {
  const int32_t width = int32_t(FreeImage_GetWidth(bitmap));
  const int32_t height = int32_t(FreeImage_GetHeight(bitmap));
  std::vector<uint64_t> rows(size_t(height), 0);
  for (int32_t y = 0; y < height; ++y)
    rows[size_t(y)] =
        HashPiece(FreeImage_GetScanLine(bitmap, height - 1 - y), size_t(width) * 3 * sizeof(float), uint64_t(y));
  return PixelsFingerprint(width, height, rows);
}

bool FileHoldsPhotograph(const std::filesystem::path& file, const PhotographFingerprint& photograph) {
  switch (photograph.kind) {
    case PhotographFingerprint::Kind::kRaw:
      return RawFileHolds(file, photograph);
    case PhotographFingerprint::Kind::kPixels:
      return PictureFileHolds(file, photograph);
    case PhotographFingerprint::Kind::kNone:
      break;
  }
  return false;
}

uint64_t RawFilesDecodedByChecks() { return g_rawFilesDecoded.load(std::memory_order_relaxed); }

platform::PhotographCheck CheckAgainst(PhotographFingerprint photograph) {
  if (photograph.kind == PhotographFingerprint::Kind::kNone) return {};
  return [photograph = std::move(photograph)](const std::filesystem::path& file) {
    return FileHoldsPhotograph(file, photograph);
  };
}

SidecarPhotograph SidecarRecordOf(const PhotographFingerprint& photograph) {
  SidecarPhotograph record;
  if (photograph.kind != PhotographFingerprint::Kind::kRaw) return record;
  record.camera = photograph.make;
  if (!photograph.model.empty()) record.camera += (record.camera.empty() ? "" : " ") + photograph.model;
  // The camera's own time as the side panel shows it.
  record.time = CaptureTimeText(photograph.captureTime);
  if (!record.time.empty() && !photograph.subSeconds.empty()) record.time += "." + photograph.subSeconds;
  record.coding = photograph.coding;
  if (photograph.width != 0 && photograph.height != 0)
    record.size = std::to_string(photograph.width) + "x" + std::to_string(photograph.height);
  if (photograph.storedHash != 0) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(photograph.storedHash));
    record.data = text;
  }
  return record;
}

namespace {

// The sub-seconds of a recorded time ("25" of "2024:05:01 10:00:00.25");
// empty for none.
std::string_view RecordedSubSeconds(std::string_view time) {
  const size_t dot = time.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : time.substr(dot + 1);
}

// What the record says of its photograph as the files under the picture's
// name are now: the file there of the record's kind that still holds the
// recorded data, read again (a metadata tool may have changed its time or
// camera since the record was written); the record as it is when there is
// none (the file moved away, or its data changed).
SidecarPhotograph RecordAsTheFilesAreNow(const SidecarPhotograph& recorded, const std::filesystem::path& image) {
  if (image.empty() || recorded.coding.empty() || recorded.data.empty()) return recorded;
  for (const std::filesystem::path& file : platform::PicturesOfSidecar(platform::SidecarPathFor(image))) {
    if (file == image) continue;
    const SidecarPhotograph held = SidecarRecordOf(IdentifiedPhotograph(file));
    if (held.coding == recorded.coding && held.data == recorded.data) return held;
  }
  return recorded;
}

}  // namespace

bool IsSamePhotograph(const SidecarPhotograph& recorded, const SidecarPhotograph& picture,
                      const std::filesystem::path& image) {
  if (!recorded.Known() || !picture.Known()) return true;
  if (recorded.coding == picture.coding) return recorded.data == picture.data;
  const SidecarPhotograph now = RecordAsTheFilesAreNow(recorded, image);
  const bool sameCamera = now.camera == picture.camera, sameTime = now.time == picture.time;
  if (sameCamera && sameTime) return true;
  // One of the two files changed by a metadata tool alone: its time shifted
  // (the sub-seconds stay), or its camera renamed.
  const std::string_view subSeconds = RecordedSubSeconds(now.time);
  const bool sizesAgree = now.size.empty() || picture.size.empty() || now.size == picture.size;
  return (sameCamera || sameTime) && sizesAgree && !subSeconds.empty() &&
         subSeconds == RecordedSubSeconds(picture.time);
}

PhotographFingerprint IdentifiedPhotograph(const std::filesystem::path& file) {
  PhotographFingerprint f;
  const bool identified = WithIdentifiedRawFile(file, [&](Decoder& d) {
    if (classify_identified_file(d) != IdentifiedFile::kLoadable) return;
    TakeShot(d, f);
    f.storedHash = StoredRawHash(d);
  });
  // A damaged file holds no photograph it can be shown to hold.
  return identified ? f : PhotographFingerprint();
}

void PublishOpenedPhotograph(const platform::FileIdentity& opened, const PhotographFingerprint& photograph) {
  Published& published = PublishedPhotograph();
  bool wanted = false;
  {
    std::lock_guard<std::mutex> guard(published.lock);
    published.opened = opened;
    published.photograph = photograph;
    wanted = std::exchange(published.wanted, false);
  }
  // The window waits for it to look for the picture.
  if (wanted) PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kLookForShownPicture);
}

std::optional<PhotographFingerprint> OpenedPhotograph(const platform::FileIdentity& opened) {
  Published& published = PublishedPhotograph();
  std::lock_guard<std::mutex> guard(published.lock);
  if (published.photograph && platform::IsSameFile(published.opened, opened)) return published.photograph;
  published.wanted = true;
  return std::nullopt;
}

void ForgetOpenedPhotograph() {
  Published& published = PublishedPhotograph();
  std::lock_guard<std::mutex> guard(published.lock);
  published.photograph.reset();
  published.wanted = false;
}

}  // namespace halvex
