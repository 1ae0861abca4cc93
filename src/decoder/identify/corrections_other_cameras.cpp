// The per-camera corrections of the layered-sensor files and of the makers
// other than Canon, Nikon and Fujifilm: Konica and Minolta, Pentax, Samsung,
// the medium-format backs, Leica and Panasonic, Olympus, Contax, Sony, Kodak,
// Apple and Rollei. Each only fixes geometry, levels and the pattern and
// picks a loader; none reads sample data.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder/camera_rule_ids.h"
#include "decoder/decoder.h"
#include "platform/text.h"

namespace halvex {

namespace {

using platform::starts_with;
bool equals(const char* text, const char* other) { return std::strcmp(text, other) == 0; }
bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Geometry fields are 16 bits wide: changes wrap in that width.
void add16(uint16_t& field, int amount) { field = uint16_t(field + amount); }

// A text of a fixed field, from an index on; empty when the text is shorter
// than the index (the bytes past its end are not part of it).
template <size_t N>
const char* text_from(const char (&field)[N], size_t index) {
  // An index equal to the length is allowed and gives the empty text at the terminator. For
  // "DCS420X" and index 4 the result is "20X".
  return index <= ::strnlen(field, N) && index < N ? field + index : "";
}

// Raw size of a Panasonic or Leica sensor and the visible area inside it.
struct PanasonicSensor {
  // The raw size is the key. The margins replace the current ones, while the two changes are
  // signed amounts added to the current width and height.
  int16_t raw_width, raw_height, left, top, width_change, height_change;
};

// The height changes are meant for a height that has already been raised by up to 12 rows, as the
// leica_panasonic case does before it searches here.
constexpr PanasonicSensor kPanasonicSensors[] = {
    {3130, 1743, 4, 0, -6, 0},    {3130, 2055, 4, 0, -6, 0},      {3130, 2319, 4, 0, -6, 0},
    {3170, 2103, 18, 0, -42, 20}, {3170, 2367, 18, 13, -42, -21}, {3177, 2367, 0, 0, -1, 0},
    {3304, 2458, 0, 0, -1, 0},    {3330, 2463, 9, 0, -5, 0},      {3330, 2479, 9, 0, -17, 4},
    {3370, 1899, 15, 0, -44, 20}, {3370, 2235, 15, 0, -44, 20},   {3370, 2511, 15, 10, -44, -21},
    {3690, 2751, 3, 0, -8, -3},   {3710, 2751, 0, 0, -3, 0},      {3724, 2450, 0, 0, 0, -2},
    {3770, 2487, 17, 0, -44, 19}, {3770, 2799, 17, 15, -44, -19}, {3880, 2170, 6, 0, -6, 0},
    {4060, 3018, 0, 0, 0, -2},    {4290, 2391, 3, 0, -8, -1},     {4330, 2439, 17, 15, -44, -19},
    {4508, 2962, 0, 0, -3, -4},   {4508, 3330, 0, 0, -3, -6},
};
static_assert(std::size(kPanasonicSensors) == 23);

// The 2x2 patterns a Panasonic sensor can have, picked by the pattern the
// file named and the parity of the visible area's corner.
constexpr uint8_t kPanasonicPatterns[4] = {0x94, 0x61, 0x49, 0x16};

// A shifted black level: bit depths outside the shift's range give no level
// rather than an undefined shift.
uint32_t shifted_level(uint32_t base, uint32_t bits, uint32_t less, uint32_t most_shift) {
  // Testing bits < less first keeps the unsigned subtraction from wrapping. With base 200 and less
  // 12, a depth of 14 gives 200 << 2 = 800.
  if (bits < less || bits - less > most_shift) return 0;
  return base << (bits - less);
}

}  // namespace

// Applies one rule to the fields filled in so far. Many cases add to the current size or offset,
// so a rule may run only once per file, and cases that test load_raw depend on a loader chosen
// earlier being in place.
void Decoder::apply_other_camera_rule(ident::CameraRuleId rule) {
  using ident::CameraRuleId;
  // Konica and Minolta endings shared by several models.
  auto minolta_close = [this] {
    load_raw = &Decoder::unpacked_load_raw;
    white_level = 0x3DF;
    byte_order = 0x4D4D;
  };
  // The offset moves by 14 bytes from its current value, so this must run only once for a file.
  auto minolta_close_with_offset = [this, &minolta_close] {
    data_offset += 14;
    cfa_pattern = 0x61616161;
    minolta_close();
  };
  auto monochrome = [this] {
    channel_count = 1;
    cfa_pattern = 0;
  };

  switch (rule) {
    case CameraRuleId::layered_sensor:  // layered sensors
      // At most one of the two ratios applies to a real size: 3000 x 1000 gets 0.5, 1000 x 1500
      // gets 2.0, and a shape in between keeps its ratio.
      if (height * 2 < width) pixel_aspect_ratio = 0.5;
      if (width < height) pixel_aspect_ratio = 2.0;
      cfa_pattern = 0;
      set_builtin_matrix(0);
      break;

    case CameraRuleId::konica_kd400z:
      height = 1712;
      width = 2312;
      raw_width = 2336;
      minolta_close();
      break;
    case CameraRuleId::konica_kd510z:
      height = 1956;
      width = 2607;
      raw_width = 2624;
      minolta_close_with_offset();
      break;
    case CameraRuleId::minolta:
      // These are defaults for a file without a loader. The name tests below run either way and
      // may replace both the loader and the white level.
      if (load_raw == nullptr) {
        white_level = 0xFFF;
        load_raw = &Decoder::unpacked_load_raw;
      }
      if (starts_with(model, "DiMAGE A")) {
        if (equals(model, "DiMAGE A200")) cfa_pattern = 0x49494949;
        bits_per_sample = 12;
        load_raw = &Decoder::bit_packed_load_raw;
      } else if (starts_with(model, "ALPHA") || starts_with(model, "DYNAX") || starts_with(model, "MAXXUM")) {
        // The Dynax name of the model is built behind the model text, so
        // the model itself keeps its own name; copy first, as the two overlap.
        char source[sizeof model - 20 - 6];
        // Skips "MAXXUM " with its seven characters or "ALPHA " and "DYNAX " with six. The size of
        // source leaves room for the six characters of "DYNAX " in the part of model behind index
        // 20.
        std::snprintf(source, sizeof source, "%s", text_from(model, model[0] == 'M' ? 7 : 6));
        // "MAXXUM 7D" gives "DYNAX 7D" here, with the "7D" padded to ten characters. The padding
        // does not disturb the look-up, which compares only the beginning of the name.
        std::snprintf(model + 20, sizeof model - 20, "DYNAX %-10s", source);
        // Besides the matrix, the look-up may replace the black and white levels with those of the
        // row it finds.
        lookup_camera_matrix(make, model + 20);
        load_raw = &Decoder::bit_packed_load_raw;
      } else if (starts_with(model, "DiMAGE G")) {
        // Index 8 is the character just behind "DiMAGE G". Any other character keeps the size from
        // the file, but the shared ending below still applies.
        switch (model[8]) {
          case '4':
            height = 1716;
            width = 2304;
            break;
          case '5':
            height = 1956;
            width = 2607;
            raw_width = 2624;
            break;
          case '6':
            height = 2136;
            width = 2848;
            break;
          default:
            break;
        }
        minolta_close_with_offset();
      }
      break;

    case CameraRuleId::pentax_ist_d:
      load_raw = &Decoder::unpacked_load_raw;
      data_error_count = -1;
      break;
    case CameraRuleId::pentax_ist_ds:
      add16(height, -2);
      break;
    case CameraRuleId::samsung_width_4704:
      // The left margin takes 8 of the 16 columns removed and leaves 8 at the right, so a width of
      // 4704 becomes 4688. The 8 rows all come off the top.
      top_margin = 8;
      add16(height, -8);
      left_margin = 8;
      add16(width, -16);
      loader_flags = 256;
      break;
    case CameraRuleId::samsung_height_3714:
      top_margin = 18;
      add16(height, -18);
      width = 5536;
      // A raw width of 5600 gives a left margin of 64. For any other raw width the difference,
      // even a wrapped one, is discarded by the next line, which clears both margins.
      left_margin = uint16_t(raw_width - 5536);
      if (raw_width != 5600) left_margin = top_margin = 0;
      cfa_pattern = 0x61616161;
      channel_count = 3;
      break;
    case CameraRuleId::samsung_width_5632:
      byte_order = 0x4949;
      height = 3694;
      top_margin = 2;
      // The margin depends on the bit depth, and the width makes up for it so that the right edge
      // stays at column 5574: 12 bits give 44 and 5530, 14 bits give 46 and 5528.
      left_margin = uint16_t(32 + bits_per_sample);
      width = uint16_t(5574 - left_margin);
      if (bits_per_sample == 12) loader_flags = 80;
      break;
    case CameraRuleId::samsung_width_5664:
      top_margin = 17;
      add16(height, -17);
      left_margin = 96;
      width = 5544;
      cfa_pattern = 0x49494949;
      break;
    case CameraRuleId::samsung_width_6496:
      cfa_pattern = 0x61616161;
      // The level is 1 << (bits - 7): 32 for 12 bits and 128 for 14 bits. Depths below 7 give 0.
      black_level = shifted_level(1, bits_per_sample, 7, 31);
      break;
    case CameraRuleId::samsung_ex1:
      byte_order = 0x4949;
      top_margin = 2;
      add16(height, -20);
      add16(width, -6);
      // Compares the width already reduced by 6, so the larger layout starts above 3688 in the
      // file. It loses 52 columns and 30 rows in all.
      if (width > 3682) {
        top_margin = 8;
        add16(height, -10);
        add16(width, -46);
      }
      break;
    case CameraRuleId::samsung_wb2000:
      byte_order = 0x4949;
      top_margin = 2;
      add16(height, -3);
      add16(width, -10);
      // As above, the reduced width is tested: files wider than 3728 lose 66 columns and 31 rows
      // in all.
      if (width > 3718) {
        top_margin = 8;
        add16(height, -28);
        add16(width, -56);
      }
      break;
    case CameraRuleId::samsung_wb550:
      std::strcpy(model, "WB550");
      break;
    case CameraRuleId::samsung_ex2f:
      height = 3045;
      width = 4070;
      top_margin = 3;
      byte_order = 0x4949;
      cfa_pattern = 0x49494949;
      load_raw = &Decoder::unpacked_load_raw;
      break;
    case CameraRuleId::stv680_vga:
      black_level = 16;
      break;
    case CameraRuleId::nokia_n95:
      top_margin = 2;
      height = uint16_t(raw_height - 2);
      break;
    case CameraRuleId::vga_640x480:
      // Fills tone_curve for samples up to 255: entry 1 is 65536 / 255 / 4.5 cut to 57, and
      // entries from 255 on are 0xFFFF.
      build_gamma_curve(0.45, 4.5, 1, 255);
      break;

    case CameraRuleId::hasselblad:  // Hasselblad
      // Only the plain lossless JPEG loader is exchanged; a loader of another kind stays.
      if (load_raw == &Decoder::ljpeg_load_raw) load_raw = &Decoder::hasselblad_load_raw;
      switch (raw_width) {
        case 7262:
          height = 5444;
          width = 7248;
          top_margin = 4;
          left_margin = 7;
          cfa_pattern = 0x61616161;
          break;
        case 7410:
        case 8282:
          // The 82 columns are twice the left margin of 41, so equal strips go at both sides: a
          // width of 8282 becomes 8200.
          add16(height, -84);
          add16(width, -82);
          top_margin = 4;
          left_margin = 41;
          cfa_pattern = 0x61616161;
          break;
        case 8384:
          height = 6208;
          width = 8280;
          top_margin = 96;
          left_margin = 46;
          break;
        case 9044:
          height = 6716;
          width = 8964;
          top_margin = 8;
          left_margin = 40;
          loader_flags = 256;
          // Added to the level the file gave, unlike the white level below, which is replaced.
          black_level += 256;
          white_level = 0x8101;
          break;
        case 4090:
          std::strcpy(model, "V96C");
          top_margin = 6;
          add16(height, -6);
          left_margin = 3;
          add16(width, -10);
          cfa_pattern = 0x61616161;
          break;
        default:
          break;
      }
      // Comes after the switch because it has to clear a pattern that a size case may have set.
      // Four samples per pixel give a raw_image_count of 5.
      if (samples_per_pixel > 1) {
        raw_image_count = samples_per_pixel + 1;
        cfa_pattern = 0;
      }
      break;

    case CameraRuleId::sinar:  // Sinar
      if (load_raw == nullptr) load_raw = &Decoder::unpacked_load_raw;
      if (raw_image_count > 1) cfa_pattern = 0;
      white_level = 0x3FFF;
      break;

    case CameraRuleId::leaf: {  // Leaf
      white_level = 0x3FFF;
      // ljpeg_start works from the current input position, so the stream must stand at the image
      // data first.
      input.seek(data_offset, SEEK_SET);
      LjpegDecoder jh;
      // The precision is looked at only when the header was read successfully; on failure the
      // white level stays 0x3FFF. The decoder is released in both cases.
      if (ljpeg_start(&jh, 1) && jh.precision == 15) white_level = 0x1FFF;
      ljpeg_free(&jh);
      if (samples_per_pixel > 1) {
        cfa_pattern = 0;
        load_raw = &Decoder::leaf_hdr_load_raw;
        raw_width = uint16_t(tile_cols);
      } else if (tile_rows < raw_height) {
        // Tiles with fewer rows than the image use the same loader as several samples per pixel,
        // but the pattern is kept. In both cases raw_width becomes the width of a tile.
        load_raw = &Decoder::leaf_hdr_load_raw;
        raw_width = uint16_t(tile_cols);
      }
      // 2048 is a single bit, so for two nonzero sizes the test holds only when both are exactly
      // 2048.
      if ((width | height) == 2048) {
        if (samples_per_pixel == 1) {
          cfa_pattern = 1;
          std::strcpy(color_letters, "RBTG");
          std::strcpy(model, "CatchLight");
          top_margin = 8;
          left_margin = 18;
          height = 2032;
          width = 2016;
        } else {
          std::strcpy(model, "DCB2");
          top_margin = 10;
          left_margin = 16;
          height = 2028;
          width = 2022;
        }
      } else if (width + height == 5204) {
        // The sum 5204 matches the sensor in either orientation, and a name from the file is kept.
        // The two branches below mirror each other: margins and sizes change places, and the
        // pattern changes with them.
        if (model[0] == 0) std::strcpy(model, "Cantare");
        if (width > height) {
          top_margin = 6;
          left_margin = 32;
          height = 2048;
          width = 3072;
          cfa_pattern = 0x61616161;
        } else {
          left_margin = 6;
          top_margin = 32;
          width = 2048;
          height = 3072;
          cfa_pattern = 0x16161616;
        }
        // Uses the model text after the default name was filled in. Without a multiplier for
        // channel 0, or with a name that begins with V, the pattern is cleared and raw_image_count
        // stays as it was.
        if (camera_multipliers[0] == 0 || model[0] == 'V') {
          cfa_pattern = 0;
        } else {
          raw_image_count = samples_per_pixel;
        }
      } else if (width == 2116) {
        std::strcpy(model, "Valeo 6");
        // Each margin is half of what is taken off, so the visible area is centred: 2116 columns
        // lose 55 at each side and leave 2006.
        top_margin = 30;
        add16(height, -60);
        left_margin = 55;
        add16(width, -110);
        cfa_pattern = 0x49494949;
      } else if (width == 3171) {
        std::strcpy(model, "Valeo 6");
        top_margin = 24;
        add16(height, -48);
        left_margin = 24;
        add16(width, -48);
        cfa_pattern = 0x16161616;
      }
      break;
    }

    case CameraRuleId::leica_panasonic: {  // Leica and Panasonic
      // Data that holds exactly raw_height rows of 14-byte blocks of 16
      // samples (less than one row left over) is the block format.
      const int64_t row_bytes = int64_t(raw_width) * 8 / 7;
      // The zero check protects the division for very small widths. The integer quotient equals
      // raw_height as long as less than one whole row is left over.
      if (row_bytes != 0 && (int64_t(file_length) - data_offset) / row_bytes == raw_height) {
        load_raw = &Decoder::panasonic_block_load_raw;
      }
      if (load_raw == nullptr) {
        load_raw = &Decoder::unpacked_load_raw;
        loader_flags = 4;
      }
      zero_means_defect = 1;
      // Adds up to 12 rows without going past the stored frame. It must come before the table,
      // whose height changes build on it: a height of 3010 in a 3018-row frame becomes 3018, and
      // the row's -2 makes it 3016.
      height = uint16_t(std::min<int>(height + 12, raw_height));
      for (const PanasonicSensor& s : kPanasonicSensors) {
        if (s.raw_width != raw_width || s.raw_height != raw_height) continue;
        left_margin = uint16_t(s.left);
        top_margin = uint16_t(s.top);
        add16(width, s.width_change);
        add16(height, s.height_change);
        break;
      }
      // An odd left margin flips bit 0 and an odd top margin flips bit 1, so the margins must be
      // final here. For pattern number 1 with margins left 17 and top 15, 0 ^ 1 ^ 30 is 31, which
      // masked with 3 gives index 3 and the byte 0x16.
      const uint32_t index = ((cfa_pattern - 1) ^ (left_margin & 1u) ^ (uint32_t(top_margin) << 1)) & 3;
      cfa_pattern = kPanasonicPatterns[index] * 0x01010101u;
      break;
    }

    case CameraRuleId::olympus_c770uz:
      height = 1718;
      width = 2304;
      cfa_pattern = 0x16161616;
      load_raw = &Decoder::bit_packed_load_raw;
      loader_flags = 30;
      break;

    case CameraRuleId::olympus:  // Olympus
      // Rounds an odd height up to the next even one: 3019 becomes 3020.
      add16(height, height & 1);
      if (exif_cfa_pattern != 0) cfa_pattern = exif_cfa_pattern;
      // None of the new widths matches a later test, so at most one of these three replacements
      // applies. The model tests further down subtract from the result.
      if (width == 4100) width = 4096;
      if (width == 4080) width = 4056;
      if (width == 9280) {
        width = 9274;
        add16(height, -6);
      }
      if (load_raw == &Decoder::unpacked_load_raw) loader_flags = 4;
      bits_per_sample = 12;
      if (equals(model, "E-300") || equals(model, "E-500")) {
        add16(width, -20);
        // These levels belong to the unpacked form of the data only; with another loader the
        // levels of the file remain.
        if (load_raw == &Decoder::unpacked_load_raw) {
          white_level = 0xFC3;
          std::fill(std::begin(channel_black), std::end(channel_black), 0u);
        }
      } else if (equals(model, "E-330")) {
        add16(width, -30);
        if (load_raw == &Decoder::unpacked_load_raw) white_level = 0xF79;
      } else if (equals(model, "SP550UZ")) {
        // The preview is taken to run from this offset to the end of the file, so its length
        // follows from the file length.
        thumb_offset = 0xA39800;
        // A file shorter than the preview's start has no preview bytes.
        thumb_length = file_length > 0xA39800 ? uint32_t(file_length - 0xA39800) : 0;
        thumb_height = 480;
        thumb_width = 640;
      } else if (equals(model, "TG-4")) {
        add16(width, -16);
      } else if (equals(model, "TG-5")) {
        add16(width, -6);
      }
      break;

    case CameraRuleId::contax_n_digital:
      height = 2047;
      width = 3072;
      cfa_pattern = 0x61616161;
      data_offset = 0x1A00;
      load_raw = &Decoder::bit_packed_load_raw;
      break;
    case CameraRuleId::sony_dsc_f828:
      width = 3288;
      left_margin = 5;
      // A negative right edge, the same form in which the Canon table stores its masked areas.
      masked_areas[1][3] = -17;
      data_offset = 862144;
      load_raw = &Decoder::sony_encrypted_load_raw;
      cfa_pattern = 0x9C9C9C9C;
      channel_count = 4;
      std::strcpy(color_letters, "RGBE");
      break;
    case CameraRuleId::sony_dsc_v3:
      width = 3109;
      left_margin = 59;
      masked_areas[0][1] = 9;
      data_offset = 787392;
      load_raw = &Decoder::sony_encrypted_load_raw;
      break;
    case CameraRuleId::sony_width_3984:
      width = 3925;
      byte_order = 0x4D4D;
      break;
    case CameraRuleId::sony_width_4288:
      add16(width, -32);
      break;
    case CameraRuleId::sony_width_4600:
      // Only the A350 loses four rows, while the black level is cleared for every model of this
      // width.
      if (equals(model, "DSLR-A350")) add16(height, -4);
      black_level = 0;
      break;
    case CameraRuleId::sony_width_4928:
      if (height < 3280) add16(width, -8);
      break;
    case CameraRuleId::sony_width_5504:
      add16(width, height > 3664 ? -8 : -32);
      // For names that begin with DSC the level grows with the bit depth: 200 at 12 bits, 800 at
      // 14 bits, and 0 below 12.
      if (starts_with(model, "DSC")) black_level = shifted_level(200, bits_per_sample, 12, 16);
      break;
    case CameraRuleId::sony_width_6048:
      add16(width, -24);
      // Comes on top of the 24 columns, so these models lose 30 in all: 6048 becomes 6018.
      if (contains(model, "RX1") || contains(model, "A99")) add16(width, -6);
      break;
    case CameraRuleId::sony_width_7392:
      add16(width, -30);
      break;
    case CameraRuleId::sony_width_8000:
      add16(width, -32);
      break;
    case CameraRuleId::sony_dslr_a100:
      // For this width the stored row is one column longer than given, and width takes the
      // corrected raw_width, so the addition has to come first.
      if (width == 3880) {
        add16(height, -1);
        add16(raw_width, 1);
        width = raw_width;
      } else {
        add16(height, -4);
        add16(width, -4);
        byte_order = 0x4D4D;
        loader_flags = 2;
      }
      cfa_pattern = 0x61616161;
      break;

    case CameraRuleId::pixl:
      top_margin = 4;
      add16(height, -4);
      left_margin = 32;
      add16(width, -32);
      // A power of 0 selects the exponential form of the curve: a straight part of slope 1/7 near
      // black, then exp((r - 1) / g[2]).
      build_gamma_curve(0, 7, 1, 255);
      break;

    case CameraRuleId::kodak_c603_c330_12mp:
      byte_order = 0x4949;
      if (cfa_pattern != 0 && data_offset != 0) {
        // The curve of 256 entries sits in one of two places, told apart by where the image data
        // starts. The read follows the setting of byte_order and replaces the start of tone_curve.
        input.seek(data_offset < 4096 ? 168 : 5252, SEEK_SET);
        read_u16_array(tone_curve, 256);
      } else {
        build_gamma_curve(0, 3.875, 1, 255);
      }
      if (cfa_pattern != 0) {
        load_raw = &Decoder::eight_bit_load_raw;
      } else if (equals(model, "C330")) {
        load_raw = &Decoder::kodak_c330_load_raw;
      } else {
        load_raw = &Decoder::kodak_c603_load_raw;
      }
      // Has to read the old bit depth before the next line sets it to 8: a file that gave 24 gets
      // flag 1, one that gave 8 gets 0.
      loader_flags = bits_per_sample > 16 ? 1 : 0;
      bits_per_sample = 8;
      break;

    case CameraRuleId::kodak_easyshare:
      // Chooses between two fixed offsets: anything below 0x15000 becomes 0x15000, and 0x15000
      // itself or more becomes 0x17000.
      data_offset = data_offset < 0x15000 ? 0x15000 : 0x17000;
      load_raw = &Decoder::bit_packed_load_raw;
      break;

    case CameraRuleId::kodak:  // Kodak
      if (cfa_pattern == 0xFFFFFFFF) cfa_pattern = 0x61616161;
      if (starts_with(model, "NC2000") || starts_with(model, "EOSDCS") || starts_with(model, "DCS4")) {
        add16(width, -4);
        left_margin = 2;
        // Cuts the name at a space behind its sixth character, so "DCS460 B" would become
        // "DCS460". "DCS460A" has no space there and still matches the monochrome test that
        // follows.
        if (model[6] == ' ') model[6] = 0;
        if (equals(model, "DCS460A")) monochrome();
      } else if (equals(model, "DCS660M")) {
        black_level = 214;
        monochrome();
      } else if (equals(model, "DCS760M")) {
        monochrome();
      }
      if (equals(text_from(model, 4), "20X")) std::strcpy(color_letters, "MYCY");
      if (contains(model, "DC25")) {
        // The shortened name also begins with "DC2", so the next test applies the shared DC2
        // geometry to it.
        std::strcpy(model, "DC25");
        data_offset = 15424;
      }
      if (starts_with(model, "DC2")) {
        height = 242;
        raw_height = 244;
        // The file length tells the two image sizes apart, 249 or 501 columns. The ratios are
        // computed in floating point, about 1.296 and 0.638.
        if (file_length < 100000) {
          width = 249;
          raw_width = 256;
          pixel_aspect_ratio = 4.0 * 242 / (3.0 * 249);
        } else {
          width = 501;
          raw_width = 512;
          pixel_aspect_ratio = 493.0 * 242 / (373.0 * 501);
        }
        top_margin = left_margin = 1;
        // Must be set before set_builtin_matrix, which uses channel_count as the row length of the
        // matrix: row 1 holds four coefficients per output colour.
        channel_count = 4;
        cfa_pattern = 0x8D8D8D8D;
        set_builtin_matrix(1);
        pre_multipliers[1] = 1.179f;
        pre_multipliers[2] = 1.209f;
        pre_multipliers[3] = 1.036f;
        load_raw = &Decoder::eight_bit_load_raw;
      } else if (equals(model, "40")) {
        std::strcpy(model, "DC40");
        height = 512;
        width = 768;
        data_offset = 1152;
        load_raw = &Decoder::kodak_radc_blocks_load_raw;
        bits_per_sample = 12;
      } else if (contains(model, "DC50")) {
        std::strcpy(model, "DC50");
        height = 512;
        width = 768;
        data_offset = 19712;
        load_raw = &Decoder::kodak_radc_blocks_load_raw;
      } else if (contains(model, "DC120")) {
        std::strcpy(model, "DC120");
        height = 976;
        width = 848;
        // Uses the height and width set just above: 976 / 0.75 / 848 is about 1.535. Dividing by
        // 0.75 first makes the whole expression floating point.
        pixel_aspect_ratio = height / 0.75 / width;
        load_raw = compression == 7 ? &Decoder::kodak_jpeg_stub_load_raw : &Decoder::kodak_dc120_rows_load_raw;
      } else if (equals(model, "DCS200")) {
        thumb_height = 128;
        thumb_width = 192;
        thumb_offset = 6144;
        thumb_info_bits = 360;
        write_thumb = &Decoder::layer_thumb;
        black_level = 17;
      }
      break;

    case CameraRuleId::fotoman_pixtura:
      height = 512;
      width = 768;
      data_offset = 3632;
      load_raw = &Decoder::kodak_radc_blocks_load_raw;
      cfa_pattern = 0x61616161;
      set_builtin_matrix(2);
      break;

    case CameraRuleId::apple_quicktake: {  // Apple QuickTake
      // Replaces what stands behind the ten characters of "QuickTake ", so "QuickTake 100" becomes
      // "QuickTake 200".
      if (file_header[5] != 0) std::strcpy(model + 10, "200");
      input.seek(544, SEEK_SET);
      height = read_u16();
      width = read_u16();
      // The value is not used; the read moves past four bytes to the 16-bit number that decides
      // the data offset.
      read_u32();
      data_offset = read_u16() == 30 ? 738 : 736;
      // A portrait size is stored as landscape plus an orientation. The deciding number lies 6
      // bytes before the image data, so data_offset must be known by now: 7 has both low bits set
      // and gives 6, while 4 gives 5.
      if (height > width) {
        std::swap(height, width);
        input.seek(data_offset - 6, SEEK_SET);
        const uint16_t v = read_u16();
        orientation = (v & 3) == 3 ? 6 : 5;
      }
      cfa_pattern = 0x61616161;
      break;
    }

    case CameraRuleId::rollei_no_loader:  // Rollei
      // Only these two raw widths get a fixed visible area; others keep the file's geometry and
      // still receive the pattern and loader below.
      if (raw_width == 1316) {
        height = 1030;
        width = 1300;
        top_margin = 1;
        left_margin = 6;
      } else if (raw_width == 2568) {
        height = 1960;
        width = 2560;
        top_margin = 2;
        left_margin = 8;
      }
      cfa_pattern = 0x16161616;
      load_raw = &Decoder::rollei_10bit_load_raw;
      break;

    default:
      break;
  }
}

}  // namespace halvex
