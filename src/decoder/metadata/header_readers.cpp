// Readers of the self-contained headers of Rollei, Sinar IA, SMaL, Phantom
// CINE and RED files: each reads fixed places of its header.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/metadata/capture_time.h"
#include "decoder/metadata/container_walk.h"

namespace halvex {

namespace {

constexpr uint16_t kLittleEndian = 0x4949;
constexpr uint16_t kBigEndian = 0x4D4D;

// A decimal number of a header text; values beyond 32 bits keep their low
// bits, as the header's own 16- and 32-bit fields do.
long long decimal_value(const char* text) { return std::strtoll(text, nullptr, 10); }

}  // namespace

// The header is text in NAME=value lines. Each line is cut at its '=' so that the name can be
// compared whole; names are padded to three characters, as in "X  ".
void Decoder::parse_rollei_header() {
  input.seek(0, SEEK_SET);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  char line[128];
  // The header ends at its EOHD line or, when that is missing, at the end of
  // the data.
  while (input.gets(line, sizeof line)) {
    line[sizeof line - 1] = 0;
    // A line without '=' gets an empty value, from which sscanf converts nothing, so date and time
    // fields stay as they were.
    char* value = line + std::strlen(line);
    if (char* equals = std::strchr(line, '=')) {
      *equals = 0;
      value = equals + 1;
    }
    if (std::strcmp(line, "DAT") == 0) std::sscanf(value, "%d.%d.%d", &day, &month, &year);
    if (std::strcmp(line, "TIM") == 0) std::sscanf(value, "%d:%d:%d", &hour, &minute, &second);
    if (std::strcmp(line, "HDR") == 0) thumb_offset = int32_t(decimal_value(value));
    if (std::strcmp(line, "X  ") == 0) raw_width = uint16_t(decimal_value(value));
    if (std::strcmp(line, "Y  ") == 0) raw_height = uint16_t(decimal_value(value));
    if (std::strcmp(line, "TX ") == 0) thumb_width = uint16_t(decimal_value(value));
    if (std::strcmp(line, "TY ") == 0) thumb_height = uint16_t(decimal_value(value));
    if (std::strncmp(line, "EOHD", 4) == 0) break;
  }
  // The raw data follows a thumbnail of two bytes per pixel: an offset of 1000 and a size of 320
  // by 240 give 1000 + 153600 = 154600.
  data_offset = int32_t(uint32_t(thumb_offset) + uint32_t(thumb_width) * thumb_height * 2u);
  // The header counts months from 1, capture_seconds from 0. A result that is not positive leaves
  // capture_time alone.
  const int64_t value = capture_seconds(year, int64_t(month) - 1, day, hour, minute, second);
  if (value > 0) capture_time = value;
  std::strcpy(make, "Rollei");
  std::strcpy(model, "d530flex");
  write_thumb = &Decoder::rollei_thumb;
}

// Walks a directory of 16-byte entries (offset, a skipped word, an eight-character name), then
// reads the camera name and sizes from the block that META points to.
void Decoder::parse_sinar_ia_header() {
  byte_order = kLittleEndian;
  input.seek(4, SEEK_SET);
  const uint32_t entries = read_u32();
  input.seek(read_u32(), SEEK_SET);
  const int64_t file_length = container_input_length(input);
  // A count beyond what the file can hold stops at the end of the data.
  for (uint32_t i = 0; i < entries && input.tell() + 16 <= file_length; ++i) {
    const int32_t offset = int32_t(read_u32());
    read_u32();
    // The ninth byte stays zero, so a name filling all eight characters is still terminated for
    // strcmp.
    char name[9] = {};
    input.read(name, 1, 8);
    if (std::strcmp(name, "META") == 0) meta_start = offset;
    if (std::strcmp(name, "THUMB") == 0) thumb_offset = offset;
    if (std::strcmp(name, "RAW0") == 0) data_offset = offset;
  }
  input.seek(int64_t(meta_start) + 20, SEEK_SET);
  char text[64] = {};
  input.read(text, 1, 64);
  text[63] = 0;
  std::memcpy(make, text, sizeof make);
  // The text splits at its first blank: "AB CD 1" gives make "AB" and model "CD 1". Without a
  // blank, model keeps its value.
  if (char* blank = std::strchr(make, ' ')) {
    std::strcpy(model, blank + 1);
    *blank = 0;
  }
  raw_width = read_u16();
  raw_height = read_u16();
  load_raw = &Decoder::unpacked_load_raw;
  read_u32();
  thumb_width = read_u16();
  thumb_height = read_u16();
  white_level = 0x3fff;
  write_thumb = &Decoder::ppm_thumb;
}

void Decoder::parse_smal_header(int32_t offset, int32_t size) {
  input.seek(int64_t(offset) + 2, SEEK_SET);
  byte_order = kLittleEndian;
  const int version = input.getc();
  // Version 6 has five more bytes ahead of the size word.
  if (version == 6) input.seek(5, SEEK_CUR);
  // The stored size must match the caller's; otherwise only byte_order has changed.
  if (read_u32() != uint32_t(size)) return;
  if (version > 6) data_offset = int32_t(read_u32());
  raw_height = height = read_u16();
  raw_width = width = read_u16();
  std::strcpy(make, "SMaL");
  std::snprintf(model, sizeof model, "v%d %dx%d", version, int(width), int(height));
  if (version == 6) load_raw = &Decoder::smal6_load_raw;
  if (version == 9) load_raw = &Decoder::smal9_load_raw;
}

void Decoder::parse_cine_header() {
  byte_order = kLittleEndian;
  input.seek(4, SEEK_SET);
  // Acts as a factor for the count read below: any value but 2 here makes the image count zero.
  raw_image_count = read_u16() == 2 ? 1 : 0;
  input.seek(20, SEEK_SET);
  raw_image_count *= read_u32();
  const uint32_t image_header = read_u32();
  const uint32_t setup = read_u32();
  const uint32_t offset_list = read_u32();
  capture_time = read_u32();
  // The second time word wins unless it is zero.
  if (const uint32_t later = read_u32()) capture_time = later;

  input.seek(int64_t(image_header) + 4, SEEK_SET);
  raw_width = uint16_t(read_u32());
  raw_height = uint16_t(read_u32());
  read_u16();
  switch (read_u16()) {
    case 8:
      load_raw = &Decoder::eight_bit_load_raw;
      break;
    case 16:
      load_raw = &Decoder::unpacked_load_raw;
      break;
  }
  // From here the reads depend on each other's position, counted from setup: model number at 792,
  // colour pattern at 808, rotation at 884, multipliers at 888, bit depth at 896, exposure at
  // 1568.
  input.seek(int64_t(setup) + 792, SEEK_SET);
  std::strcpy(make, "CINE");
  std::snprintf(model, sizeof model, "%d", int32_t(read_u32()));
  input.seek(12, SEEK_CUR);
  switch (read_u32() & 0xffffff) {
    case 3:
      cfa_pattern = 0x94949494;
      break;
    case 4:
      cfa_pattern = 0x49494949;
      break;
    default:
      raw_image_count = 0;
  }
  input.seek(72, SEEK_CUR);
  // Adding 3600 brings small negative angles, stored as wrapped unsigned values, back into range:
  // -90 becomes 3510, and 3510 % 360 is 270. Angles other than quarter turns leave orientation
  // unchanged.
  switch ((read_u32() + 3600) % 360) {
    case 0:
      orientation = 2;
      break;
    case 90:
      orientation = 7;
      break;
    case 180:
      orientation = 1;
      break;
    case 270:
      orientation = 4;
      break;
  }
  camera_multipliers[0] = float_from_bits(read_u32());
  camera_multipliers[2] = float_from_bits(read_u32());
  // The mask keeps the shift below 32, where it is defined; a depth of 12 gives 4095.
  white_level = (1u << (read_u32() & 31)) - 1;
  input.seek(668, SEEK_CUR);
  // Nanoseconds to seconds: 1000000 gives 0.001.
  exposure_time = float(read_u32() / 1e9);
  input.seek(offset_list, SEEK_SET);
  data_offset = int32_t(read_u32() + 8u);
  read_u32();
}

void Decoder::parse_red_cine() {
  raw_image_count = 0;
  byte_order = kBigEndian;
  input.seek(52, SEEK_SET);
  width = uint16_t(read_u32());
  height = uint16_t(read_u32());
  input.seek(0, SEEK_END);
  const int64_t file_length = input.tell();
  // The tail starts at the last multiple of 512: a length of 1300 gives r = 276 and a tail at
  // 1024. Its first word must repeat r.
  const uint32_t r = uint32_t(file_length % 512);
  input.seek(-int64_t(r), SEEK_CUR);
  if (read_u32() == r && read_u32() == 0x52454F42) {
    const uint32_t list = read_u32();
    input.seek(12, SEEK_CUR);
    raw_image_count = read_u32();
    // The list has 8 leading bytes, then four per shot, so shot_index 2 reads at list + 16.
    input.seek(int64_t(list) + 8 + 4 * int64_t(shot_index), SEEK_SET);
    data_offset = int32_t(read_u32());
    return;
  }
  diagnostic("%s: Tail is missing, parsing from head...\n", input_name);
  input.seek(0, SEEK_SET);
  // The chain ends at the end of the data, and at a chunk shorter than its
  // own header, which would not move the walk forward.
  for (;;) {
    const int64_t chunk = input.tell();
    if (chunk + 8 > file_length) break;
    const uint32_t length = read_u32();
    if (length == 0xFFFFFFFF) break;
    if (read_u32() == 0x52454456) {
      // The comparison uses the count before this chunk, so shot_index 0 takes the first match;
      // counting goes on afterwards to give the total.
      if (raw_image_count++ == shot_index) data_offset = int32_t(chunk);
    }
    if (length < 8) break;
    input.seek(chunk + int64_t(length), SEEK_SET);
  }
}

}  // namespace halvex
