// The TIFF structure: header, directory chain, sub-directories and the tags
// of the makers that store their data in TIFF directories.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/metadata/tiff_tags.h"
#include "decoder/metadata/tiff_walk.h"
#include "platform/text.h"

namespace halvex {

namespace {

// Walks a TIFF's chain of directories and stores what the tags say, partly in the decoder's own
// fields and partly in one record per directory. parse_tiff_file follows the next-directory
// offsets, parse_tiff_directory claims a record and steps through the entries, and apply_tiff_tag
// acts on each value and may go down into nested directories, JPEGs or a decrypted block. Facts
// that are complete only at a directory's end wait in TiffDirectoryWork. The input position,
// byte_order and tiff_directory_count are shared by the whole walk, so nested parses put back what
// their caller still needs.
constexpr char kOrientationCodes[] = "50132467";

// A line read into a fixed text field; the field always ends inside itself.
void read_text_line(Decoder& d, char* field, int size) {
  if (!d.input.gets(field, size)) return;
  field[size - 1] = 0;
}

// A plain read of a whole fixed text field, ended inside the field.
void read_text_block(Decoder& d, char* field, size_t size) {
  // Clearing first means that a read cut short by the end of the input leaves zeros after its
  // bytes, not old text.
  std::memset(field, 0, size);
  d.input.read(field, 1, size);
  field[size - 1] = 0;
}

using platform::starts_with;

// Up to three numbers read as "%f %f %f" would; stops at the first that does
// not convert.
void scan_floats(const char* text, float* out, int n) {
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    if (end == p) return;
    // Entries from the first failure on keep their earlier values: "1.5 x" sets out[0] alone.
    out[i] = v;
    p = end;
  }
}

// Puts the instance's input back (and closes the scratch input) however the
// parse of a private directory ends. What the walk remembers of one input
// says nothing about the other (and a later scratch input may reuse this
// one's address).
class ScratchInput {
 public:
  ScratchInput(Decoder& d, RawFileStream* stream, FILE* file)
      : d_(d), saved_(d.input), stream_(stream), file_(file), walked_headers_(d.tiff_walked_header_count) {
    d_.input = stream ? DecoderInput(stream) : DecoderInput(file);
    d_.canon_color_scan_count = 0;
  }
  ~ScratchInput() {
    // The saved input goes back before the scratch one is closed, so the decoder never refers to a
    // closed source. Cutting the header count back drops the headers noted while the scratch input
    // was in place.
    d_.input = saved_;
    d_.canon_color_scan_count = 0;
    d_.tiff_walked_header_count = walked_headers_;
    if (stream_) raw_stream_close(stream_);
    if (file_) std::fclose(file_);
  }
  ScratchInput(const ScratchInput&) = delete;
  ScratchInput& operator=(const ScratchInput&) = delete;

 private:
  Decoder& d_;
  DecoderInput saved_;
  RawFileStream* stream_;
  FILE* file_;
  uint32_t walked_headers_;
};

}  // namespace

int64_t Decoder::input_bytes_left() {
  const int64_t position = input.tell();
  input.seek(0, SEEK_END);
  const int64_t size = input.tell();
  input.seek(position, SEEK_SET);
  // A failed tell is negative and a seek may have gone past the end. Both count as nothing left,
  // so the result is never negative and callers can cast it to unsigned.
  if (position < 0 || position >= size) return 0;
  return size - position;
}

// Asking is also marking: a position not seen before is recorded, and the next call with it
// returns true. The input's address is part of the key, because the same offset in a scratch copy
// is a different place.
bool Decoder::walked_tiff_header(int64_t position) {
  const void* source = input.stream() ? static_cast<const void*>(input.stream()) : input.file();
  for (uint32_t i = 0; i < tiff_walked_header_count; ++i)
    if (tiff_walked_headers[i].input == source && tiff_walked_headers[i].position == position) return true;
  // Past the list's room the walk's limits alone bound the walk.
  if (tiff_walked_header_count < std::size(tiff_walked_headers))
    tiff_walked_headers[tiff_walked_header_count++] = {source, position};
  return false;
}

int32_t Decoder::parse_tiff_file(int32_t base) {
  // One budget for the whole chain and everything it leads to.
  TiffWalkGuard guard(*this);
  walked_tiff_header(base);
  input.seek(base, SEEK_SET);
  // Both marks, "II" and "MM", are two equal bytes, so they read the same whatever byte_order held
  // before.
  byte_order = read_u16();
  if (byte_order != 0x4949 && byte_order != 0x4D4D) return 0;
  read_u16();
  for (;;) {
    const uint32_t offset = read_u32();
    if (offset == 0) break;
    // The sum is made in unsigned arithmetic because base can stand for a negative number, as
    // parse_private_directory passes it; the wrap then gives the right position.
    input.seek(int32_t(offset + uint32_t(base)), SEEK_SET);
    // On return the input stands at the next-directory pointer, which the loop reads next. A
    // pointer leading back to an earlier directory cannot loop forever, since each directory read
    // uses up one of the ten records.
    if (parse_tiff_directory(base)) break;
  }
  return 1;
}

void Decoder::read_tiff_entry_header(int32_t base, uint32_t& tag, uint32_t& type, uint32_t& count,
                                     int32_t& next_entry) {
  // As read_tiff_entry_fields and a seek to the value, but the value field
  // is read only when it holds the value's offset: an inline value is where
  // the input then is, and no seek back to it is needed (on a C stream a
  // seek drops the buffer and reads it again).
  const int64_t at = input.tell();
  uint8_t b[12];
  std::memset(b, 0xFF, sizeof b);
  const size_t n = input.read(b, 1, 8);
  tag = u16_from_bytes(b);
  type = u16_from_bytes(b + 2);
  count = u32_from_bytes(b + 4);
  const int64_t value_at = at + int64_t(n);
  // Counted from where the header ended: an entry at 10 has its value field at 18 and the next
  // entry at 22.
  next_entry = int32_t(value_at + 4);
  const uint32_t size = uint32_t(tiff_type_size(type));
  if (count * size > 4) {
    // Cut off before the value field: it reads as all ones.
    if (n == 8) input.read(b + 8, 1, 4);
    // Values of more than four bytes lie elsewhere, at an offset counted from base. Two 16-bit
    // values fit in the entry and are read in place; three take 6 bytes and are reached through
    // this seek.
    input.seek(int32_t(u32_from_bytes(b + 8) + uint32_t(base)), SEEK_SET);
  }
}

int64_t Decoder::read_tiff_entry_fields(int32_t base, uint32_t& tag, uint32_t& type, uint32_t& count,
                                        int32_t& next_entry) {
  // The entry's twelve bytes in one read; bytes past the end of the input
  // read as 0xFF, as they would value by value.
  const int64_t at = input.tell();
  uint8_t b[12];
  std::memset(b, 0xFF, sizeof b);
  const size_t n = input.read(b, 1, sizeof b);
  tag = u16_from_bytes(b);
  type = u16_from_bytes(b + 2);
  count = u32_from_bytes(b + 4);
  // Where reading tag, type and count alone would have left the input.
  const int64_t value_at = at + int64_t(std::min<size_t>(n, 8));
  next_entry = int32_t(value_at + 4);
  const uint32_t size = uint32_t(tiff_type_size(type));
  if (count * size > 4) return int32_t(u32_from_bytes(b + 8) + uint32_t(base));
  if (n > 8) return value_at;
  // Nothing of the value field was read, so the input already stands where the value would begin
  // and the caller has no seek to make.
  return kValueHere;
}

// Returns 1 when the caller should stop following directories (no record left, the guard refuses,
// or the entry count is implausible) and 0 when this one was read. Expects the input at the entry
// count.
int32_t Decoder::parse_tiff_directory(int32_t base) {
  if (tiff_directory_count >= 10) return 1;
  TiffWalkGuard guard(*this);
  if (!guard.enter_directory()) return 1;
  // Claimed before any entry is read, so sub-directories met on the way take later records. The
  // index is passed on by reference because one tag moves to the next record.
  uint32_t record = tiff_directory_count++;
  TiffDirectoryWork work;
  const uint32_t entries = read_u16();
  if (entries > 512) return 1;
  const int64_t end = input_length(input);
  for (uint32_t i = 0; i < entries; ++i) {
    // This ends the entry loop but not the directory: the steps after the loop still run with what
    // was gathered.
    if (!guard.take_entry_before(end)) break;
    uint32_t tag, type, count;
    int32_t next_entry;
    read_tiff_entry_header(base, tag, type, count, next_entry);
    apply_tiff_tag(base, tag, type, count, record, work);
    // A tag may leave the input anywhere, so the next entry is found by its own position. After
    // the last entry this puts the input on the next-directory pointer.
    input.seek(next_entry, SEEK_SET);
  }
  // Offset, length and key come from three separate tags, so the block can be opened only after
  // the entries have been read.
  if (work.private_block_length) parse_private_directory(work);
  finish_directory_color(work);
  return 0;
}

// Expects the input at the entry's value. What describes one image goes into the directory's
// record, among which select_tiff_image later chooses; what goes straight into the decoder's
// fields can be overwritten by a later directory.
void Decoder::apply_tiff_tag(int32_t base, uint32_t tag, uint32_t type, uint32_t count, uint32_t& record,
                             TiffDirectoryWork& work) {
  TiffDirectoryRecord& r = tiff_directories[record];
  const int t = int(type);
  switch (tag) {
    case tiff_tag::kMakerRawWidth:
    case tiff_tag::kImageWidth:
    case tiff_tag::kMakerFrameWidth:
      r.width = int32_t(read_u16_or_u32(t));
      break;
    case tiff_tag::kMakerRawHeight:
    case tiff_tag::kImageLength:
    case tiff_tag::kMakerFrameHeight:
      r.height = int32_t(read_u16_or_u32(t));
      break;
    case tiff_tag::kMakerImageWidth:
      width = read_u16();
      break;
    case tiff_tag::kMakerImageHeight:
      height = read_u16();
      break;
    case tiff_tag::kMakerWidthAddition:
      width = uint16_t(width + read_u16());
      break;
    case tiff_tag::kMakerFilterCode: {
      const uint16_t v = read_u16();
      if (v) cfa_pattern = v;
      break;
    }
    case tiff_tag::kMakerProcessingSoftware:
    case tiff_tag::kSoftware: {
      char software[64] = {};
      read_text_line(*this, software, sizeof software);
      // Files written by these programs are not camera raws, so the raw count is cleared. The last
      // name must match in full, the others only at the start of the text.
      if (starts_with(software, "Adobe") || starts_with(software, "nobra") || starts_with(software, "UFRaw") ||
          starts_with(software, "Bibble") || starts_with(software, "Nikon Scan") ||
          std::strcmp(software, "Digital Photo Professional") == 0)
        raw_image_count = 0;
      break;
    }
    case tiff_tag::kMakerRedBalance:
    case tiff_tag::kMakerBlueBalance:
      // The values are fixed point with eight fraction bits: 384 becomes 1.5. Doubling the tag
      // distance puts red at index 0 and blue at 2, which relies on the two tag numbers being
      // consecutive.
      if (type == 3 && count == 1) camera_multipliers[(tag - tiff_tag::kMakerRedBalance) * 2] = read_u16() / 256.0f;
      break;
    case tiff_tag::kMakerIso:
      if (type == 3) iso_speed = read_u16();
      break;
    case tiff_tag::kMakerBlackLevelRed:
    case tiff_tag::kMakerBlackLevelGreen:
    case tiff_tag::kMakerBlackLevelBlue:
      channel_black[tag - tiff_tag::kMakerBlackLevelRed] = read_u16();
      // The second green follows the first. Copying after each of the three tags makes their order
      // irrelevant.
      channel_black[3] = channel_black[1];
      break;
    case tiff_tag::kMakerWhiteBalanceRed:
    case tiff_tag::kMakerWhiteBalanceGreen:
    case tiff_tag::kMakerWhiteBalanceBlue:
      camera_multipliers[tag - tiff_tag::kMakerWhiteBalanceRed] = read_u16();
      break;
    case tiff_tag::kMakerWhiteBalanceBlock:
      if (count >= 50 && camera_multipliers[0] == 0) {
        input.seek(12, SEEK_CUR);
        for (int c = 0; c < 3; ++c) camera_multipliers[c] = read_u16();
      }
      break;
    case tiff_tag::kMakerEmbeddedJpeg:
      if (type == 7 && input.getc() == 0xFF && input.getc() == 0xD8) {
        // Both marker bytes have been read by now, so the preview starts two bytes back.
        thumb_offset = int32_t(input.tell() - 2);
        thumb_length = count;
      }
      break;
    case tiff_tag::kBitsPerSample:
    case tiff_tag::kMakerFrameBits: {
      // The tag holds one depth per sample, so its count gives the samples: three values mean
      // three. Only the first depth is read, and one above 32 is replaced by 8.
      r.samples = int32_t(count & 7);
      uint32_t v = read_u16_or_u32(t);
      if (v > 32) v = 8;
      r.sample_bits = int32_t(v);
      if (v > bits_per_sample) bits_per_sample = v;
      break;
    }
    case tiff_tag::kCompression:
      r.compression = read_u16_or_u32(t);
      break;
    case tiff_tag::kPhotometricInterpretation:
      r.photometric = read_u16();
      break;
    case tiff_tag::kImageDescription:
      read_text_block(*this, description, sizeof description);
      break;
    case tiff_tag::kMake:
      read_text_line(*this, make, sizeof make);
      break;
    case tiff_tag::kModel:
      read_text_line(*this, model, sizeof model);
      break;
    case tiff_tag::kMinSampleValue:
      // A 32-bit value here is used as the offset of the raw data, so the case picks a loader and
      // falls through to the offset code. Other types are ignored.
      if (type != 4) break;
      loader_flags = 0x2008;
      load_raw = &Decoder::panasonic_block_load_raw;
      [[fallthrough]];
    case tiff_tag::kStripOffsets:
    case tiff_tag::kJpegInterchangeFormat:
    case tiff_tag::kMakerFrameDataOffset:
      if (tag == tiff_tag::kStripOffsets) {
        r.strip_count = count;
        // Noted before the read below moves the input. use_strip_list hands this position to
        // loaders that read a list of offsets, so it is kept only when the entries are 32 bits
        // wide and need no base added; 0 means no usable list.
        r.strip_list_start = (type == 4 || type == 13) && base == 0 ? int32_t(input.tell()) : 0;
      }
      r.data_start = int32_t(read_u32() + uint32_t(base));
      tiff_jpeg_probe(record);
      break;
    case tiff_tag::kOrientation:
      // The low three bits pick a digit: 1 gives code 0, 6 gives 6, and 8 wraps to index 0 and
      // gives 5. No value can index past the table.
      r.orientation_code = uint32_t(kOrientationCodes[read_u16() & 7] - '0');
      break;
    case tiff_tag::kSamplesPerPixel:
      r.samples = int32_t(read_u16_or_u32(t) & 7);
      break;
    case tiff_tag::kPlanarConfiguration:
      r.planar_configuration = read_u16();
      break;
    case tiff_tag::kSampleFormat:
      r.sample_format = read_u16();
      break;
    case tiff_tag::kRowsPerStrip:
      r.rows_per_strip = read_u16_or_u32(t);
      break;
    case tiff_tag::kStripByteCounts:
    case tiff_tag::kJpegInterchangeFormatLength:
    case tiff_tag::kMakerFrameDataLength: {
      const uint32_t v = read_u32();
      r.data_length = v;
      // The first of 16-bit counts is the half that comes first.
      if (tag == tiff_tag::kStripByteCounts)
        r.first_piece_bytes = type != 3 ? v : byte_order == 0x4949 ? v & 0xFFFF : v >> 16;
      break;
    }
    case tiff_tag::kTileByteCounts:
      r.first_piece_bytes = read_u16_or_u32(t);
      break;
    case tiff_tag::kGrayResponseCurve:
      read_linearization_table(count);
      break;
    case tiff_tag::kDateTime:
      read_exif_timestamp(0);
      break;
    case tiff_tag::kArtist:
      read_text_block(*this, owner_text, sizeof owner_text);
      break;
    case tiff_tag::kTileWidth:
      r.tile_cols = read_u16_or_u32(t);
      break;
    case tiff_tag::kTileLength:
      r.tile_rows = read_u16_or_u32(t);
      break;
    case tiff_tag::kTileOffsets:
      r.tile_count = count;
      r.single_tile_offset_at = count == 1 ? int32_t(input.tell()) : 0;
      // With several tiles this is the position of the offset list; with one it is the tile's own
      // offset.
      r.data_start = count > 1 ? int32_t(input.tell()) : int32_t(read_u32());
      if (count == 1) {
        // A lone tile is treated as an untiled image unless use_single_tile brings its size back.
        // The sizes must be known here, which holds because TIFF sorts entries by tag and they
        // precede the offsets.
        r.single_tile_cols = r.tile_cols;
        r.single_tile_rows = r.tile_rows;
        r.tile_cols = r.tile_rows = 0;
      }
      if (count == 4) {
        raw_image_count = 5;
        load_raw = &Decoder::sinar_4shot_load_raw;
      }
      break;
    case tiff_tag::kSubIfds:
      if (std::strcmp(model, "DSLR-A100") == 0 && r.width == 3872) {
        // The rest of this directory describes the raw image in a record of
        // its own; with no record left the entry is dropped.
        if (record + 1 >= 10) break;
        load_raw = &Decoder::sony_arw1_load_raw;
        data_offset = int32_t(read_u32() + uint32_t(base));
        ++record;
        break;
      }
      for (uint32_t i = 0; i < count; ++i) {
        // The nested parse moves the input, so the place in the offset list is kept and the next
        // offset is read four bytes on.
        const int64_t p = input.tell();
        input.seek(int32_t(read_u32() + uint32_t(base)), SEEK_SET);
        if (parse_tiff_directory(base)) break;
        input.seek(p + 4, SEEK_SET);
      }
      break;
    case tiff_tag::kMakerSarnoff:
      std::snprintf(make, sizeof make, "%s", "Sarnoff");
      white_level = 0xFFF;
      break;
    case tiff_tag::kMakerToneCurve: {
      int points[6] = {0, 0, 0, 0, 0, 4095};
      // The mask keeps the knees within 0 to 4095, so no curve index goes beyond that.
      for (int i = 1; i <= 4; ++i) points[i] = (read_u16() >> 2) & 0xFFF;
      // The slope doubles at each knee, from 1 up to 16. With knees at 1000 and 2000 and a curve
      // starting at 0, entry 1000 is 1000 and entry 2000 is 1000 + 2 * 1000 = 3000. Each entry
      // builds on the one before, so tone_curve[0] must already hold its start value.
      for (int s = 0; s < 5; ++s)
        for (int j = points[s] + 1; j <= points[s + 1]; ++j) tone_curve[j] = uint16_t(tone_curve[j - 1] + (1 << s));
      break;
    }
    case tiff_tag::kMakerPrivateDirectoryOffset:
      work.private_block_offset = read_u32();
      break;
    case tiff_tag::kMakerPrivateDirectoryLength:
      work.private_block_length = read_u32();
      break;
    case tiff_tag::kMakerPrivateDirectoryKey:
      work.private_block_key = read_u32();
      break;
    case tiff_tag::kMakerMinoltaBlock:
      parse_minolta_mrw(int32_t(input.tell()));
      raw_width = 0;
      break;
    case tiff_tag::kMakerWhiteBalanceGrbg:
      for (int c : {1, 0, 2, 3}) camera_multipliers[c] = read_u16();
      break;
    case tiff_tag::kMakerWhiteBalanceSwapped:
      for (float& m : camera_multipliers) m = read_u16();
      // Two equal greens of 1024 in the middle show the order red, green, green, blue: 2100 1024
      // 1024 1500 becomes 2100 1024 1500 1024. Otherwise green comes first and changes places with
      // red.
      if (camera_multipliers[1] == 1024 && camera_multipliers[2] == 1024)
        std::swap(camera_multipliers[2], camera_multipliers[3]);
      else std::swap(camera_multipliers[0], camera_multipliers[1]);
      break;
    case tiff_tag::kMakerSecondModelText:
      read_text_line(*this, firmware_text, sizeof firmware_text);
      break;
    case tiff_tag::kMakerKodakDirectory:
    case tiff_tag::kMakerKodakDirectoryAlso:
      input.seek(int32_t(read_u32() + uint32_t(base)), SEEK_SET);
      parse_kodak_directory(base);
      break;
    case tiff_tag::kExposureTime: {
      const float v = float(read_typed_real(t));
      exposure_time = v;
      r.exposure = v;
      break;
    }
    case tiff_tag::kFNumber:
      f_number = float(read_typed_real(t));
      break;
    case tiff_tag::kMakerLeaf:
      std::snprintf(make, sizeof make, "%s", "Leaf");
      break;
    case tiff_tag::kMakerLeafWhiteBalance:
      for (int c = 0; c < 4; ++c) {
        // A zero in the file would make the multiplier infinite.
        const uint16_t v = read_u16();
        // The index swaps neighbours, so file values 0, 1, 2, 3 go to 1, 0, 3, 2. A stored 2048
        // gives a multiplier of 2.
        if (v) camera_multipliers[c ^ 1] = 4096.0f / v;
      }
      break;
    case tiff_tag::kMakerLeafMatrixText: {
      char text[8] = {};
      input.read(text, 1, 7);
      if (std::strncmp(text, "MATRIX", 6) == 0) {
        raw_color_only = 0;
        channel_count = 4;
        for (int i = 0; i < 3; ++i)
          for (int c = 0; c < 4; ++c) input.scan("%f", &rgb_from_camera[i][c ^ 1]);
      }
      break;
    }
    case tiff_tag::kMakerLeafMetadata:
      parse_mos_metadata(int32_t(input.tell()));
      std::snprintf(make, sizeof make, "%s", "Leaf");
      break;
    case tiff_tag::kExifIfd:
      input.seek(int32_t(read_u32() + uint32_t(base)), SEEK_SET);
      parse_exif_directory(base);
      break;
    case tiff_tag::kInterColorProfile:
    case tiff_tag::kAsShotIccProfile:
      icc_profile_start = int32_t(input.tell());
      icc_profile_length = count;
      break;
    case tiff_tag::kCompressedBitsPerPixel:
      kodak_bits_code = read_u32();
      break;
    case tiff_tag::kFocalLength:
      focal_length = float(read_typed_real(t));
      break;
    case tiff_tag::kImageNumber:
      shot_sequence = read_u16_or_u32(t);
      break;
    case tiff_tag::kMakerColorMatrix:
      raw_color_only = 0;
      for (int i = 0; i < 3; ++i) {
        // Each row holds four values in the file, and the first is read only to step over it.
        read_typed_real(t);
        for (int c = 0; c < 3; ++c) rgb_from_camera[i][c] = float(read_typed_real(t));
      }
      break;
    case tiff_tag::kMakerSamsungStripOffset:
      strip_start = int32_t(read_u32());
      // Uses the compression already in the record, so that tag must come first. Any other code
      // leaves load_raw alone, and choose_tiff_loader can still decide.
      switch (r.compression) {
        case 32770:
          load_raw = &Decoder::samsung_v1_load_raw;
          break;
        case 32772:
          load_raw = &Decoder::samsung_v2_load_raw;
          break;
        case 32773:
          load_raw = &Decoder::samsung_v3_load_raw;
          break;
        default:
          break;
      }
      break;
    case tiff_tag::kMakerImaconHeader:
      read_imacon_header(work);
      break;
    case tiff_tag::kMakerImaconData:
      std::snprintf(make, sizeof make, "%s", "Imacon");
      data_offset = int32_t(input.tell());
      work.imacon_data_length = count;
      break;
    case tiff_tag::kMakerImaconHeaderAlso:
      // read_imacon_header compares the frame with this length, so the header is used only once
      // the data entry has been seen.
      if (!work.imacon_data_length) break;
      input.seek(38, SEEK_CUR);
      read_imacon_header(work);
      break;
    case tiff_tag::kMakerNeutralText:
    case tiff_tag::kMakerNeutralTextAlso:
      read_neutral_text(count);
      break;
    case tiff_tag::kMakerHasselblad:
      if (!make[0]) std::snprintf(make, sizeof make, "%s", "Hasselblad");
      break;
    case tiff_tag::kMakerEmbeddedTiff:
      parse_embedded_tiff();
      break;
    case tiff_tag::kDngPrivateData:
      if (dng_format_version == 0) {
        const int32_t p = int32_t(read_u32() + uint32_t(base));
        parse_minolta_mrw(p);
        // The same offset is tried as two structures, and the first parse may have moved the
        // input.
        input.seek(p, SEEK_SET);
        parse_tiff_directory(base);
      }
      break;
    case tiff_tag::kMakerSliceLayout:
      read_u16_array(canon_slices, 3);
      break;
    case tiff_tag::kMakerSubDirectory:
      input.seek(int32_t(read_u32() + uint32_t(base)), SEEK_SET);
      parse_tiff_directory(base);
      break;
    case tiff_tag::kMakerPackingFlag:
      raw_height = 0;
      loader_flags = read_u32() ? 24 : 80;
      break;
    case tiff_tag::kMakerBlackLevelBlock: {
      // The count is taken as a square pattern: 36 values give a side of 6. The side is capped at
      // 64.
      const uint32_t side = uint32_t(std::min(64.0, std::sqrt(double(count))));
      channel_black[4] = channel_black[5] = side;
      read_black_level_block(type);
      break;
    }
    case tiff_tag::kMakerWhiteBalanceGrb:
      for (int c : {1, 0, 2}) camera_multipliers[c] = float(read_u16_or_u32(t));
      break;
    case tiff_tag::kMakerRawHeader:
      if (count >= 13) {
        input.seek(16, SEEK_CUR);
        uint32_t offset = read_u32();
        input.seek(28, SEEK_CUR);
        // The data offset is the sum of the words at bytes 16 and 48 of the header. Thirteen
        // 32-bit values, 52 bytes, just reach the end of the second.
        offset += read_u32();
        data_offset = int32_t(offset);
        load_raw = &Decoder::bit_packed_load_raw;
      }
      break;
    case tiff_tag::kMakerSecondModelTextAlso:
      if (type == 2) read_text_line(*this, firmware_text, sizeof firmware_text);
      break;
    default:
      apply_dng_tag(tag, type, count, work);
      break;
  }
}

void Decoder::tiff_jpeg_probe(uint32_t record) {
  TiffDirectoryRecord& r = tiff_directories[record];
  // Runs only while the directory has given no bit depth, so sizes from the JPEG header fill a gap
  // and do not replace a depth already read.
  if (r.sample_bits != 0 || r.data_start <= 0) return;
  input.seek(r.data_start, SEEK_SET);
  LjpegDecoder jh;
  const int found = ljpeg_start(&jh, 1);
  ljpeg_free(&jh);
  if (!found) return;
  int64_t w = jh.frame_width;
  int64_t h = jh.frame_height;
  const bool even = jh.components % 2 == 0;
  if (jh.chroma_subsampling == 0 && even) w *= jh.components;
  // A very wide frame is taken as two rows stored side by side: 1000 columns of 2 components by
  // 200 rows gives 2000 x 200, which becomes 1000 x 400.
  if (even && w > 4 * h) {
    w /= 2;
    h *= 2;
  }
  r.width = int32_t(w);
  r.height = int32_t(h);
  r.sample_bits = jh.precision;
  r.samples = jh.components;
  r.compression = 6;
  const uint16_t saved_order = byte_order;
  // Twelve bytes cover a JPEG's start marker, the APP1 marker and length, and the "Exif" tag, so
  // an Exif TIFF header would begin here. Without a byte-order mark the parse returns at once, but
  // byte_order has changed by then, hence the restore.
  parse_tiff_file(int32_t(uint32_t(r.data_start) + 12));
  byte_order = saved_order;
}

void Decoder::read_imacon_header(const TiffDirectoryWork& work) {
  input.seek(40, SEEK_CUR);
  raw_width = uint16_t(read_u32());
  raw_height = uint16_t(read_u32());
  left_margin = uint16_t(read_u32() & 7);
  width = uint16_t(raw_width - (read_u32() & 7) - left_margin);
  top_margin = uint16_t(read_u32() & 7);
  height = uint16_t(raw_height - (read_u32() & 7) - top_margin);
  if (raw_width == 7262) {
    height = 5444;
    width = 7244;
    left_margin = 7;
  }
  input.seek(52, SEEK_CUR);
  for (int c = 0; c < 3; ++c) camera_multipliers[c] = float_from_bits(read_u32());
  input.seek(114, SEEK_CUR);
  orientation = uint32_t(read_u16() >> 7) * 90;
  // Six bytes a pixel means three 16-bit samples, so the data is full RGB: margins, rotation and
  // mosaic pattern are cleared. The loader choice below tests cfa_pattern and must come after
  // this.
  if (uint64_t(width) * height * 6 == work.imacon_data_length) {
    if (orientation % 180 == 90) std::swap(width, height);
    raw_width = width;
    raw_height = height;
    left_margin = top_margin = 0;
    orientation = 0;
    cfa_pattern = 0;
  }
  std::snprintf(model, sizeof model, "Ixpress %d-Mp", int(uint32_t(height) * width / 1000000));
  load_raw = &Decoder::imacon_rgb_load_raw;
  if (cfa_pattern) {
    if (left_margin & 1) cfa_pattern = 0x61616161;
    load_raw = &Decoder::unpacked_load_raw;
  }
  white_level = 0xFFFF;
}

void Decoder::read_neutral_text(uint32_t count) {
  const int64_t left = input_bytes_left();
  // The count comes from the file, so it is limited to the bytes really left before memory is
  // reserved for it.
  const uint64_t n = std::min<uint64_t>(count, uint64_t(left));
  if (n == 0 || !take_bulk_budget(*this, n)) return;
  std::string text(size_t(n), '\0');
  input.read(text.data(), 1, size_t(n));
  static const char kKey[] = "Neutral ";
  constexpr size_t kKeyLength = sizeof kKey - 1;
  size_t line = 0;
  while (line < text.size()) {
    // Only a line that starts with the key counts: "Neutral 128 96 140" sets the first three
    // multipliers, and a later such line replaces them.
    if (text.size() - line >= kKeyLength && text.compare(line, kKeyLength, kKey) == 0)
      scan_floats(text.c_str() + line + kKeyLength, camera_multipliers, 3);
    const size_t newline = text.find('\n', line);
    if (newline == std::string::npos) break;
    line = newline + 1;
  }
}

void Decoder::parse_embedded_tiff() {
  const uint16_t saved_order = byte_order;
  const uint32_t saved_count = tiff_directory_count;
  const int32_t p = int32_t(input.tell());
  byte_order = read_u16();
  read_u16();
  input.seek(int32_t(uint32_t(p) + read_u32()), SEEK_SET);
  // A TIFF that holds itself, or one that several entries name, would walk
  // the same directories over and over until the walk's limits end it: each
  // is walked once.
  if (!walked_tiff_header(p)) parse_tiff_directory(p);
  white_level = 0xFFFF;
  // The embedded file's records are given up, so select_tiff_image does not count them and later
  // directories reuse their places. Decoder fields set by its tags stay.
  tiff_directory_count = saved_count;
  byte_order = saved_order;
}

void Decoder::parse_private_directory(const TiffDirectoryWork& work) {
  // The directory walk goes on from the next-directory pointer afterwards,
  // so the position there is kept.
  struct KeepPosition {
    Decoder& d;
    int64_t position;
    ~KeepPosition() { d.input.seek(position, SEEK_SET); }
  } keep{*this, input.tell()};
  input.seek(work.private_block_offset, SEEK_SET);
  // The block can be no longer than what the file holds from its offset.
  const uint64_t length = std::min<uint64_t>(work.private_block_length, uint64_t(input_bytes_left()));
  if (length == 0 || !take_bulk_budget(*this, length)) return;
  std::vector<uint32_t> block(size_t((length + 3) / 4), 0);
  input.read(block.data(), 1, size_t(length));
  // Only whole words are decrypted. A 10-byte block is held in 3 words, of which 2 are decrypted,
  // and its last 2 bytes stay as read.
  keystream_decrypt(block.data(), int(length / 4), 1, work.private_block_key);

  RawFileStream* stream = nullptr;
  FILE* file = nullptr;
  if (is_thumbnail_instance()) {
    file = std::tmpfile();
    // Leaving here still restores the position through keep, and the block's tags are simply not
    // applied.
    if (!file) return;
    std::fwrite(block.data(), 1, size_t(length), file);
    std::fseek(file, 0, SEEK_SET);
  } else {
    // The decrypted block read in place, as far as a scratch stream would
    // hold it: no scratch buffer to allocate and fill for every copy.
    stream = raw_stream_open_memory(reinterpret_cast<const uint8_t*>(block.data()),
                                    int32_t(std::min<uint64_t>(length, uint64_t(kScratchCapacity))));
  }
  // Declared after keep and block, so it is destroyed first: the file's input is back before keep
  // seeks in it, and the memory stream is closed before its bytes are freed.
  ScratchInput scratch(*this, stream, file);
  // Offsets inside the block are file offsets: this base puts them at their
  // place in the copy.
  parse_tiff_directory(int32_t(0u - work.private_block_offset));
}

}  // namespace halvex
