#include "rawconverterlib/engine/load_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <regex>
#include <stdexcept>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "core/current_extension.h"
#include "core/parallel_loops.h"
#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"
#include "decoder/load_protocol.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/jpeg_reading.h"
#include "platform/regular_file.h"
#include "rawconverterlib/camera/calibration_cache.h"
#include "rawconverterlib/camera/camera_lookup.h"
#include "rawconverterlib/camera/model_levels.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/engine_demosaic.h"
#include "rawconverterlib/engine/image_blocks.h"
#include "rawconverterlib/engine/noise_reduction.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/engine/white_point.h"

// Last: the image library's header defines Windows markers that other headers test.
#include "platform/image_file.h"

namespace halvex {

namespace {

std::mutex g_shotDetailsLock;
ShotDetails g_shotDetails;

std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::string CaptureTimeText(int64_t captureTime) {
  // The count is the camera's own wall time: read back without a zone.
  const time_t seconds = time_t(captureTime);
  std::tm camera{};
  if (captureTime <= 0 || int64_t(seconds) != captureTime || gmtime_r(&seconds, &camera) == nullptr) return {};
  char text[64];
  if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &camera) == 0) return {};
  return text;
}

ShotDetails ShotDetailsOf(const DecoderState& d) {
  ShotDetails m;
  m.known = true;
  m.make = Bounded(d.make, sizeof d.make);
  m.model = Bounded(d.model, sizeof d.model);
  m.firmware = Bounded(d.firmware_text, sizeof d.firmware_text);
  m.owner = Bounded(d.owner_text, sizeof d.owner_text);
  m.timestamp = Bounded(d.timestamp_text, sizeof d.timestamp_text);
  if (m.timestamp.empty()) m.timestamp = CaptureTimeText(d.capture_time);
  m.lens = Bounded(d.lens_model, sizeof d.lens_model);
  m.isoSpeed = d.iso_speed;
  m.exposureTime = d.exposure_time;
  m.fNumber = d.f_number;
  m.focalLength = d.focal_length;
  m.flash = d.flash;
  return m;
}

void PublishShotDetails(const DecoderState& decoder) { PublishShotDetails(ShotDetailsOf(decoder)); }

void PublishShotDetails(ShotDetails details) {
  std::lock_guard<std::mutex> guard(g_shotDetailsLock);
  g_shotDetails = std::move(details);
}

ShotDetails PublishedShotDetails() {
  std::lock_guard<std::mutex> guard(g_shotDetailsLock);
  return g_shotDetails;
}

// ---------------------------------------------------------------------------
// Model rules

void ApplyProfileCrop(DecoderState& d, const CameraProfileEntry& entry, int32_t border) {
  const int32_t top = entry.active_area[0], left = entry.active_area[1];
  const int32_t bottom = entry.active_area[2], right = entry.active_area[3];
  const int32_t cropW = entry.crop_size[0], cropH = entry.crop_size[1];
  const int32_t originX = entry.crop_origin[0], originY = entry.crop_origin[1];
  uint16_t topMargin, leftMargin;
  if (right < bottom) {
    topMargin = uint16_t(left);
    leftMargin = uint16_t(top);
  } else {
    topMargin = uint16_t(top);
    leftMargin = uint16_t(left);
  }
  if (cropH < cropW) {
    leftMargin = uint16_t(leftMargin + originX - border);
    topMargin = uint16_t(topMargin + originY - border);
  } else {
    leftMargin = uint16_t(leftMargin + originY - border);
    topMargin = uint16_t(topMargin + originX - border);
  }
  d.top_margin = topMargin;
  d.left_margin = leftMargin;
  d.width = uint16_t(2 * border + std::max(cropW, cropH));
  d.height = uint16_t(2 * border + std::min(cropW, cropH));
}

float OrientationAngle(uint32_t orientation) {
  // Codes 1, 2, 4 and 7 also mirror the picture, which the view does not:
  // it takes their turn alone, which shows them upright.
  switch (orientation) {
    case 2:
    case 3:
      return 3.1415927f;
    case 4:
    case 6:
      return 1.5707964f;
    case 5:
    case 7:
      return -1.5707964f;
    default:
      return 0.0f;
  }
}

float NormalizedExposure(DecoderState& d) {
  const float* pm = d.pre_multipliers;
  const float maxPre = std::max({pm[0], pm[1], pm[2], pm[3]});
  // Multipliers the file did not give leave the exposure as for equal ones.
  float e = (pm[0] > 0 && pm[1] > 0) ? 1.0f / ((2.0f * pm[0]) / pm[1]) : 0.5f;
  const std::string model = d.model;
  if (std::strcmp(d.make, "Olympus") == 0) {
    e = 0.2857143f;
    if (model == "E-410" || model == "E-510") {
      if (d.gain_control == 1 || d.gain_control == 2) e = 0.22857144f;
      else if (d.gain_control == 3 || d.gain_control == 4) e = 0.35714287f;
    } else if (model == "E-P1" || model == "E-P2") {
      e = e * 1.33f;
    }
  } else if (std::strstr(d.make, "Pentax")) {
    e = 0.29411763f;
  } else if (std::strstr(d.make, "Canon")) {
    if (model == "EOS 5D Mark III" || model == "EOS 6D" || model == "EOS-1D X")
      e = float(double(e) * (d.iso_speed == 50.0f ? 1.6817928305074292 : 0.8408964152537146));
  } else if (std::strstr(d.make, "Fujifilm")) {
    if ((model == "X-E2" || model == "X100S") && d.iso_speed == 6400.0f) e = e * 0.5f;
  }
  e = e * (maxPre > 0 ? maxPre : 1.0f);
  if (std::strstr(d.make, "Nikon") && model == "COOLPIX P7000") {
    if (d.iso_speed > 399.99f) {
      d.black_level = 255;
    } else if (d.iso_speed == 0.0f) {
      d.iso_speed = 6400.0f;
      e = e * 0.5f;
      d.black_level = 255;
    }
  }
  return e;
}

float SetUpRawColor(DecoderState& d, ColorProcessor& cp, int32_t white) {
  const float maxPre =
      std::max({d.pre_multipliers[0], d.pre_multipliers[1], d.pre_multipliers[2], d.pre_multipliers[3]});
  const float e = NormalizedExposure(d);
  const float s = e > 0 ? 1.0f / e : 1.0f;
  const float w = float(white) / float(WhiteLevelBitMask(d));
  float m[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i * 3 + j] = d.rgb_from_camera[i][j] * w * s;
  cp.SetColorMatrix(m);
  cp.m_exposureScale = s * w;
  cp.m_inputOffset[0] = cp.m_inputOffset[1] = cp.m_inputOffset[2] = 0.0f;
  (void)maxPre;  // the processor keeps no pre-multiplier maximum of its own

  // As-shot multipliers that are zero, negative or not finite (a Kodak
  // DC120 records [0, 1, 0, 0]) are no white balance: the camera's daylight
  // pre-multipliers stand in for them.
  auto usable = [](const float* m) {
    for (int i = 0; i < 3; ++i)
      if (!std::isfinite(m[i]) || !(m[i] > 1e-7f)) return false;
    return true;
  };
  const float* cm = usable(d.camera_multipliers) ? d.camera_multipliers : d.pre_multipliers;
  if (usable(cm)) {
    RgbTriple c{};
    for (int i = 0; i < 3; ++i)
      c[i] = d.rgb_from_camera[i][0] / cm[0] + d.rgb_from_camera[i][1] / cm[1] + d.rgb_from_camera[i][2] / cm[2];
    const float largest = std::max({c[0], c[1], c[2]});
    if (largest > 0) {
      for (float& v : c) v /= largest;
      const float kelvin = RgbToColorTemperature(c);
      float t[3];
      ColorTemperatureToRgb(2 * int32_t(std::roundf((kelvin - 1000.0f) * 0.01f)), t[0], t[1], t[2]);
      float r[3];
      for (int i = 0; i < 3; ++i) r[i] = c[i] > 0 ? t[i] / c[i] : 1.0f;
      const float luminance = 0.2126f * r[0] + 0.7152f * r[1] + 0.0722f * r[2];
      float f[3];
      for (int i = 0; i < 3; ++i) f[i] = luminance > 0 ? r[i] / luminance : 1.0f;
      if (ScalesMatrixByWhiteBalance(d)) {
        float current[9];
        cp.GetColorMatrix(current);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) current[i * 3 + j] *= f[i];
        cp.SetColorMatrix(current);
        for (int i = 0; i < 3; ++i) cp.m_whiteBalanceScale[i] = f[i];
      } else {
        cp.m_whiteBalanceScale[0] = cp.m_whiteBalanceScale[1] = cp.m_whiteBalanceScale[2] = 1.0f;
      }
      return kelvin;
    }
  }
  return 6200.0f;
}

namespace {

struct BitmapUnloader {
  FIBITMAP* bitmap;
  ~BitmapUnloader() {
    if (bitmap) FreeImage_Unload(bitmap);
  }
};

// Why an image library picture of this size cannot be loaded; null when it can.
const char* LibraryImageSizeFailure(int32_t width, int32_t height) {
  if (width < 2 || height < 2) return kPictureTooSmallMessage;
  if (width > 65535 || height > 65535) return kImageTooLargeMessage;
  return nullptr;
}

// Defaults the processor's reset leaves alone, for every new image.
void ResetImageColor(ColorProcessor& cp) {
  cp.ResetAdjustments();
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  cp.SetColorMatrix(identity);
  cp.m_inputOffset[0] = cp.m_inputOffset[1] = cp.m_inputOffset[2] = 0.0f;
  cp.m_whiteBalanceScale[0] = cp.m_whiteBalanceScale[1] = cp.m_whiteBalanceScale[2] = 1.0f;
  cp.m_asShotTemperature = 6500.0f;
}

// The open file starts as every PNG does.
bool HasPngSignature(FILE* file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t head[8];
  return file != nullptr && std::fseek(file, 0, SEEK_SET) == 0 && std::fread(head, 1, 8, file) == 8 &&
         std::memcmp(head, kSignature, 8) == 0;
}

// Why a .exr or .hdr file the image library did not read is not a picture:
// its contents are not of the format its name says, or it is a well-formed
// Radiance picture of a form the library does not read. Null for anything
// else (damaged data). Reads the file's head; the file is left open.
const char* FloatFileRefusal(FILE* file, const std::filesystem::path& path, bool exr) {
  FILE* own = file ? nullptr : platform::OpenRegularFileStream(path);
  FILE* f = file ? file : own;
  // An EXR's first 4 bytes name it; Radiance's header lines are short, and
  // a head this size holds them.
  std::string head(exr ? 4 : 65536, '\0');
  size_t size = 0;
  if (f && std::fseek(f, 0, SEEK_SET) == 0) size = std::fread(head.data(), 1, head.size(), f);
  if (own) std::fclose(own);
  head.resize(size);
  if (f == nullptr || size == 0) return nullptr;
  if (exr) {
    static const char kMagic[4] = {0x76, 0x2f, 0x31, 0x01};
    // A file cut within these bytes is damaged.
    return std::memcmp(head.data(), kMagic, size) == 0 ? nullptr : kNotExrMessage;
  }
  // "#?" and the program's name, then variables up to an empty line, then
  // the resolution: two axes, each a sign, X or Y, and a count.
  if (head.compare(0, 2, std::string("#?", std::min<size_t>(size, 2))) != 0) return kNotHdrMessage;
  size_t at = head.find('\n');
  bool rgbe = false, xyze = false;
  for (;;) {
    if (at == std::string::npos) return nullptr;
    const size_t next = head.find('\n', at + 1);
    if (next == std::string::npos) return nullptr;
    const std::string line = head.substr(at + 1, next - at - 1);
    at = next;
    if (line.empty()) break;
    if (line == "FORMAT=32-bit_rle_rgbe") rgbe = true;
    if (line == "FORMAT=32-bit_rle_xyze") xyze = true;
  }
  const size_t end = head.find('\n', at + 1);
  if (end == std::string::npos) return nullptr;
  const std::string resolution = head.substr(at + 1, end - at - 1);
  static const std::regex kResolution("([-+])([XY]) [1-9][0-9]* ([-+])([XY]) [1-9][0-9]*");
  std::smatch axes;
  if (!std::regex_match(resolution, axes, kResolution) || axes[2] == axes[4]) return nullptr;
  const bool topDown = axes[1] == "-" && axes[2] == "Y" && axes[3] == "+";
  return xyze || !rgbe || !topDown ? kHdrKindMessage : nullptr;
}

// The image library's picture of the file the window opened, or else of
// the path; null when it cannot be read. The opened file is closed.
FIBITMAP* LoadLibraryBitmap(OpenedImageFile& file, const std::filesystem::path& path, FREE_IMAGE_FORMAT format,
                            bool* tooLarge) {
  FIBITMAP* bitmap = file ? platform::LoadImageStream(file.get(), format, 0, tooLarge)
                          : platform::LoadImageFile(path, format, 0, tooLarge);
  file.reset();
  return bitmap;
}

// A .jpg larger than this is not read: a picture of the largest size
// allowed, at the highest quality, takes less.
constexpr uint64_t kLargestJpegFileBytes = uint64_t(1) << 30;

// The JPEG picture of the file the window opened, or else of the path,
// within the bounds of a picture opened whole. The opened file is closed.
platform::JpegRefusal LoadJpegPicture(OpenedImageFile& file, const std::filesystem::path& path,
                                      platform::JpegPicture* picture) {
  std::vector<uint8_t> bytes;
  bool read = false, tooLarge = false;
  if (file) {
    struct stat st;
    if (std::fseek(file.get(), 0, SEEK_SET) == 0 && ::fstat(fileno(file.get()), &st) == 0 && st.st_size >= 0) {
      tooLarge = uint64_t(st.st_size) > kLargestJpegFileBytes;
      if (!tooLarge) {
        bytes.resize(size_t(st.st_size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
        read = true;
      }
    }
  } else {
    read = platform::ReadRegularFile(path, &bytes, kLargestJpegFileBytes);
    tooLarge = !read && errno == EFBIG;
  }
  file.reset();
  // Larger than any photograph; one that could not be read whole is damaged.
  if (!read) return tooLarge ? platform::JpegRefusal::too_large : platform::JpegRefusal::lost_data;
  return platform::DecodeJpeg(bytes.data(), bytes.size(), platform::kPictureJpegLimits, nullptr, picture);
}

// What a refusal of a .jpg says.
const char* JpegFailure(platform::JpegRefusal refusal) {
  switch (refusal) {
    case platform::JpegRefusal::not_jpeg:
      return kNotJpegMessage;
    case platform::JpegRefusal::unsupported:
      return kJpegKindMessage;
    case platform::JpegRefusal::too_many_scans:
      return kJpegScansMessage;
    case platform::JpegRefusal::too_large:
    case platform::JpegRefusal::too_much_memory:
      return kImageTooLargeMessage;
    case platform::JpegRefusal::too_little_data:
      return kJpegDataTooShortMessage;
    case platform::JpegRefusal::none:
    case platform::JpegRefusal::lost_data:
      break;
  }
  return kCorruptFileMessage;
}

// A failure of the decoding steps, with the message it ends in.
struct DecodeFailure {
  const char* message;
};

// The decoder image of one load, pinned while it lives.
class PinnedLoadBuffer {
 public:
  explicit PinnedLoadBuffer(Decoder& d) : buffer_(d) {
    bytes_ = uint64_t(std::max(d.raw_width, d.width)) * std::max(d.raw_height, d.height) * 8;
    address_ = d.image;
    pinned_ = PinImageMemory(address_, bytes_);
  }
  ~PinnedLoadBuffer() {
    if (pinned_) UnpinImageMemory(address_, bytes_);
  }

 private:
  LoadBuffer buffer_;
  const void* address_ = nullptr;
  uint64_t bytes_ = 0;
  bool pinned_ = false;
};

}  // namespace

void InitialiseImageReader() {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

// ---------------------------------------------------------------------------
// The pipeline

void RenderWindow::StartLibraryImage(int32_t width, int32_t height) {
  m_isRawImage = false;
  g_imageBorder = 0;
  g_orientationAngle = 0.0f;
  g_bCropSelection = false;
  g_measuredWhitePoint = 0;  // a float picture measures its own after this
  m_width = width;
  m_height = height;
  Decoder& d = main_decoder();
  d.width = d.image_width = uint16_t(width);
  d.height = d.image_height = uint16_t(height);
}

void RenderWindow::SetUpLibraryImageColor() {
  ColorProcessor& cp = *m_colorProcessor;
  ResetImageColor(cp);
  cp.m_recovery = 0.0f;
  cp.m_blacks = 0.0f;
  SnapshotLibraryClutSource();
  ClearSidecarValues();
}

void RenderWindow::SnapshotLibraryClutSource() {
  // The colour table of a picture read through the image library takes its
  // samples as they are: no camera matrix or map of an earlier raw image.
  DecoderState& s = *m_clutDecoderState;
  std::memset(s.color_matrix_1, 0, sizeof s.color_matrix_1);
  std::memset(s.color_matrix_2, 0, sizeof s.color_matrix_2);
  std::memset(s.rgb_from_camera, 0, sizeof s.rgb_from_camera);
  for (int i = 0; i < 3; ++i) s.rgb_from_camera[i][i] = 1.0f;
  for (float& m : s.camera_multipliers) m = 1.0f;
  for (float& m : s.pre_multipliers) m = 1.0f;
  std::memset(s.make, 0, sizeof s.make);
  std::memset(s.model, 0, sizeof s.model);
  s.hue_sat_map = HueSatMap();
}

void RenderWindow::ClearSidecarValues() {
  // No sidecar is read for these images: nothing of the previous image's
  // (its aberration correction, its stars) may carry over to them.
  m_noiseLuminance = 0.0f;
  m_noiseChrominance = 0.0f;
  m_rating = 0;
  m_caRedGreen = 0.0f;
  m_caGreenBlue = 0.0f;
  ShowAberration();
}

void RenderWindow::ClearFailedImage() {
  Decoder& d = main_decoder();
  d.clear_exif_tags();
  PublishShotDetails(d);
  m_fullImage.reset();
  delete m_halfImage;
  m_halfImage = nullptr;
  ReturnImageBlock(m_finalImage);
  m_finalImage = nullptr;
  m_width = 0;
  m_height = 0;
  m_hasImage = false;
  g_orientationAngle = 0.0f;
  g_bCropSelection = false;
  g_bShowLoadingImage = false;
  g_bRedrawDisplay = true;
}

void RenderWindow::ReportLoadMessage(const std::string& message, const char* caption) {
  // A load given up for a newer request says nothing: its file may be gone
  // by now (deleted or renamed), and the newer image is the one awaited.
  // The box names the file: the window's title may have moved on by the
  // time it is read.
  if (!m_bLoadSuperseded) ReportEngineMessage(message + "\n\n" + platform::DisplayName(m_imageFile), caption);
}

void RenderWindow::ReportFailure(const std::string& message) {
  ReportLoadMessage(message, kEngineErrorCaption);
  m_lastFailure = message;
}

void RenderWindow::ReportWarning(const std::string& message) {
  ReportLoadMessage(message, kEngineWarningCaption);
  m_lastWarning = message;
}

bool RenderWindow::FailLoad(const std::string& message) {
  ReportFailure(message);
  ClearFailedImage();
  return false;
}

void RenderWindow::LoadAndProcess() {
  m_noiseFiltered = false;
  m_fullVersionFinished = false;
  m_noiseLuminance = 0.0f;
  m_temperature = 6500.0f;
  m_lastFailure.clear();
  m_lastWarning.clear();
  m_openedImage.clear();
  m_openedIdentity = {};
  m_openedPhotograph = {};
  Decoder& d = main_decoder();
  d.hue_sat_map_enabled = 1;
  for (int32_t& v : d.default_crop) v = 0;
  m_loadStart = EngineMilliseconds();

  // The file the window opened when the image was chosen: a picture deleted,
  // renamed or replaced since then loads as it was chosen.
  FILE* opened = nullptr;
  if (TakeOpeningImageFile(m_imageFile, &opened, m_bLoadHasHeldEdits) == OpeningImageFile::kSuperseded &&
      !m_bLoadHasHeldEdits) {
    // Another image has been chosen since (this one may be gone by now): its
    // load comes next, and this one ends without a word. One adjusted while
    // it waited to load still loads, from the file the window opened for it
    // where that is still kept, for its sidecar to take the adjustments.
    ClearFailedImage();
    return;
  }
  // Without the window's file (a reload, a headless run) the path is opened
  // here once, so that every kind of picture says alike why it cannot be.
  if (opened == nullptr) {
    opened = platform::OpenRegularFileStream(m_imageFile);
    if (opened == nullptr) {
      FailLoad(std::string(kOpenFailedMessage) + "\n" + platform::OpenFailureReason(m_imageFile, errno));
      return;
    }
  }
  m_openedImage = m_imageFile;
  m_openedIdentity = platform::IdentityOfFile(fileno(opened));
  OpenedImageFile file(opened);
  const std::string extension = platform::LowerExtension(m_imageFile);
  bool published = false;
  bool photographPublished = false;
  try {
    bool finish = false;
    if (extension == "jpg" || extension == "jpeg" || extension == "png") {
      finish = LoadEightBitImage(file);
    } else if (extension == "exr" || extension == "hdr") {
      finish = LoadFloatImage(file);
    } else {
      finish = LoadRawImage(file);
    }
    file.reset();
    published = g_bNewImageData;
    // The window may be waiting for it to follow the picture.
    PublishOpenedPhotograph(m_openedIdentity, m_openedPhotograph);
    photographPublished = true;
    if (!finish) return;
    FinishLoad();
    if (g_engineHoldPoints.fullVersionPublished) g_engineHoldPoints.fullVersionPublished(*this);
    RunNoiseReduction(*this);
  } catch (const std::bad_alloc&) {
    ReportFailure(kLoadMemoryMessage);
    if (!published) ClearFailedImage();
  } catch (const std::exception& e) {
    ReportFailure(std::string(kLoadFailedMessage) + "\n" + e.what());
    if (!published) ClearFailedImage();
  } catch (...) {
    ReportFailure(kLoadFailedMessage);
    if (!published) ClearFailedImage();
  }
  if (!photographPublished) PublishOpenedPhotograph(m_openedIdentity, m_openedPhotograph);
}

bool RenderWindow::LoadEightBitImage(OpenedImageFile& file) {
  InitialiseImageReader();
  const bool png = platform::LowerExtension(m_imageFile) == "png";
  // The picture's rows top first, each pixel `step` bytes with red, green and
  // blue at these offsets.
  FIBITMAP* bitmap = nullptr;
  platform::JpegPicture jpeg;
  int32_t width = 0, height = 0;
  int step = 3, red = 0, green = 1, blue = 2;
  if (png) {
    bool tooLarge = false;
    const bool signature = HasPngSignature(file.get());
    FIBITMAP* loaded = LoadLibraryBitmap(file, m_imageFile, FIF_PNG, &tooLarge);
    if (!loaded) {
      return FailLoad(tooLarge ? kImageTooLargeMessage : signature ? kCorruptFileMessage : kNotPngMessage);
    }
    // Any pixel layout (grey, palette, alpha, 16-bit) read as 8-bit B, G, R.
    bitmap = platform::ConvertToEightBitRgb(loaded);
    FreeImage_Unload(loaded);
    if (!bitmap) {
      return FailLoad(kCorruptFileMessage);
    }
    width = int32_t(FreeImage_GetWidth(bitmap));
    height = int32_t(FreeImage_GetHeight(bitmap));
    step = int(FreeImage_GetBPP(bitmap) / 8);
    red = FI_RGBA_RED;
    green = FI_RGBA_GREEN;
    blue = FI_RGBA_BLUE;
  } else {
    // A JPEG is held to a photograph's bounds before and while it is decoded:
    // a hostile header, progression or damaged data is refused at once.
    const platform::JpegRefusal refusal = LoadJpegPicture(file, m_imageFile, &jpeg);
    if (refusal != platform::JpegRefusal::none) return FailLoad(JpegFailure(refusal));
    width = jpeg.width;
    height = jpeg.height;
  }
  const BitmapUnloader unload{bitmap};
  if (const char* failure = LibraryImageSizeFailure(width, height)) return FailLoad(failure);
  // The library holds its rows bottom first.
  auto row = [&](int32_t i) -> const uint8_t* {
    return bitmap ? FreeImage_GetScanLine(bitmap, height - 1 - i) : jpeg.rgb.data() + size_t(i) * size_t(width) * 3;
  };
  m_openedPhotograph = EightBitFingerprint(width, height, row, step, red, green, blue);
  StartLibraryImage(width, height);

  m_finalImage = static_cast<uint16_t*>(TakeImageBlock((uint64_t(height + 18) * width + 1296) * 6));
  if (!m_finalImage) throw std::bad_alloc();
  delete m_halfImage;
  m_halfImage = nullptr;
  m_halfImage = new PixelBuffer(width / 2, height / 2);

  uint16_t table[256];
  for (int v = 0; v < 256; ++v) {
    const double x = v / 255.0;
    table[v] = uint16_t(x > 0.04045 ? 65535.0 * std::pow((x + 0.055) / 1.055, 2.4) : v * 65535.0 / (255 * 12.92));
  }
  uint16_t* out = m_finalImage;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* in = row(i);
    uint16_t* o = out + int64_t(i) * width * 3;
    for (int32_t x = 0; x < width; ++x, in += step) {
      o[3 * x + 0] = table[in[red]];
      o[3 * x + 1] = table[in[green]];
      o[3 * x + 2] = table[in[blue]];
    }
  }
  {
    // The preview level shows this until the full-size image takes over.
    PixelBufferLock lock(*m_halfImage);
    const int32_t hw = width / 2, hh = height / 2;
    for (int32_t y = 0; y < hh; ++y)
      for (int32_t x = 0; x < hw; ++x)
        std::memcpy(lock.pixels() + (int64_t(y) * hw + x) * 3, out + (int64_t(2 * y) * width + 2 * x) * 3, 6);
  }
  SetUpLibraryImageColor();
  m_colorProcessor->m_temperature = m_temperature = 6500.0f;
  m_tint = 0.0f;
  // The decoder still holds an earlier raw file's shot.
  PublishShotDetails(ShotDetails());
  m_hasImage = true;
  g_bPreviewReady = true;
  g_bImageSizeReady = true;
  g_bNewImageData = true;
  g_bFullVersionReady = true;
  return true;
}

bool RenderWindow::LoadFloatImage(OpenedImageFile& file) {
  m_temperature = 6500.0f;
  m_tint = 0.0f;
  m_isRawImage = false;
  InitialiseImageReader();
  const FREE_IMAGE_FORMAT format = platform::LowerExtension(m_imageFile) == "exr" ? FIF_EXR : FIF_HDR;
  bool tooLarge = false;
  // What the file's head says it is, for a refusal (the library reads from
  // the file's start again).
  const char* refusal = FloatFileRefusal(file.get(), m_imageFile, format == FIF_EXR);
  FIBITMAP* loaded = LoadLibraryBitmap(file, m_imageFile, format, &tooLarge);
  FIBITMAP* bitmap = loaded ? FreeImage_ConvertToRGBF(loaded) : nullptr;
  if (loaded) FreeImage_Unload(loaded);
  if (!bitmap) {
    return FailLoad(tooLarge ? kImageTooLargeMessage : refusal ? refusal : kCorruptFileMessage);
  }
  const BitmapUnloader unload{bitmap};
  const int32_t width = int32_t(FreeImage_GetWidth(bitmap));
  const int32_t height = int32_t(FreeImage_GetHeight(bitmap));
  if (const char* failure = LibraryImageSizeFailure(width, height)) return FailLoad(failure);
  m_openedPhotograph = FloatFingerprint(bitmap);
  StartLibraryImage(width, height);

  // Top-down copy; negative and non-finite samples count as 0.
  std::unique_ptr<float, void (*)(void*)> floats(
      static_cast<float*>(pool_alloc(uint64_t(width) * height * 3 * sizeof(float))), pool_free);
  if (!floats) throw std::bad_alloc();
  float largest = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    const float* in = reinterpret_cast<const float*>(FreeImage_GetScanLine(bitmap, height - 1 - y));
    float* o = floats.get() + int64_t(y) * width * 3;
    for (int32_t i = 0; i < width * 3; ++i) {
      const float v = std::isfinite(in[i]) && in[i] > 0 ? in[i] : 0.0f;
      o[i] = v;
      largest = std::max(largest, v);
    }
  }
  g_measuredWhitePoint = int32_t(std::min(double(largest) * 10000.0, 2147483647.0));

  m_fullImage = MakeFullImageBuffer(width, height, 40);
  delete m_halfImage;
  m_halfImage = nullptr;
  m_halfImage = new PixelBuffer(width / 2, height / 2);
  const float k = largest > 0 ? 65535.0f / largest : 0.0f;
  auto to16 = [k](float v) { return uint16_t(std::min(k * v, 65535.0f)); };
  {
    PixelBufferLock lock(*m_fullImage);
    const int32_t stride = m_fullImage->rowStride / 2;
    const float* src = floats.get();
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
    for (int32_t y = 0; y < height; ++y)
      for (int32_t i = 0; i < width * 3; ++i)
        lock.pixels()[int64_t(y) * stride + i] = to16(src[int64_t(y) * width * 3 + i]);
    m_fullImage->MirrorMargins();
  }
  {
    PixelBufferLock lock(*m_halfImage);
    const int32_t hw = width / 2, hh = height / 2;
    for (int32_t y = 0; y < hh; ++y)
      for (int32_t x = 0; x < hw; ++x)
        for (int c = 0; c < 3; ++c)
          lock.pixels()[(int64_t(y) * hw + x) * 3 + c] = to16(floats.get()[(int64_t(2 * y) * width + 2 * x) * 3 + c]);
  }
  // The display and the export read non-raw images from the final image.
  m_finalImage = static_cast<uint16_t*>(TakeImageBlock((uint64_t(width) * height + 16) * 6));
  if (!m_finalImage) throw std::bad_alloc();
  {
    PixelBufferLock lock(*m_fullImage);
    const int32_t stride = m_fullImage->rowStride / 2;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(m_finalImage + int64_t(y) * width * 3, lock.pixels() + int64_t(y) * stride, size_t(width) * 6);
  }
  SetUpLibraryImageColor();
  m_colorProcessor->m_temperature = 6500.0f;
  // The decoder still holds an earlier raw file's shot.
  PublishShotDetails(ShotDetails());
  m_hasImage = true;
  g_bPreviewReady = true;
  g_bImageSizeReady = true;
  g_bNewImageData = true;
  return true;
}

bool RenderWindow::LoadRawImage(OpenedImageFile& file) {
  Decoder& d = main_decoder();
  const std::string path = m_imageFile.native();
  // The file's bytes are read as identification and the loader want them:
  // a file that is not a raw image is refused after its first bytes.
  RawFileStream* stream = file ? raw_stream_open_descriptor(fileno(file.get())) : raw_stream_open_file(m_imageFile);
  const int openError = errno;
  // A file of /proc says it is empty and is not: it is no picture either.
  const bool sizeNotKnown = stream && stream->size == 0 && file && platform::SizeNotKnown(fileno(file.get()));
  file.reset();
  if (!stream || stream->size == 0) {
    if (stream) raw_stream_close(stream);
    if (!stream)
      return FailLoad(std::string(kOpenFailedMessage) + "\n" + platform::OpenFailureReason(m_imageFile, openError));
    return FailLoad(sizeNotKnown ? kSizeNotKnownMessage : kEmptyFileMessage);
  }
  const bool small = stream->size < kMinimumRawFileBytes;
  g_timeLoad = int32_t(EngineMilliseconds() - m_loadStart);
  ShowLoadingImage();
  const uint32_t decodeStart = EngineMilliseconds();

  prepare_main_instance(d);
  d.input = DecoderInput(stream);
  d.input_path = path;
  std::unique_ptr<PinnedLoadBuffer> buffer;
  const CameraProfileEntry* entry = nullptr;
  try {
    d.identify_guarded();
    // What the file is, said truly; raw files below the size the program
    // opens are refused once they are known to be raw images.
    switch (classify_identified_file(d)) {
      case IdentifiedFile::kNotRaw:
        throw DecodeFailure{kNotRawMessage};
      case IdentifiedFile::kUnsupportedFormat:
        throw DecodeFailure{kUnsupportedFormatMessage};
      case IdentifiedFile::kRefused:
        throw DecodeFailure{d.refusal};
      case IdentifiedFile::kNoRawData:
        throw DecodeFailure{small ? kTooSmallMessage : kCorruptFileMessage};
      case IdentifiedFile::kLoadable:
        if (small) throw DecodeFailure{kTooSmallMessage};
        break;
    }
    if (const uint64_t limit = g_maxRawFramePixels.load();
        limit != 0 && uint64_t(std::max(d.height, d.raw_height)) * std::max(d.width, d.raw_width) > limit)
      throw DecodeFailure{kImageTooLargeMessage};
    entry = FindCameraProfileEntry(d.make, d.model);
    if (std::strcmp(d.model, "PowerShot S95") == 0) {
      d.left_margin = 56;
      d.top_margin = 14;
      d.height = 2758;
    } else if (std::strcmp(d.model, "K-70") == 0 && entry) {
      ApplyProfileCrop(d, *entry, g_imageBorder);
    }
    if (!IsCameraSupported(d.make, d.model)) throw DecodeFailure{kUnsupportedCameraMessage};
    if (d.raw_image_count == 0 || !d.load_raw || d.width < 2 || d.height < 2) throw DecodeFailure{kCorruptFileMessage};
    // The preview and the engine demosaic handle the Bayer layouts only.
    if (d.cfa_pattern == 9) throw DecodeFailure{kXTransMessage};
    int rr, rc;
    if (d.cfa_pattern != 0 && !BayerRedPosition(d.cfa_pattern & ~((d.cfa_pattern & 0x55555555u) << 1), &rr, &rc))
      throw DecodeFailure{kColorFilterLayoutMessage};
    m_demosaicMethod = g_demosaicMethod.load();
    g_orientationAngle = OrientationAngle(d.orientation);
    g_bCropSelection = false;
    buffer = std::make_unique<PinnedLoadBuffer>(d);
    read_raw_data_ahead(d);
    if (g_engineHoldPoints.rawFileRead) g_engineHoldPoints.rawFileRead(*this);
    const uint64_t stored = StoredRawHash(d);
    run_loader(d);
    // Before anything else changes the decoded data.
    m_openedPhotograph = RawFingerprint(d, stored);
    ApplyModelWhiteLevel(current_extension());
    m_width = d.width;
    m_height = d.height;
  } catch (const DecodeFailure& failure) {
    g_bAbortProcessing = true;
    ReportFailure(failure.message);
  } catch (const std::bad_alloc&) {
    g_bAbortProcessing = true;
    ReportFailure(kDecodeMemoryMessage);
  } catch (const UnsupportedRawData& e) {
    // Data the loader reads but does not decode: its reason, not damage.
    g_bAbortProcessing = true;
    ReportFailure(e.what());
  } catch (const std::runtime_error& e) {
    g_bAbortProcessing = true;
    ReportFailure(std::strcmp(e.what(), kDecodeMemoryMessage) == 0 ? kDecodeMemoryMessage : kCorruptFileMessage);
  } catch (...) {
    g_bAbortProcessing = true;
    ReportFailure(kCorruptFileMessage);
  }
  d.input = DecoderInput();
  d.input_path.clear();
  raw_stream_close(stream);
  d.hue_sat_map = HueSatMap();
  if (!g_bAbortProcessing && platform::LowerExtension(m_imageFile) != "dng") {
    calibration_cache().Lookup(d.model, d.hue_sat_map);
    if (entry) {
      std::memcpy(d.color_matrix_1, entry->color_matrix1, sizeof d.color_matrix_1);
      std::memcpy(d.color_matrix_2, entry->color_matrix2, sizeof d.color_matrix_2);
    }
  }
  g_timeDecode = int32_t(EngineMilliseconds() - decodeStart);
  if (g_bAbortProcessing) {
    if (!m_lastFailure.empty()) ClearFailedImage();
    g_bShowLoadingImage = false;
    g_bRedrawDisplay = true;
    return false;
  }
  // Raw data that could not be read (a file cut short or damaged) leaves
  // part of the picture black: the rest is still shown and saved, and the
  // user is told.
  if (d.data_error_count > 0) ReportWarning(kDamagedFileMessage);

  d.camera_white_balance = 0;
  d.highlight_mode = 1;
  uint32_t t = EngineMilliseconds();
  int32_t white;
  if (ApplyModelWhiteLevel(platform::LowerExtension(m_imageFile))) {
    white = int32_t(d.white_level);
    g_measuredWhitePoint = white;
  } else {
    white = MeasureImageMaximum(d);
  }
  g_timeScale = int32_t(EngineMilliseconds() - t);
  // Read before pre_interpolate folds the second green into the first.
  const BlackLevels blacks = BlackLevelsOf(d);
  t = EngineMilliseconds();
  d.pre_interpolate();
  g_timePreinterpolate = int32_t(EngineMilliseconds() - t);
  ScaleImageChannels(white, blacks);
  if (g_bAbortProcessing) {
    g_bShowLoadingImage = false;
    return false;
  }

  // Half-size preview, published before the full-size demosaic.
  t = EngineMilliseconds();
  const int32_t width = m_width, height = m_height;
  delete m_halfImage;
  m_halfImage = nullptr;
  m_halfImage = new PixelBuffer(width / 2, height / 2);
  {
    PixelBufferLock lock(*m_halfImage);
    MakeHalfSizeImage(lock.pixels());
  }
  g_timeHalf = int32_t(EngineMilliseconds() - t);
  g_bShowLoadingImage = false;

  ColorProcessor& cp = *m_colorProcessor;
  ResetImageColor(cp);
  m_temperature = SetUpRawColor(d, cp, white);
  m_tint = 0.0f;

  // Each engine row starts from its initial value, but Canon's own Bayer
  // files are not sharpened (one store: the render thread may read it).
  const bool unsharpened = std::strcmp(d.make, "Canon") == 0 && d.cfa_pattern == 0;
#define HALVEX_INITIAL_VALUE(Name, member, key, initial, change, engineMember, place) \
  engineMember = unsharpened && &engineMember == &m_sharpen ? 0.0f : initial;
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_INITIAL_VALUE, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_INITIAL_VALUE
  g_bRedrawDisplay = true;

  // The as-shot white balance applies unless the sidecar holds this
  // program's own: one another program wrote (a rating only) or one that
  // could not be parsed leaves the camera's.
  m_bSidecarTemperature = false;
  m_bSidecarTint = false;
  if (g_engineHoldPoints.sidecarRead) g_engineHoldPoints.sidecarRead(*this);
  const bool hasSidecar = UsesSidecars() && ReadSidecar();
  if (!hasSidecar || !m_bSidecarTemperature) cp.m_temperature = m_temperature;
  if (!hasSidecar || !m_bSidecarTint) cp.m_tint = m_tint;
  cp.m_asShotTemperature = m_temperature;
  if (g_bAbortProcessing) return false;

  PublishShotDetails(d);
  m_hasImage = true;
  SnapshotClutSource(d);
  {
    PixelBufferLock lock(*m_halfImage);
    cp.ClearUsedCells();
    cp.FlagUsedCells(lock.pixels(), width / 2, height / 2);
  }
  g_bPreviewReady = true;
  g_bImageSizeReady = true;
  g_bNewImageData = true;
  if (g_bAbortProcessing) return false;

  // Full-size image.
  t = EngineMilliseconds();
  m_fullImage = MakeFullImageBuffer(width, height);
  std::shared_ptr<PixelBuffer> decoderResult;
  if (m_demosaicMethod == 5 && d.cfa_pattern != 0 && !d.layered_sensor)
    decoderResult = MakeFullImageBuffer(width, height);
  const bool ownDemosaic = Demosaic(decoderResult.get());
  g_timeLin = int32_t(EngineMilliseconds() - t);
  buffer.reset();
  if (g_bAbortProcessing) return false;

  if (ownDemosaic) {
    t = EngineMilliseconds();
    const int passes = RefinementPassCount(m_demosaicMethod, d.cfa_pattern);
    if (!RunRefinementPasses(m_fullImage, passes, d.cfa_pattern, g_bAbortProcessing)) return false;
    if (decoderResult) BlendDecoderResult(*m_fullImage, *decoderResult);
    g_timeFull = int32_t(EngineMilliseconds() - t);
  }
  return !g_bAbortProcessing;
}

void RenderWindow::ScaleImageChannels(int32_t white, const BlackLevels& blacks) {
  Decoder& d = main_decoder();
  if (d.cfa_pattern != 0) {
    ScaleBayerChannels(d, white, blacks);
  } else {
    // Without a colour filter every pixel has all three colours.
    ScaleColorChannels(d, white, blacks);
  }
}

void RenderWindow::MakeHalfSizeImage(uint16_t* out) {
  const Decoder& d = main_decoder();
  const int32_t width = m_width, height = m_height;
  const int32_t hw = width / 2, hh = height / 2;
  if (d.cfa_pattern != 0) {
    HalfSizeFromBayer(d, out, width, height, hw * 6);
    return;
  }
  const int64_t stride = d.image_width;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(int64_t(width) * height))
  for (int32_t y = 0; y < hh; ++y) {
    for (int32_t x = 0; x < hw; ++x) {
      const uint16_t(*a)[4] = d.image + int64_t(2 * y) * stride + 2 * x;
      const uint16_t(*b)[4] = a + stride;
      for (int c = 0; c < 3; ++c)
        out[(int64_t(y) * hw + x) * 3 + c] = uint16_t((uint32_t(a[0][c]) + a[1][c] + b[0][c] + b[1][c]) >> 2);
    }
  }
}

void RenderWindow::SnapshotClutSource(const DecoderState& d) {
  DecoderState& s = *m_clutDecoderState;
  std::memcpy(s.color_matrix_1, d.color_matrix_1, sizeof s.color_matrix_1);
  std::memcpy(s.color_matrix_2, d.color_matrix_2, sizeof s.color_matrix_2);
  std::memcpy(s.rgb_from_camera, d.rgb_from_camera, sizeof s.rgb_from_camera);
  std::memcpy(s.camera_multipliers, d.camera_multipliers, sizeof s.camera_multipliers);
  std::memcpy(s.pre_multipliers, d.pre_multipliers, sizeof s.pre_multipliers);
  std::memcpy(s.make, d.make, sizeof s.make);
  std::memcpy(s.model, d.model, sizeof s.model);
  s.hue_sat_map = d.hue_sat_map;
}

bool RenderWindow::Demosaic(PixelBuffer* decoderResult) {
  Decoder& d = main_decoder();
  PixelBuffer& full = *m_fullImage;
  PixelBufferLock lock(full);
  const int method = m_demosaicMethod;
  bool own = false;
  if (d.layered_sensor) {
    d.layered_sensor_interpolate();
    CopyImageToRgb16(d, lock.pixels(), full.rowStride);
  } else if (d.cfa_pattern == 0) {
    CopyImageToRgb16(d, lock.pixels(), full.rowStride);
  } else if (method >= 2 && method <= 4) {
    if (method == 2) d.ahd_interpolate();
    else if (method == 3) d.ppg_interpolate();
    else d.vng_interpolate();
    CopyImageToRgb16(d, lock.pixels(), full.rowStride);
  } else {
    if (decoderResult) {
      if (d.cfa_pattern == 9) d.xtrans_interpolate(1);
      else d.ppg_interpolate();
      {
        PixelBufferLock second(*decoderResult);
        CopyImageToRgb16(d, second.pixels(), decoderResult->rowStride);
      }
      ReapplyBayerMask(d);
    }
    if (!DemosaicBilinear(d, lock.pixels(), m_width, m_height, full.rowStride, g_bAbortProcessing)) {
      if (g_bAbortProcessing) return false;
      throw std::runtime_error("the decoded image does not have the image size");
    }
    own = true;
  }
  full.MirrorMargins();
  return own;
}

void RenderWindow::FinishLoad() {
  const uint32_t t = EngineMilliseconds();
  g_bShowLoadingImage = false;
  if (m_isRawImage) {
    // The render thread's sharpen pass fills the final image. When the noise
    // filter follows (a colour filter), fresh pages hold no memory until
    // then, and the kept block of the buffer pool goes to the filter's image,
    // which this thread fills at once.
    const uint64_t bytes = (uint64_t(m_width) * m_height + 16) * 6;
    m_finalImage =
        static_cast<uint16_t*>(main_decoder().cfa_pattern != 0 ? TakeFreshImageBlock(bytes) : TakeImageBlock(bytes));
    if (!m_finalImage) throw std::bad_alloc();
  }
  g_timeSharpen = int32_t(EngineMilliseconds() - t);
  m_fullVersionFinished = true;
  g_bFullVersionReady = true;
}

// ---------------------------------------------------------------------------

float EstimateNoiseLevel(const DecoderState& d) {
  float first = 39.0f, second = 36.0f;
  float a200 = 0, a400 = 0;
  if (GetCameraNoiseFigures(d.model, &a200, &a400) && a200 >= 1e-4f && a400 >= 1e-4f) {
    first = a200;
    second = a400;
  }
  const float a = float(std::pow(10.0, -first * 0.1) * 100000.0);
  const float b = float(std::pow(10.0, -second * 0.1) * 100000.0);
  const float r = a / b;
  // Equal figures would divide by zero; they mean a noise that does not grow with ISO.
  const float q = r != 1.0f ? (2.0f * r - 1.0f) / (1.0f - r) : 0.0f;
  const float size = std::sqrt(float(d.height) * float(d.width));
  return size * (a / (q + 1.0f)) * (d.iso_speed * 0.005f + q);
}

float EstimateNoiseLevel() { return EstimateNoiseLevel(main_decoder()); }

}  // namespace halvex
