// Identification of a file: format, camera, loader and preview.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "decoder/decoder.h"
#include "decoder/identify/identification_tables.h"
#include "platform/text.h"

namespace halvex {

namespace {

using namespace ident;

// Makers whose many spellings identification folds into one name. Every
// entry is tried in turn, so a later match wins ("KONICA MINOLTA" ends as
// "Minolta" because "Konica" no longer occurs after the first replacement).
constexpr const char* kMakerNames[] = {"AgfaPhoto", "Canon",    "Casio", "Epson",  "Fujifilm",  "Mamiya",
                                       "Minolta",   "Motorola", "Kodak", "Konica", "Leica",     "Nikon",
                                       "Nokia",     "Olympus",  "Ricoh", "Pentax", "Phase One", "Samsung",
                                       "Sigma",     "Sinar",    "Sony",  "YI"};

using platform::starts_with;

// The comparison stops at the prefix's length, so a text shorter than the prefix fails at its
// terminator and an empty prefix matches any text.
bool starts_with_nocase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Text longer than the field is cut to N - 1 characters. strncpy writes no terminator in that
// case, so the last byte is set by hand; shorter text is padded with zeros.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = 0;
}

// 32-bit signed division as the formats define it, without the two cases the
// processor refuses (a zero divisor, the most negative number by -1).
int32_t divide_i32(int32_t numerator, int32_t denominator) {
  if (denominator == 0) return 0;
  // Negating through unsigned wraps instead of overflowing, so the most negative number divided by
  // -1 stays itself.
  if (denominator == -1) return int32_t(0u - uint32_t(numerator));
  return numerator / denominator;
}

}  // namespace

// Reads n bytes from the input into a text field; the text ends at its first
// 0 byte, or at the field's end.
template <size_t N>
static void read_text_field(DecoderInput& input, char (&field)[N], size_t n) {
  std::memset(field, 0, N);
  input.read(field, 1, n < N - 1 ? n : N - 1);
  // Skipping what did not fit leaves the stream n bytes further on whatever the field's size.
  // Callers rely on this, because they read the next header value straight afterwards.
  if (n > N - 1) input.seek(int64_t(n - (N - 1)), SEEK_CUR);
}

// Each stage builds on what the last one left. The header stage may set make, the size stage
// searches further only while make is empty, and the names are folded before the final
// corrections. A raw_image_count of zero ends the work early.
void Decoder::identify_file() {
  // 1. Every field of the reset column.
  reset_identification_fields();
  const uint32_t header_length = read_file_header();
  identify_by_header(header_length);
  identify_by_file_size();
  normalise_make_and_model();
  if (raw_image_count == 0) {
    // Not a raw file: only the orientation is settled.
    finish_orientation();
    return;
  }
  correct_and_choose_loader();
}

uint32_t Decoder::read_file_header() {
  input.seek(0, SEEK_SET);
  // Both order marks, 0x4949 and 0x4D4D, consist of two equal bytes, so they read the same before
  // the order is known. The length that follows is then read in the file's own order; only the
  // HEAPCCDR branch uses it.
  byte_order = read_u16();
  const uint32_t header_length = read_u32();
  // Clearing first means a file shorter than the buffer leaves zeros behind it, not bytes of an
  // earlier file that could match a signature.
  std::memset(file_header, 0, sizeof file_header);
  input.seek(0, SEEK_SET);
  input.read(file_header, 1, sizeof file_header);
  input.seek(0, SEEK_END);
  file_length = int32_t(input.tell());
  // Starts as the file length; identify_by_file_size clears it when the header has already given a
  // make.
  size_key = file_length;
  return header_length;
}

// The first matching signature wins, so the order of the tests matters. A branch may leave make
// empty, which hands the file on to identify_by_file_size.
void Decoder::identify_by_header(uint32_t header_length) {
  const uint8_t* head = file_header;
  // Compares raw bytes, and n may include the literal's terminator: "PXN" with 4 also demands a
  // zero byte after the letters.
  const auto at = [head](size_t offset, const char* text, size_t n) {
    return std::memcmp(head + offset, text, n) == 0;
  };
  const bool tiff_order = byte_order == 0x4949 || byte_order == 0x4D4D;
  static const uint8_t kMarkMM[] = {'M', 'M', 'M', 'M'};
  static const uint8_t kMarkII[] = {'I', 'I', 'I', 'I'};
  static const uint8_t kNokiaHead[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x40};
  static const uint8_t kMinoltaHead[] = {0x00, 0x4D, 0x52, 0x4D};
  static const uint8_t kExifHead[] = {0xFF, 0xD8, 0xFF, 0xE1};

  // The marker may sit anywhere in the first 32 bytes, so this search has to precede the plain
  // TIFF test, which would otherwise claim a file that starts with an order mark.
  const uint8_t* phase_one = find_bytes(head, 32, kMarkMM, 4);
  if (!phase_one) phase_one = find_bytes(head, 32, kMarkII, 4);

  if (phase_one) {
    const int32_t position = int32_t(phase_one - head);
    parse_phase_one_header(position);
    // A marker at offset 0 has no TIFF header before it; anywhere else the TIFF structure at the
    // start of the file is read too.
    if (position != 0 && parse_tiff_file(0)) select_tiff_image();
  } else if (tiff_order && at(6, "HEAPCCDR", 8)) {
    data_offset = int32_t(header_length);
    // The heap runs from the end of the header to the end of the file. Its start serves as
    // data_offset unless the parser finds a raw start of its own.
    parse_ciff_heap(int32_t(header_length), int32_t(uint32_t(file_length) - header_length), 0);
    if (ciff_raw_start > 0) data_offset = ciff_raw_start;
    load_raw = &Decoder::canon_compressed_load_raw;
  } else if (tiff_order) {
    if (parse_tiff_file(0)) select_tiff_image();
  } else if (std::memcmp(head, kExifHead, 4) == 0 && at(6, "Exif", 4)) {
    input.seek(4, SEEK_SET);
    // The segment length is stored at offset 4 and counts from there, so adding 4 gives the first
    // byte after the segment: a length of 1000 leads to offset 1004.
    data_offset = int32_t(read_u16()) + 4;
    input.seek(data_offset, SEEK_SET);
    // Raw data rather than a further JPEG marker after the Exif segment.
    if (input.getc() != 0xFF) parse_tiff_file(12);
    thumb_offset = 0;
  } else if (at(25, "ARECOYK", 7)) {
    set_text(make, "Contax");
    set_text(model, "N Digital");
    input.seek(33, SEEK_SET);
    read_exif_timestamp(1);
    input.seek(60, SEEK_SET);
    // The index runs 0, 1, 3, 2, so the third value in the file lands in slot 3 and the fourth in
    // slot 2.
    for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1)] = float(read_u32());
  } else if (at(0, "PXN", 4)) {
    set_text(make, "Logitech");
    set_text(model, "Fotoman Pixtura");
  } else if (at(0, "qktk", 5)) {
    set_text(make, "Apple");
    set_text(model, "QuickTake 100");
    load_raw = &Decoder::quicktake_load_raw;
  } else if (at(0, "qktn", 5)) {
    set_text(make, "Apple");
    set_text(model, "QuickTake 150");
    load_raw = &Decoder::kodak_radc_blocks_load_raw;
  } else if (at(0, "FUJIFILM", 8)) {
    input.seek(84, SEEK_SET);
    thumb_offset = int32_t(read_u32());
    thumb_length = read_u32();
    input.seek(92, SEEK_SET);
    parse_fuji_raf(int32_t(read_u32()));
    if (thumb_offset > 120) {
      input.seek(120, SEEK_SET);
      // A second raw image follows the first.
      if (read_u32() != 0) ++raw_image_count;
    }
    // The parsers move the stream, so each header value is reached by an absolute seek.
    input.seek(100, SEEK_SET);
    data_offset = int32_t(read_u32());
    parse_tiff_file(data_offset);
    parse_tiff_file(int32_t(uint32_t(thumb_offset) + 12));
    select_tiff_image();
    // Used only when the TIFF data selected no loader: the samples are then taken as 14 bits,
    // unpacked.
    if (!load_raw) {
      bits_per_sample = 14;
      load_raw = &Decoder::unpacked_load_raw;
    }
  } else if (at(0, "RIFF", 4)) {
    input.seek(0, SEEK_SET);
    parse_riff_chunks();
  } else if (at(4, "ftypcrx ", 8)) {
    input.seek(0, SEEK_SET);
    parse_cr3_boxes(file_length);
  } else if (at(4, "ftypqt   ", 9)) {
    input.seek(0, SEEK_SET);
    parse_quicktime_atoms(file_length);
    raw_image_count = 0;
  } else if (std::memcmp(head, kNokiaHead, 6) == 0) {
    input.seek(6, SEEK_SET);
    read_text_field(input, make, 8);
    read_text_field(input, model, 8);
    read_text_field(input, firmware_text, 16);
    data_offset = read_u16();
    read_u16();
    raw_width = read_u16();
    raw_height = read_u16();
    load_raw = &Decoder::nokia_load_raw;
    cfa_pattern = 0x61616161;
  } else if (at(0, "NOKIARAW", 8)) {
    set_text(make, "NOKIA");
    byte_order = 0x4949;
    input.seek(300, SEEK_SET);
    data_offset = int32_t(read_u32());
    const uint32_t data_size = read_u32();
    width = read_u16();
    height = read_u16();
    // The quotient rounds down, which absorbs rows above the image. With 1000 x 1000 pixels and
    // 1,260,000 bytes it gives 10 bits; a row is then 1250 bytes, the data holds 1008 rows, and
    // top_margin becomes 8. A zero width or height gives 0 bits and no loader.
    bits_per_sample = uint32_t(divide_i32(int32_t(data_size * 8u), int32_t(uint32_t(width) * height)));
    if (bits_per_sample == 8) load_raw = &Decoder::eight_bit_load_raw;
    if (bits_per_sample == 10) load_raw = &Decoder::nokia_load_raw;
    const uint32_t row_bytes = uint32_t(width) * bits_per_sample / 8;
    // A file that names no row size has no rows above the image.
    top_margin = row_bytes ? uint16_t(data_size / row_bytes - height) : 0;
    raw_height = uint16_t(top_margin + height);
    masked_areas[0][3] = 1;
    cfa_pattern = 0x61616161;
  } else if (at(0, "ARRI", 4)) {
    byte_order = 0x4949;
    input.seek(20, SEEK_SET);
    width = uint16_t(read_u32());
    height = uint16_t(read_u32());
    set_text(make, "ARRI");
    input.seek(668, SEEK_SET);
    read_text_field(input, model, 64);
    loader_flags = 88;
    data_offset = 4096;
    load_raw = &Decoder::bit_packed_load_raw;
    cfa_pattern = 0x61616161;
  } else if (at(0, "XPDS", 4)) {
    byte_order = 0x4949;
    input.seek(2048, SEEK_SET);
    read_text_field(input, make, 41);
    raw_height = read_u16();
    raw_width = read_u16();
    // This skip is relative, so it depends on the make field having consumed exactly 41 bytes and
    // the two sizes 4 more.
    input.seek(56, SEEK_CUR);
    read_text_field(input, model, 30);
    load_raw = &Decoder::canon_rmf_packed_load_raw;
    data_offset = 0x10000;
    build_gamma_curve(0, 12.25, 1, 1023);
  } else if (at(4, "RED1", 4)) {
    set_text(make, "Red");
    set_text(model, "One");
    parse_red_cine();
    load_raw = &Decoder::red_cine_load_raw;
    build_gamma_curve(1 / 2.4, 12.92, 1, 4095);
    cfa_pattern = 0x49494949;
  } else if (at(0, "DSC-Image", 9)) {
    parse_rollei_header();
  } else if (at(0, "PWAD", 4)) {
    parse_sinar_ia_header();
  } else if (std::memcmp(head, kMinoltaHead, 4) == 0) {
    parse_minolta_mrw(0);
  } else if (at(0, "FOVb", 4)) {
    parse_layered_sensor_sections();
  } else if (at(0, "CI", 2)) {
    parse_cine_header();
  }
}

// A chain of fallbacks, each tried only while make is still empty: the size table, the SMaL
// header, then JPEG markers with a special case for OmniVision. If all fail, the file counts as
// not raw.
void Decoder::identify_by_file_size() {
  if (make[0] == 0) {
    for (size_t i = 0; i < kFileSizeTableRows; ++i) {
      const FileSizeRow& row = kFileSizeTable[i];
      // The loop does not stop at a match, so of two rows with the same size the later one
      // overwrites the earlier.
      if (int64_t(row.file_size) != file_length) continue;
      set_text(make, row.make);
      set_text(model, row.model);
      orientation = row.flags >> 2;
      zero_means_defect = row.flags & 2;
      if (row.flags & 1) parse_external_jpeg();
      raw_width = row.raw_width;
      raw_height = row.raw_height;
      left_margin = row.left_margin;
      top_margin = row.top_margin;
      width = uint16_t(raw_width - row.right_margin - row.left_margin);
      height = uint16_t(raw_height - row.bottom_margin - row.top_margin);
      cfa_pattern = row.filter_byte * 0x01010101u;
      // Each pattern entry takes two bits, and the mask keeps a bit only where both are set,
      // meaning colour 3 occurs. 0x94 holds 0, 1, 1, 2 and gives 3 channels; 0x1B holds 3, 2, 1, 0
      // and gives 4.
      channel_count = (cfa_pattern & (cfa_pattern >> 1) & 0x5555) ? 4 : 3;
      data_offset = row.data_offset;
      loader_flags = row.loader_flags;
      // Rounding down tolerates a short trailer after the samples. The 64-bit product cannot
      // overflow, but a table row must have non-zero raw sizes.
      const int64_t bits = int64_t(file_length - data_offset) * 8 / (int64_t(raw_width) * raw_height);
      bits_per_sample = uint32_t(bits);
      switch (bits) {
        case 6:
          load_raw = &Decoder::minolta_rd_tiles_load_raw;
          break;
        case 8:
          load_raw = &Decoder::eight_bit_load_raw;
          break;
        case 10:
        case 12:
          loader_flags |= 512;
          if (std::strcmp(make, "Canon") == 0) loader_flags |= 256;
          load_raw = &Decoder::bit_packed_load_raw;
          break;
        case 16:
          // For 16-bit files the row's loader_flags is a packed field: bit 0 picks the byte order
          // (0x4949 or 0x4D4D), bits 1 to 3 become the new loader_flags, and bits 4 to 7 lower the
          // depth further. 0x23 gives 0x4D4D, flags 1 and 16 - (2 + 1) = 13 bits.
          byte_order = uint16_t(0x4949 | (0x404 * (row.loader_flags & 1)));
          loader_flags = (row.loader_flags >> 1) & 7;
          bits_per_sample -= (row.loader_flags >> 4) + loader_flags;
          load_raw = &Decoder::unpacked_load_raw;
          break;
        default:
          break;
      }
      // Uses the depth as adjusted above: 12 bits with a white_shift of 4 give 4096 - 16 = 4080.
      // The guard avoids a shift by 32 or more, which is undefined.
      white_level = (bits_per_sample < 32 ? (1u << bits_per_sample) : 0u) - (1u << row.white_shift);
    }
  } else {
    // With the make known from the header, the file's size must no longer identify the camera.
    size_key = 0;
  }

  if (make[0] == 0) parse_smal_header(0, file_length);
  if (make[0] == 0) {
    parse_jpeg_markers(0);
    bool omnivision = false;
    // The model tested here can come from the JPEG markers just parsed. The length check keeps the
    // seek from going before the start of the file.
    if ((starts_with(model, "ov") || starts_with(model, "RP_OV")) && file_length >= 6404096) {
      input.seek(-6404096, SEEK_END);
      uint8_t block[32] = {};
      if (input.read(block, 1, sizeof block) > 0) {
        std::memcpy(file_header, block, sizeof block);
        if (std::memcmp(block, "BRCMn", 6) == 0) omnivision = true;
      }
    }
    if (omnivision) {
      set_text(make, "OmniVision");
      // The stream stands 32 bytes into the block after the read, so subtracting 32 makes the
      // offset 0x8000 from the block's start.
      data_offset = int32_t(input.tell() + 0x8000 - 32);
      cfa_pattern = 0x16161616;
      // The old raw_width is the image width and must be saved before the stored row width
      // replaces it.
      width = raw_width;
      raw_width = 2611;
      load_raw = &Decoder::nokia_load_raw;
    } else {
      raw_image_count = 0;
    }
  }
}

void Decoder::normalise_make_and_model() {
  // Texts from files end inside their fields before anything searches them.
  make[sizeof make - 1] = model[sizeof model - 1] = 0;
  firmware_text[sizeof firmware_text - 1] = owner_text[sizeof owner_text - 1] = 0;
  description[sizeof description - 1] = 0;

  for (const char* name : kMakerNames) {
    // The whole field is replaced, not just the matching part: "NIKON CORPORATION" becomes
    // "Nikon". The exact comparisons below depend on this.
    if (find_text_nocase(make, name)) set_text(make, name);
  }

  if (std::strcmp(make, "Kodak") == 0 || std::strcmp(make, "Leica") == 0) {
    char* cut = const_cast<char*>(find_text_nocase(model, " DIGITAL CAMERA"));
    if (!cut) cut = std::strstr(model, "FILE VERSION");
    if (cut) *cut = 0;
  }
  // Must precede the removal of the maker's name below, so that "PENTAX K-5" ends as make "Pentax"
  // and model "K-5".
  if (starts_with_nocase(model, "PENTAX")) set_text(make, "Pentax");
  for (char* text : {make, model}) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
  }
  const size_t make_length = std::strlen(make);
  // The space is required so that a model word merely beginning with the maker's name stays whole.
  // Trailing blanks are already gone from make, otherwise they would spoil the match. memmove is
  // needed because source and target overlap, and the extra byte carries the terminator.
  if (strncasecmp(model, make, make_length) == 0 && model[make_length] == ' ') {
    std::memmove(model, model + make_length + 1, std::strlen(model + make_length + 1) + 1);
  }
  if (starts_with(model, "FinePix ")) std::memmove(model, model + 8, std::strlen(model + 8) + 1);
  if (starts_with(model, "Digital Camera ")) std::memmove(model, model + 15, std::strlen(model + 15) + 1);

  description[sizeof description - 1] = 0;
  owner_text[sizeof owner_text - 1] = 0;
  make[sizeof make - 1] = 0;
  model[sizeof model - 1] = 0;
  firmware_text[sizeof firmware_text - 1] = 0;
}

// 0xFFFFFFFF means not yet set. A value from an earlier stage is kept, then the TIFF one is tried,
// and 0 is the last resort.
void Decoder::finish_orientation() {
  if (orientation == 0xFFFFFFFF) orientation = tiff_orientation;
  if (orientation == 0xFFFFFFFF) orientation = 0;
}

}  // namespace halvex
