// The section directory of layered-sensor (FOVb) raw files: properties,
// calibration block, raw image and preview.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/metadata/container_walk.h"

namespace halvex {

namespace {

constexpr uint16_t kLittleEndian = 0x4949;
constexpr uint32_t kMaxProperties = 256;

// Section types as the directory stores them: four letters, little-endian.
constexpr uint32_t four_letters(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// An integer property: the leading decimal digits, saturated to 32 bits.
int32_t decimal_integer(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

char* Decoder::read_utf16_text(int32_t offset, char* buffer, int32_t size) {
  if (size <= 0) return buffer;
  input.seek(offset, SEEK_SET);
  int32_t n = 0;
  while (n < size - 1) {
    const int first = input.getc();
    const int second = input.getc();
    const int unit_low = byte_order == kLittleEndian ? first : second;
    const char c = char(uint8_t(unit_low));
    buffer[n++] = c;
    if (c == 0) break;
  }
  buffer[n] = 0;
  return buffer;
}

void Decoder::parse_layered_sensor_sections() {
  byte_order = kLittleEndian;
  input.seek(36, SEEK_SET);
  orientation = read_u32();
  const int64_t file_length = container_input_length(input);
  input.seek(-4, SEEK_END);
  input.seek(read_u32(), SEEK_SET);
  if (read_u32() != 0x64434553) return;
  read_u32();
  const uint32_t sections = read_u32();
  uint32_t images_seen = 0;
  // A count beyond what the file can hold stops at the end of the data.
  for (uint32_t i = 0; i < sections && input.tell() + 12 <= file_length; ++i) {
    const uint32_t offset = read_u32();
    const uint32_t length = read_u32();
    const uint32_t type = read_u32();
    const int64_t next_entry = input.tell();
    input.seek(offset, SEEK_SET);
    // Each section starts with "SEC" and the first letter of its type in
    // lower case.
    if (read_u32() != (0x00434553u | ((type & 0xFF) | 0x20) << 24)) return;

    if (type == four_letters("PROP")) {
      read_u32();
      const uint32_t pairs = read_u32();
      input.seek(12, SEEK_CUR);
      const int64_t text_area = int64_t(offset) + 24 + 8 * int64_t(pairs);
      const uint32_t used = std::min(pairs, kMaxProperties);
      uint32_t positions[2 * kMaxProperties] = {};
      for (uint32_t k = 0; k < 2 * used; ++k) positions[k] = read_u32();
      for (uint32_t k = 0; k < used; ++k) {
        char name[64] = {}, value[64] = {};
        const int64_t name_at = text_area + 2 * int64_t(positions[2 * k]);
        const int64_t value_at = text_area + 2 * int64_t(positions[2 * k + 1]);
        // Texts beyond the 32-bit offsets lie past any data: they read empty.
        if (name_at > INT32_MAX || value_at > INT32_MAX) continue;
        read_utf16_text(int32_t(name_at), name, sizeof name);
        read_utf16_text(int32_t(value_at), value, sizeof value);
        if (std::strcmp(name, "ISO") == 0) iso_speed = float(decimal_integer(value));
        if (std::strcmp(name, "CAMMANUF") == 0) std::strcpy(make, value);
        if (std::strcmp(name, "CAMMODEL") == 0) std::strcpy(model, value);
        if (std::strcmp(name, "WB_DESC") == 0) std::strcpy(firmware_text, value);
        if (std::strcmp(name, "TIME") == 0) capture_time = decimal_integer(value);
        if (std::strcmp(name, "EXPTIME") == 0) exposure_time = float(decimal_integer(value) * 1e-6);
        if (std::strcmp(name, "APERTURE") == 0) f_number = float(std::atof(value));
        if (std::strcmp(name, "FLENGTH") == 0) focal_length = float(std::atof(value));
      }
    } else if (type == four_letters("CAMF")) {
      // The block follows a 28-byte header; a shorter section has none, and
      // its length would otherwise wrap into a huge buffer. No block reaches
      // past the data either.
      if (length >= 28) {
        meta_start = int32_t(offset + 8);
        meta_length = uint32_t(std::min<int64_t>(length - 28, std::max<int64_t>(0, file_length - meta_start)));
      }
    } else if (type == four_letters("IMAG") || type == four_letters("IMA2")) {
      input.seek(int64_t(offset) + 12, SEEK_SET);
      const uint32_t format = read_u32();
      const int32_t w = int32_t(read_u32());
      const int32_t h = int32_t(read_u32());
      if (w > raw_width && h > raw_height) {
        switch (format) {
          case 5:
            loader_flags = 1;
            load_raw = &Decoder::layered_sensor_load_raw;
            break;
          case 6:
            load_raw = &Decoder::layered_sensor_load_raw;
            break;
          case 30:
            load_raw = &Decoder::layered_sensor_format30_load_raw;
            break;
          default:
            load_raw = nullptr;
        }
        data_offset = int32_t(offset + 28);
        raw_width = uint16_t(w);
        raw_height = uint16_t(h);
        layered_sensor = 1;
      }
      input.seek(int64_t(offset) + 28, SEEK_SET);
      // A section shorter than its header holds no preview.
      if (input.getc() == 0xFF && input.getc() == 0xD8 && length >= 28 && thumb_length < length - 28) {
        thumb_offset = int32_t(offset + 28);
        thumb_length = length - 28;
        write_thumb = &Decoder::jpeg_thumb;
      }
      if (++images_seen == 2 && thumb_length == 0) {
        thumb_offset = int32_t(offset + 24);
        thumb_width = uint16_t(w);
        thumb_height = uint16_t(h);
        write_thumb = &Decoder::layered_sensor_thumb;
      }
    }
    input.seek(next_entry, SEEK_SET);
  }
}

}  // namespace halvex
