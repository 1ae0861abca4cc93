// Walkers of JPEG, RIFF, QuickTime and CR3 containers: each follows the
// chunk chain of its format and hands the metadata blocks it meets to the
// TIFF, EXIF and CIFF readers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "decoder/decoder.h"
#include "decoder/metadata/capture_time.h"
#include "decoder/metadata/container_walk.h"

namespace halvex {

namespace {

// Both bytes of each mark are equal, so a mark reads the same in either byte order. That lets the
// walkers read it with read_u16 before the block's order is known.
constexpr uint16_t kLittleEndian = 0x4949;
constexpr uint16_t kBigEndian = 0x4D4D;

bool is_type(const char type[5], const char* name) { return std::memcmp(type, name, 4) == 0; }

}  // namespace

// Follows the segments from the start-of-image marker to the start of scan (0xDA), where
// compressed data begins, and tries each payload as a CIFF heap and as a TIFF block. It ends early
// at a byte other than 0xFF where a marker should start.
void Decoder::parse_jpeg_markers(int32_t offset) {
  ContainerWalkGuard guard(*this);
  input.seek(offset, SEEK_SET);
  if (input.getc() != 0xFF || input.getc() != 0xD8) return;
  for (;;) {
    if (input.getc() != 0xFF) return;
    const int marker = input.getc();
    if (marker < 0 || marker == 0xDA) return;
    if (!guard.take_record()) return;
    // Segment lengths are big-endian, but the payload of the previous segment may have switched
    // the order, so it is set for each segment.
    byte_order = kBigEndian;
    const uint32_t length = read_u16();
    // A length below its own two bytes would lead the walk backwards.
    if (length < 2) return;
    const int64_t len = int64_t(length) - 2;
    const int64_t data = input.tell();
    // Frame headers hold one precision byte, then the height before the width.
    if (marker == 0xC0 || marker == 0xC3 || marker == 0xC9) {
      input.getc();
      raw_height = read_u16();
      raw_width = read_u16();
    }
    byte_order = read_u16();
    // This is the heap's offset within the segment, and the heap runs to the segment's end: with
    // 1000 bytes of payload and an offset of 26, it is 974 bytes long.
    const uint32_t heap = read_u32();
    // A heap must lie inside its segment.
    if (read_u32() == 0x48454150 && heap <= len) parse_ciff_heap(container_offset(data + heap), int32_t(len - heap), 0);
    // Six bytes are skipped for the Exif identifier that stands before the TIFF header.
    if (parse_tiff_file(container_offset(data + 6))) select_tiff_image();
    input.seek(data + len, SEEK_SET);
  }
}

// Reads one chunk at the current position; RIFF and LIST chunks call it again for each child. All
// levels share the guard's budget.
void Decoder::parse_riff_chunks() {
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  ContainerWalkGuard guard(*this);
  if (!guard.depth_allowed() || !guard.take_record()) return;
  byte_order = kLittleEndian;
  char tag[5] = {};
  input.read(tag, 1, 4);
  const uint32_t size = read_u32();
  const int64_t end = guard.clamp_end(input.tell() + int64_t(size));
  if (is_type(tag, "RIFF") || is_type(tag, "LIST")) {
    read_u32();
    // Eight bytes, a tag and a size, must remain for another child.
    while (input.tell() + 7 < end && !input.at_end()) {
      const int64_t before = input.tell();
      parse_riff_chunks();
      // A child that was refused reads nothing: nothing more can be walked.
      if (input.tell() <= before) break;
    }
  } else if (is_type(tag, "nctg")) {
    // Records of a two-byte number, a two-byte size and their data; those not wanted are skipped
    // by size.
    while (input.tell() + 7 < end) {
      if (!guard.take_record()) return;
      const uint32_t record = read_u16();
      const uint32_t record_size = read_u16();
      if ((record == 19 || record == 20) && record_size == 20) {
        read_exif_timestamp(0);
      } else {
        input.seek(record_size, SEEK_CUR);
      }
    }
  } else if (is_type(tag, "IDIT") && size < 64) {
    char text[65] = {};
    input.read(text, 1, 64);
    // The read may take in bytes behind the chunk, so the text is cut at its size; the limit of 64
    // keeps this index inside the buffer.
    text[size] = 0;
    char month[64] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    // The weekday is skipped and not counted, which leaves six fields, as in "Sat Jan 05 10:20:30
    // 2008". Text of another form leaves capture_time alone.
    if (std::sscanf(text, "%*s %63s %d %d:%d:%d %d", month, &day, &hour, &minute, &second, &year) == 6) {
      int m = 0;
      while (m < 12 && strcasecmp(kMonths[m], month) != 0) ++m;
      // An unknown month (12) carries into January of the next year.
      const int64_t value = capture_seconds(year, m, day, hour, minute, second);
      if (value > 0) capture_time = value;
    }
  } else {
    // Odd sizes are not padded; a size past the data ends the walk there.
    input.seek(std::min(input.tell() + int64_t(size), guard.data_end()), SEEK_SET);
  }
}

// Walks sibling atoms from the current position up to the absolute offset end, going down into the
// containers named below.
void Decoder::parse_quicktime_atoms(int32_t end) {
  ContainerWalkGuard guard(*this);
  if (!guard.depth_allowed()) return;
  byte_order = kBigEndian;
  const int64_t stop = guard.clamp_end(end);
  while (input.tell() + 7 < stop) {
    if (!guard.take_record()) return;
    const int64_t start = input.tell();
    const uint32_t size = read_u32();
    // A size must cover its own eight-byte header, or the walk would not advance past it. The
    // special sizes 0 (to the end) and 1 (64-bit size) therefore end this level too.
    if (size < 8) return;
    char type[5] = {};
    input.read(type, 1, 4);
    const int64_t next = start + int64_t(size);
    if (is_type(type, "moov") || is_type(type, "udta") || is_type(type, "CNTH")) {
      parse_quicktime_atoms(container_offset(next));
    } else if (is_type(type, "CNDA")) {
      parse_jpeg_markers(container_offset(input.tell()));
    }
    input.seek(next, SEEK_SET);
  }
}

// Walks boxes like parse_quicktime_atoms, but gathers a track's values in cr3_ fields of the
// decoder. They lie at different nesting levels, so the fields carry them from one recursive call
// to another.
void Decoder::parse_cr3_boxes(int32_t end) {
  ContainerWalkGuard guard(*this);
  if (!guard.depth_allowed()) return;
  byte_order = kBigEndian;
  const int64_t stop = guard.clamp_end(end);
  while (input.tell() + 7 < stop) {
    if (!guard.take_record()) return;
    const int64_t box = input.tell();
    const uint32_t size = read_u32();
    if (size < 8) return;
    char type[5] = {};
    input.read(type, 1, 4);
    const int64_t next = box + int64_t(size);
    const int32_t child_end = container_offset(next);
    if (is_type(type, "moov") || is_type(type, "trak") || is_type(type, "mdia") || is_type(type, "minf") ||
        is_type(type, "stbl")) {
      parse_cr3_boxes(child_end);
    } else if (is_type(type, "uuid")) {
      const uint32_t id = read_u32();
      if (id == 0x85C0B687) {
        // The children start behind the eight-byte box header and the 16-byte identifier, of which
        // only the first four bytes are compared.
        input.seek(box + 24, SEEK_SET);
        parse_cr3_boxes(child_end);
      } else if (id == 0xEAF42B5E) {
        // Here eight more bytes stand between the identifier and the children.
        input.seek(box + 32, SEEK_SET);
        parse_cr3_boxes(child_end);
      }
    } else if (is_type(type, "CMT1") || is_type(type, "CMT2")) {
      byte_order = read_u16();
      // The payload is a TIFF block: its eight-byte header follows the box header, and the
      // directory is read right behind it, at box + 16. Offsets inside count from the TIFF header,
      // hence the base of box + 8.
      input.seek(box + 16, SEEK_SET);
      if (type[3] == '1') {
        parse_tiff_directory(container_offset(box + 8));
      } else {
        parse_exif_directory(container_offset(box + 8));
      }
      // The block may have set little-endian order; the box sizes that follow are big-endian.
      byte_order = kBigEndian;
    } else if (is_type(type, "tkhd")) {
      input.seek(box + 20, SEEK_SET);
      cr3_track_id = read_u32();
      input.seek(box + 84, SEEK_SET);
      // Track sizes are 16.16 fixed-point numbers, and the shift keeps the whole pixels.
      cr3_track_width = uint16_t(read_u32() >> 16);
      cr3_track_height = uint16_t(read_u32() >> 16);
    } else if (is_type(type, "stsz")) {
      input.seek(box + 12, SEEK_SET);
      cr3_sample_size = read_u32();
    } else if (is_type(type, "co64")) {
      // Offsets here are 64 bits wide and begin at box + 16; this reads the lower half of the
      // first one.
      input.seek(box + 20, SEEK_SET);
      const uint32_t chunk_offset = read_u32();
      // Relies on the track's tkhd and stsz boxes having been met before its co64. Track 1
      // supplies the thumbnail and track 3 the raw image; other tracks are passed over.
      if (cr3_track_id == 1) {
        thumb_width = cr3_track_width;
        thumb_height = cr3_track_height;
        thumb_length = cr3_sample_size;
        thumb_offset = int32_t(chunk_offset);
      } else if (cr3_track_id == 3) {
        raw_width = cr3_track_width;
        raw_height = cr3_track_height;
        data_offset = int32_t(chunk_offset);
        load_raw = &Decoder::canon_cr3_load_raw;
      }
    }
    input.seek(next, SEEK_SET);
  }
}

}  // namespace halvex
