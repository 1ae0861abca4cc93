// Instances, the guarded entry, error reporting and the small helpers that
// every area of the decoder uses.
#include <cctype>
#include <cstring>

#include "decoder/decoder.h"

namespace halvex {

namespace {

// The fixed 16 x 16 colour layout of cfa_pattern 1.
constexpr uint8_t kFixedLayout16[16][16] = {
    {2, 1, 1, 3, 2, 3, 2, 0, 3, 2, 3, 0, 1, 2, 1, 0}, {0, 3, 0, 2, 0, 1, 3, 1, 0, 1, 1, 2, 0, 3, 3, 2},
    {2, 3, 3, 2, 3, 1, 1, 3, 3, 1, 2, 1, 2, 0, 0, 3}, {0, 1, 0, 1, 0, 2, 0, 2, 2, 0, 3, 0, 1, 3, 2, 1},
    {3, 1, 1, 2, 0, 1, 0, 2, 1, 3, 1, 3, 0, 1, 3, 0}, {2, 0, 0, 3, 3, 2, 3, 1, 2, 0, 2, 0, 3, 2, 2, 1},
    {2, 3, 3, 1, 2, 1, 2, 1, 2, 1, 1, 2, 3, 0, 0, 1}, {1, 0, 0, 2, 3, 0, 0, 3, 0, 3, 0, 3, 2, 1, 2, 3},
    {2, 3, 3, 1, 1, 2, 1, 0, 3, 2, 3, 0, 2, 3, 1, 3}, {1, 0, 2, 0, 3, 0, 3, 2, 0, 1, 1, 2, 0, 1, 0, 2},
    {0, 1, 1, 3, 3, 2, 2, 1, 1, 3, 3, 0, 2, 1, 3, 2}, {2, 3, 2, 0, 0, 1, 3, 0, 2, 0, 1, 2, 3, 0, 1, 0},
    {1, 3, 1, 2, 3, 2, 3, 2, 0, 2, 0, 1, 1, 0, 3, 0}, {0, 2, 0, 3, 1, 0, 0, 1, 1, 3, 3, 2, 3, 2, 2, 1},
    {2, 1, 3, 2, 3, 1, 2, 1, 0, 3, 0, 2, 0, 2, 0, 2}, {0, 3, 1, 0, 0, 2, 0, 3, 2, 1, 3, 1, 1, 3, 1, 3},
};

// The identity curve, copied in one block: a per-entry loop costs every
// identification (two per file in a fuzzing run) as much as a small walk.
struct IdentityCurve {
  uint16_t values[65536];
  IdentityCurve() {
    for (int i = 0; i < 65536; ++i) values[i] = uint16_t(i);
  }
};

void fill_identity_curve(uint16_t (&curve)[65536]) {
  static const IdentityCurve identity;
  static_assert(sizeof identity.values == sizeof curve);
  std::memcpy(curve, identity.values, sizeof curve);
}

}  // namespace

int discard_diagnostic(FILE*, const char*, ...) { return 0; }

Decoder::Decoder(DecoderInstanceKind kind) : kind_(kind) { fill_identity_curve(tone_curve); }

void Decoder::access_violation() { throw DecoderAccessViolation{}; }

void Decoder::print_guard_lines(bool access_violation_caught) {
  std::fputs(
      access_violation_caught ? "in filter.\ncaught AV as expected.\n" : "in filter.\ndidn't catch AV, unexpected.\n",
      stderr);
}

void Decoder::diagnostic(const char* format, ...) {
  if (!is_thumbnail_instance()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void Decoder::identify_guarded() {
  try {
    guarded_call([this] {
      baseline_exposure = 0.0;
      flash = 0;
      for (int32_t& v : default_crop) v = 0;
      if (!is_thumbnail_instance()) clear_exif_tags();
      identify_file();
    });
  } catch (...) {
    // A file abandoned part way must not look loadable to a caller that
    // reads the state anyway.
    raw_image_count = 0;
    throw;
  }
}

void Decoder::load_raw_guarded() {
  guarded_call([this] {
    if (load_raw) (this->*load_raw)();
  });
}

void Decoder::report_data_error() {
  if (data_error_count == 0) {
    diagnostic("%s: ", input_name);
    if (input.at_end()) {
      diagnostic("Unexpected end of file\n");
    } else {
      diagnostic("Corrupt data near 0x%llx\n", static_cast<unsigned long long>(input.tell()));
    }
  }
  ++data_error_count;
}

void Decoder::check_allocation(const void* pointer, const char* operation) {
  if (pointer) return;
  diagnostic("%s: Out of memory in %s\n", input_name, operation);
  throw 1;
}

int Decoder::filter_color(int row, int col) const {
  if (cfa_pattern == 1) {
    return kFixedLayout16[(row + top_margin) & 15][(col + left_margin) & 15];
  }
  if (cfa_pattern == 9) {
    // Non-negative remainders: callers ask for positions just outside the image.
    return xtrans_pattern[((row % 6) + 6) % 6][((col % 6) + 6) % 6];
  }
  return int(cfa_pattern >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
}

const uint8_t* Decoder::find_bytes(const uint8_t* buffer, size_t length, const uint8_t* pattern,
                                   size_t pattern_length) {
  if (pattern_length > length) return nullptr;
  for (size_t i = 0; i + pattern_length <= length; ++i) {
    if (std::memcmp(buffer + i, pattern, pattern_length) == 0) return buffer + i;
  }
  return nullptr;
}

const char* Decoder::find_text_nocase(const char* text, const char* pattern) {
  const size_t n = std::strlen(pattern);
  for (const char* p = text; *p; ++p) {
    if (strncasecmp(p, pattern, n) == 0) return p;
  }
  return nullptr;
}

void Decoder::loader_not_available(const char* name) {
  throw UnsupportedRawData(std::string("The raw data of this file cannot be decoded (") + name + ").");
}

void Decoder::reset_identification_fields() {
  data_error_count = 0;
  make[0] = model[0] = firmware_text[0] = owner_text[0] = description[0] = 0;
  iso_speed = exposure_time = f_number = focal_length = 0;
  capture_time = 0;
  // The date text belongs to the file that carried it.
  timestamp_text[0] = 0;
  for (TiffDirectoryRecord& r : tiff_directories) r = TiffDirectoryRecord{};
  tiff_directory_count = 0;
  dng_format_version = 0;
  raw_image_count = 1;
  layered_sensor = 0;
  shot_sequence = 0;
  camera_id = 0;
  kodak_bits_code = 0;
  icc_profile_length = 0;
  meta_start = 0;
  meta_length = 0;
  raw_width = raw_height = width = height = top_margin = left_margin = 0;
  fuji_rotated_width = 0;
  fuji_sensor_layout = 0;
  pixel_aspect_ratio = 1.0;
  orientation = 0xFFFFFFFF;
  tiff_orientation = 0xFFFFFFFF;
  std::memset(masked_areas, 0, sizeof masked_areas);
  canon_slices[0] = 0;
  cfa_pattern = 0xFFFFFFFF;
  channel_count = 3;
  std::memset(color_letters, 0, sizeof color_letters);
  green_mix = 0;
  bits_per_sample = samples_per_pixel = compression = 0;
  tile_cols = tile_rows = 0;
  loader_flags = jpeg_byte_stuffing = zero_means_defect = 0;
  frame_beyond_data = false;
  unknown_raw_compression = 0;
  data_offset = 0;
  load_raw = nullptr;
  write_thumb = &Decoder::jpeg_thumb;
  thumb_offset = 0;
  thumb_length = 0;
  thumb_width = thumb_height = 0;
  fill_identity_curve(tone_curve);
  black_level = 0;
  std::memset(channel_black, 0, sizeof channel_black);
  white_level = 0;
  std::memset(white_block, 0, sizeof white_block);
  camera_multipliers[0] = 0;
  camera_multipliers[1] = 1;
  camera_multipliers[2] = camera_multipliers[3] = 0;
  pre_multipliers[0] = pre_multipliers[1] = pre_multipliers[2] = 1;
  pre_multipliers[3] = 0;
  std::memset(camera_matrix, 0, sizeof camera_matrix);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) rgb_from_camera[r][c] = (r == c) ? 1.0f : 0.0f;
  raw_color_only = 1;
}

Decoder& main_decoder() {
  static Decoder instance(DecoderInstanceKind::main);
  return instance;
}

Decoder& calibration_decoder() {
  static Decoder instance(DecoderInstanceKind::calibration);
  return instance;
}

Decoder& thumbnail_decoder() {
  static Decoder instance(DecoderInstanceKind::thumbnail);
  return instance;
}

}  // namespace halvex
