// The EXIF directory: exposure settings, capture date and, in the main and
// calibration instances, a copy of every small entry for the export.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/metadata/capture_time.h"
#include "decoder/metadata/tiff_tags.h"
#include "decoder/metadata/tiff_walk.h"

namespace halvex {

namespace {

// Bytes per value of TIFF types 1 to 14 as the EXIF capture counts them.
constexpr uint8_t kExifTypeSizes[15] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 4};

uint64_t exif_value_length(uint32_t type, uint32_t count) {
  if (type == 0 || type > 14) return 0;
  return uint64_t(count) * kExifTypeSizes[type];
}

// Converts what "%d:%d:%d %d:%d:%d" would, with numbers too large for an int
// held at the int's limits; returns how many fields converted.
int parse_date_fields(const char* text, long fields[6]) {
  static const char kSeparators[5] = {':', ':', ' ', ':', ':'};
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      const char separator = kSeparators[i - 1];
      if (separator == ' ') {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      } else {
        if (*p != separator) return i;
        ++p;
      }
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(p, &end, 10);
    if (end == p) return i;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    fields[i] = value;
    p = end;
  }
  return 6;
}

// The integer part of the level as a 16-bit value; levels no integer can
// hold give 0.
uint16_t flash_from_level(float level) {
  if (!(level > -2147483648.0f && level < 2147483648.0f)) return 0;
  return uint16_t(int32_t(level));
}

// Keeps one entry for the export; the input is left at the value.
void capture_exif_tag(Decoder& d, uint32_t tag, uint32_t type, uint32_t count, uint64_t length) {
  const int64_t position = d.input.tell();
  if (d.input_bytes_left() < int64_t(length)) return;
  CapturedExifTag captured;
  captured.tag = uint16_t(tag);
  captured.type = uint16_t(type);
  captured.count = count;
  captured.length = uint32_t(length);
  captured.value.assign(size_t(length), 0);
  uint8_t* value = captured.value.data();
  if (length > 4) {
    d.input.read(value, 1, size_t(length));
  } else if (type == 1 || type == 2 || type == 6 || type == 7) {
    d.input.read(value, 1, size_t(length));
  } else if (type == 3 || type == 8) {
    for (uint64_t k = 0; k + 2 <= length; k += 2) {
      const uint16_t v = d.read_u16();
      std::memcpy(value + k, &v, 2);
    }
  } else {
    const uint32_t v = d.read_u32();
    std::memcpy(value, &v, size_t(length < 4 ? length : 4));
  }
  d.input.seek(position, SEEK_SET);
  d.exif_tags.push_back(std::move(captured));
}

void set_last_directory_exposure(Decoder& d, float value) {
  if (d.tiff_directory_count == 0 || d.tiff_directory_count > 10) return;
  d.tiff_directories[d.tiff_directory_count - 1].exposure = value;
}

}  // namespace

void Decoder::clear_exif_tags() { exif_tags.clear(); }

namespace {

// Every tag parse_exif_directory's switch names.
bool thumbnail_reads_exif_value(uint32_t tag) {
  switch (tag) {
    case tiff_tag::kExposureTime:
    case tiff_tag::kFNumber:
    case tiff_tag::kIsoSpeedRatings:
    case tiff_tag::kDateTimeOriginal:
    case tiff_tag::kDateTimeDigitized:
    case tiff_tag::kShutterSpeedValue:
    case tiff_tag::kApertureValue:
    case tiff_tag::kFlash:
    case tiff_tag::kFocalLength:
    case tiff_tag::kMakerNote:
    case tiff_tag::kPixelXDimension:
    case tiff_tag::kPixelYDimension:
    case tiff_tag::kExifCfaPattern:
    case tiff_tag::kGainControl:
    case tiff_tag::kBaselineExposure:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Decoder::parse_exif_directory(int32_t base) {
  TiffWalkGuard guard(*this);
  if (!guard.enter_directory()) return;
  // The thumbnail instance only needs exposure and date for its strip, so it
  // neither captures entries nor touches the export's fields.
  const bool full = !is_thumbnail_instance();
  if (full) {
    f_number = 0;
    baseline_exposure = 0.0;
    gain_control = 0;
    flash = flash_from_level(flash_level);
  }
  const bool kodak = std::strncmp(make, "EASTMAN", 7) == 0 && (full || tiff_directory_count < 3);
  const uint32_t entries = read_u16();
  if (full) clear_exif_tags();
  const int64_t end = input_length(input);
  for (uint32_t i = 0; i < entries; ++i) {
    if (!guard.take_entry_before(end)) break;
    uint32_t tag, type, count;
    int32_t next_entry;
    const int64_t value_position = read_tiff_entry_fields(base, tag, type, count, next_entry);
    // The thumbnail instance reads the values of the tags below only; for
    // any other it would seek to the value and straight back.
    if (full || thumbnail_reads_exif_value(tag)) seek_tiff_entry_value(value_position);
    const uint64_t length = exif_value_length(type, count);
    if (full && length == 0) {
      input.seek(next_entry, SEEK_SET);
      continue;
    }
    if (full && length < 2048 && tag != tiff_tag::kNewSubfileType && tag != tiff_tag::kInteroperabilityIfd)
      capture_exif_tag(*this, tag, type, count, length);

    switch (tag) {
      case tiff_tag::kExposureTime: {
        const float v = float(read_typed_real(int(type)));
        exposure_time = v;
        set_last_directory_exposure(*this, v);
        break;
      }
      case tiff_tag::kFNumber:
        f_number = float(read_typed_real(int(type)));
        break;
      case tiff_tag::kIsoSpeedRatings:
        if (full) iso_position = int32_t(input.tell());
        iso_speed = read_u16();
        break;
      case tiff_tag::kDateTimeOriginal:
      case tiff_tag::kDateTimeDigitized:
        if (full) {
          const int64_t position = input.tell();
          std::memset(timestamp_text, 0, sizeof timestamp_text);
          input.read(timestamp_text, 1, sizeof timestamp_text);
          timestamp_text[sizeof timestamp_text - 1] = 0;
          input.seek(position, SEEK_SET);
        }
        read_exif_timestamp(0);
        break;
      case tiff_tag::kShutterSpeedValue: {
        const double e = -read_typed_real(int(type));
        if (e < 128) {
          const float v = std::pow(2.0f, float(e));
          exposure_time = v;
          set_last_directory_exposure(*this, v);
        }
        break;
      }
      case tiff_tag::kApertureValue: {
        const double v = read_typed_real(int(type));
        if (!full || f_number == 0) f_number = std::pow(2.0f, float(v * 0.5));
        break;
      }
      case tiff_tag::kFlash:
        if (full) flash = read_u16();
        break;
      case tiff_tag::kFocalLength: {
        const float v = float(read_typed_real(int(type)));
        focal_length = (full && !(v >= 0)) ? 0.0f : v;
        break;
      }
      case tiff_tag::kMakerNote:
        parse_maker_notes(uint32_t(base), 0);
        break;
      case tiff_tag::kPixelXDimension:
        if (kodak) raw_width = uint16_t(read_u32());
        break;
      case tiff_tag::kPixelYDimension:
        if (kodak) raw_height = uint16_t(read_u32());
        break;
      case tiff_tag::kExifCfaPattern:
        if (read_u32() == 0x20002) {
          exif_cfa_pattern = 0;
          for (int c = 0; c < 8; c += 2) exif_cfa_pattern |= uint32_t(input.getc()) * 0x01010101u << c;
        }
        break;
      case tiff_tag::kGainControl:
        if (full) gain_control = read_u16();
        break;
      case tiff_tag::kBaselineExposure:
        if (full) baseline_exposure = read_typed_real(int(type));
        break;
      default:
        break;
    }
    input.seek(next_entry, SEEK_SET);
  }
  if (full) exif_big_endian = byte_order != 0x4949 ? 1 : 0;
}

void Decoder::read_exif_timestamp(int reversed) {
  char text[20] = {};
  if (reversed == 0) {
    input.read(text, 1, 19);
  } else {
    for (int i = 19; i > 0;) text[--i] = char(input.getc());
  }
  long fields[6] = {};
  if (parse_date_fields(text, fields) < 6) return;
  // The camera's own time, whatever the zone of the machine reading it.
  const int64_t seconds =
      capture_seconds(fields[0], int64_t(fields[1]) - 1, fields[2], fields[3], fields[4], fields[5]);
  if (seconds > 0) capture_time = seconds;
}

}  // namespace halvex
