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

Decoder::Decoder(DecoderInstanceKind kind) : kind_(kind) {
  fill_identity_curve(tone_curve);
  tone_curve_length = kLinearizationCurvePart;
}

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
    // identify_file starts from the reset of every value a file can set.
    guarded_call([this] { identify_file(); });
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

namespace {

// The values every identification starts from: zero and empty but for the
// few the decoder's rules read as "not known yet" or as neutral.
const DecoderFileValues& file_start_values() {
  static const DecoderFileValues* const values = [] {
    // Held once for the process (some 170 KiB), never on a thread's stack.
    auto* v = new DecoderFileValues();
    v->raw_image_count = 1;
    v->pixel_aspect_ratio = 1.0;
    v->orientation = 0xFFFFFFFF;
    v->tiff_orientation = 0xFFFFFFFF;
    v->cfa_pattern = 0xFFFFFFFF;
    v->channel_count = 3;
    v->write_thumb = &Decoder::jpeg_thumb;
    fill_identity_curve(v->tone_curve);
    v->tone_curve_length = kLinearizationCurvePart;
    v->camera_multipliers[1] = 1;
    v->pre_multipliers[0] = v->pre_multipliers[1] = v->pre_multipliers[2] = 1;
    for (int i = 0; i < 3; ++i) v->rgb_from_camera[i][i] = 1.0f;
    v->raw_color_only = 1;
    return v;
  }();
  return *values;
}

}  // namespace

void Decoder::reset_identification_fields() {
  // One copy of every value, so that a field added to the file's values
  // can never be left out.
  static_cast<DecoderFileValues&>(*this) = file_start_values();
  hue_sat_map = HueSatMap();
  clear_exif_tags();
  loader_frame.clear();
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
