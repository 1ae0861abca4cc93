// Maker structures that sit inside or beside TIFF structures: the Kodak
// private directory, the block structure of Minolta MRW files and the
// directory of Fujifilm RAF files.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/metadata/tiff_walk.h"

namespace halvex {

namespace {

// Tags of the Kodak white-balance values by index; indexes 4 and 5 have none.
constexpr int64_t kKodakWhiteBalanceTags[7] = {64037, 64040, 64039, 64041, -1, -1, 64042};
constexpr uint32_t kKodakMaxEntries = 1024;
constexpr uint32_t kRafMaxEntries = 255;

// A double narrowed to a float the way the hardware does it, without the
// undefined conversion of values no float holds.
float narrow(double v) {
  if (std::isnan(v)) return float(v);
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return float(v);
}

// A multiplier computed from file values: a zero divisor (or a result no
// float holds) leaves the multiplier as it was instead of making it infinite.
void set_multiplier(float& target, double value) {
  if (std::isfinite(value) && std::fabs(value) <= FLT_MAX) target = float(value);
}

}  // namespace

void Decoder::parse_kodak_directory(int32_t base) {
  // Kodak directories take their entries from the same budget as the TIFF
  // walk that leads to them, so repeated pointers cannot multiply the work.
  TiffWalkGuard guard(*this);
  const uint32_t entries = read_u16();
  if (entries < 1 || entries > kKodakMaxEntries) return;
  if (!guard.enter_directory()) return;
  const int64_t end = input_length(input);

  int32_t wb_index = -2;
  int32_t temperature = 6500;
  float correction[3] = {1, 1, 1};
  for (uint32_t i = 0; i < entries; ++i) {
    // A count larger than the file holds stops at its end.
    if (!guard.take_entry_before(end)) break;
    uint32_t tag, type, count;
    int32_t next_entry;
    read_tiff_entry_header(base, tag, type, count, next_entry);
    const int t = int(type);
    const int64_t entry_tag = tag;

    if (tag == 1020) {
      wb_index = int32_t(read_u16_or_u32(t));
    } else if (tag == 1021) {
      if (count == 72) {
        input.seek(40, SEEK_CUR);
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = read_u16();
          if (v) camera_multipliers[c] = 2048.0f / v;
        }
        wb_index = -2;
      }
    } else if (tag == 2118) {
      temperature = int32_t(read_u16_or_u32(t));
    }

    if (wb_index >= 0 && entry_tag == 2120 + int64_t(wb_index)) {
      for (int c = 0; c < 3; ++c) set_multiplier(camera_multipliers[c], 2048.0 / read_typed_real(t));
    }
    if (entry_tag == 2130 + int64_t(wb_index)) {
      for (float& factor : correction) factor = narrow(read_typed_real(t));
    }
    if (wb_index >= 0 && entry_tag == 2140 + int64_t(wb_index)) {
      const float scaled = float(temperature) / 100.0f;
      for (int c = 0; c < 3; ++c) {
        double num = 0;
        for (int k = 0; k < 4; ++k) num += read_typed_real(t) * double(std::pow(scaled, float(k)));
        set_multiplier(camera_multipliers[c], 2048.0 / (num * correction[c]));
      }
    }

    if (tag == 2317) {
      read_linearization_table(count);
    } else if (tag == 6020) {
      iso_speed = float(read_u16_or_u32(t));
    } else if (tag == 64013) {
      wb_index = input.getc();
    }

    if (wb_index >= 0 && wb_index <= 6 && entry_tag == kKodakWhiteBalanceTags[wb_index]) {
      for (int c = 0; c < 3; ++c) camera_multipliers[c] = float(read_u32());
    }

    if (tag == 64019) {
      width = uint16_t(read_u16_or_u32(t));
    } else if (tag == 64020) {
      height = uint16_t((read_u16_or_u32(t) + 1) & ~1u);
    }
    input.seek(next_entry, SEEK_SET);
  }
}

void Decoder::parse_minolta_mrw(int32_t base) {
  const uint16_t saved_order = byte_order;
  input.seek(base, SEEK_SET);
  if (input.getc() != 0) return;
  if (input.getc() != 'M') return;
  if (input.getc() != 'R') return;
  // The embedded TIFF structure may lead back here; the walk's depth and
  // entry budget end such loops.
  TiffWalkGuard guard(*this);
  const uint16_t mrw_order = uint16_t(input.getc() * 0x101);
  byte_order = mrw_order;
  const uint32_t area_length = read_u32();
  const int32_t area_end = int32_t(uint32_t(base) + 8 + area_length);
  // Blocks past the end of the input hold nothing: the walk stops there.
  const int64_t end = std::min<int64_t>(int64_t(base) + 8 + area_length, input_length(input));

  uint16_t sensor_height = 0;
  uint16_t sensor_width = 0;
  while (guard.take_entry_before(end)) {
    const int64_t start = input.tell();
    uint8_t tag_bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    input.read(tag_bytes, 1, 4);
    const uint32_t tag = uint32_t(tag_bytes[0]) << 24 | uint32_t(tag_bytes[1]) << 16 | uint32_t(tag_bytes[2]) << 8 |
                         uint32_t(tag_bytes[3]);
    const uint32_t length = read_u32();
    switch (tag) {
      case 0x00505244:
        input.seek(8, SEEK_CUR);
        sensor_height = read_u16();
        sensor_width = read_u16();
        break;
      case 0x00574247: {
        read_u32();
        // The model as the blocks before this one left it.
        const int k = std::strncmp(model, "DiMAGE A200", sizeof model) == 0 ? 3 : 0;
        for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1) ^ k] = read_u16();
        break;
      }
      case 0x00545457:
        parse_tiff_file(int32_t(input.tell()));
        data_offset = area_end;
        // The blocks after it are still in the MRW byte order.
        byte_order = mrw_order;
        break;
      default:
        break;
    }
    // The length is unsigned, so every block moves the walk forward.
    input.seek(start + 8 + int64_t(length), SEEK_SET);
  }
  byte_order = saved_order;
  raw_height = sensor_height;
  raw_width = sensor_width;
}

void Decoder::parse_fuji_raf(int32_t offset) {
  input.seek(offset, SEEK_SET);
  const uint32_t entries = read_u32();
  if (entries > kRafMaxEntries) return;
  const int64_t size = input_length(input);
  for (uint32_t i = 0; i < entries; ++i) {
    if (input.tell() >= size) break;
    const uint16_t tag = read_u16();
    const uint16_t length = read_u16();
    const int64_t data = input.tell();
    switch (tag) {
      case 0x100:
        raw_height = read_u16();
        raw_width = read_u16();
        break;
      case 0x121:
        height = read_u16();
        width = read_u16();
        if (width == 4284) width = 4287;
        break;
      case 0x130: {
        // Bytes past the end read as 0xFF, as the multi-byte readers give them.
        uint8_t b[2] = {0xFF, 0xFF};
        input.read(b, 1, 2);
        fuji_sensor_layout = b[0] >> 7;
        fuji_rotated_width = (b[1] & 8) ? 0 : 1;
        break;
      }
      case 0x131: {
        cfa_pattern = 9;
        uint8_t b[36];
        std::memset(b, 0xFF, sizeof b);
        input.read(b, 1, sizeof b);
        uint8_t* layout = &xtrans_file_pattern[0][0];
        for (int k = 0; k < 36; ++k) layout[35 - k] = b[k] & 3;
        break;
      }
      case 0x2ff0:
        for (int c = 0; c < 4; ++c) camera_multipliers[c ^ 1] = read_u16();
        break;
      case 0xc000: {
        const uint16_t saved_order = byte_order;
        byte_order = 0x4949;
        // The search ends with the entry's data: a list without a value up
        // to raw_width leaves the sizes alone.
        const int64_t limit = std::min<int64_t>(data + length, size);
        while (input.tell() + 4 <= limit) {
          const uint32_t v = read_u32();
          if (v <= raw_width) {
            width = uint16_t(v);
            height = uint16_t(read_u32());
            break;
          }
        }
        byte_order = saved_order;
        break;
      }
      default:
        break;
    }
    input.seek(data + length, SEEK_SET);
  }
  const uint32_t shift = std::min<uint32_t>(fuji_sensor_layout, 16);
  height = uint16_t(uint32_t(height) << shift);
  width = uint16_t(uint32_t(width) >> shift);
}

}  // namespace halvex
