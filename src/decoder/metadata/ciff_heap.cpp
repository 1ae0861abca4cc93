// Canon CIFF (CRW) metadata and the companion JPEG of headerless raw files.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "decoder/decoder.h"
#include "platform/regular_file.h"

namespace halvex {

namespace {

// The two words with which the camera scrambles its colour and white-sample
// records. Their values are not known to us: zero words leave the records as
// stored.
constexpr uint16_t kCiffKey[2] = {0, 0};

// More records than any camera writes; nested heaps that point back at
// themselves stop here instead of multiplying.
constexpr int32_t kCiffRecordBudget = 4096;
constexpr uint32_t kCiffMaxRecords = 127;
constexpr int32_t kCiffMaxDepth = 127;

// Colour-data offsets by white-balance index, and the remapping of the index
// by the newer colour record.
constexpr char kColorOffsetsPro1[] = "012346000000000000";
// The offset strings are used by character code, not by digit value, so ':' serves as the step
// after '9'. Each has 18 entries, which is what the test wb_index < 18 in parse_ciff_heap relies
// on.
constexpr char kColorOffsetsKeyed[] = "01345:000000006008";
constexpr char kColorOffsetsPlain[] = "023457000000006000";
constexpr char kWhiteBalanceRemap[] = "0134567028";

bool is_sub_heap(uint16_t type) { return (type >> 8) == 0x28 || (type >> 8) == 0x30; }

}  // namespace

// Unpacks 64 samples of 10 or 12 bits into the 8 by 8 white_block, reading from the current
// position. Any other header leaves white_block as it was.
void Decoder::ciff_read_white_balance_block() {
  read_u16();
  if (read_u32() != 0x00080008) return;
  if (read_u32() == 0) return;
  const int bits = read_u16();
  if (bits != 10 && bits != 12) return;
  uint32_t accumulator = 0;
  int unread = 0;
  unsigned words = 0;
  for (int i = 0; i < 64; ++i) {
    // A word is fetched only when the leftover bits cannot fill a sample. At 10 bits the first
    // word leaves 6 unread, so the second sample fetches another and leaves 12. At most 11 bits
    // are left before a fetch, so 27 bits are the most in use and the 32-bit accumulator never
    // loses an unread one.
    if (unread < bits) {
      const uint16_t word = read_u16() ^ kCiffKey[words++ & 1];
      accumulator = accumulator << 16 | word;
      unread += 16;
    }
    unread -= bits;
    // The oldest unread bits sit highest, so the shift brings the sample down and the mask drops
    // bits already used.
    white_block[i / 8][i % 8] = uint16_t((accumulator >> unread) & ((1u << bits) - 1));
  }
}

// Walks one heap, whose last four bytes give the place of its record table, counted from
// heap_start. The caller must have set byte_order and passes depth 0 for an outermost heap.
// Sub-heaps are walked by recursion, and the values found go straight into the decoder's fields.
void Decoder::parse_ciff_heap(int32_t heap_start, int32_t heap_length, int32_t depth) {
  // Only the outermost call refills the budget; nested heaps draw on the same one, so once it is
  // spent every level returns.
  if (depth == 0) ciff_records_left = kCiffRecordBudget;
  input.seek(int64_t(heap_start) + heap_length - 4, SEEK_SET);
  const uint32_t table = read_u32();
  input.seek(int64_t(heap_start) + table, SEEK_SET);
  const uint32_t records = read_u16();
  // A count out of range drops the whole heap instead of reading a part of it.
  if (records > kCiffMaxRecords || depth > kCiffMaxDepth || records == 0) return;

  // This level's own values: a sub-heap's do not flow back to its parent.
  int32_t wb_index = -1;
  // A copy for this heap: the 0x0032 case may clear it, which then holds for the later records of
  // this heap only.
  uint16_t key[2] = {kCiffKey[0], kCiffKey[1]};

  for (uint32_t r = 0; r < records; ++r) {
    if (ciff_records_left <= 0) return;
    --ciff_records_left;
    const uint16_t type = read_u16();
    const uint32_t length = read_u32();
    // An entry is ten bytes: type, length and offset. The position now stands before the offset,
    // so four more bytes lead to the next entry.
    const int64_t next = input.tell() + 4;
    const uint32_t offset = read_u32();
    const int64_t data = int64_t(heap_start) + offset;
    input.seek(data, SEEK_SET);
    if (is_sub_heap(type)) parse_ciff_heap(int32_t(data), int32_t(length), depth + 1);

    switch (type) {
      case 0x0032:
        // The length tells two layouts apart. This one stores reciprocals, so a word of 512
        // becomes a multiplier of 2.0, and the third and fourth words change places.
        if (length == 768) {
          input.seek(data + 72, SEEK_SET);
          static constexpr int kSlot[4] = {0, 1, 3, 2};
          for (int c = 0; c < 4; ++c) {
            const uint16_t v = read_u16();
            // A zero entry says nothing about that channel.
            camera_multipliers[kSlot[c]] = v ? 1024.0f / v : 0.0f;
          }
          // Being other than 0, this -1 also keeps a later 0x0032 record of another length from
          // replacing the multipliers.
          if (wb_index == 0) camera_multipliers[0] = -1;
        } else if (camera_multipliers[0] == 0 && wb_index >= 0 && wb_index < 18) {
          // Reached only while no multiplier is set and after a 0x102a record of the same heap has
          // given the index; the first word then chooses between the keyed and the plain offsets.
          int offset_bytes;
          if (read_u16() == key[0]) {
            const bool pro1 =
                std::string_view(model, strnlen(model, sizeof model)).find("Pro1") != std::string_view::npos;
            const char* offsets = pro1 ? kColorOffsetsPro1 : kColorOffsetsKeyed;
            // For index 0 the character '0' has code 48, so 8 * 48 - 290 = 94 and the four words
            // start at data + 96.
            offset_bytes = 8 * offsets[wb_index] - 290;
          } else {
            // With the key cleared, the XOR below leaves the words as stored.
            key[0] = key[1] = 0;
            offset_bytes = 8 * kColorOffsetsPlain[wb_index] - 306;
          }
          input.seek(data + 2 + offset_bytes, SEEK_SET);
          static constexpr int kSlot[4] = {1, 0, 2, 3};
          for (int c = 0; c < 4; ++c) camera_multipliers[kSlot[c]] = float(read_u16() ^ key[c & 1]);
          if (wb_index == 0) camera_multipliers[0] = -1;
        }
        break;
      case 0x080a: {
        // Make and model are two zero-terminated strings, one behind the other. The read fills the
        // whole make buffer and runs past the first string, so the position is set again from its
        // length: "Canon" puts the model at data + 6.
        input.read(make, 1, sizeof make);
        make[sizeof make - 1] = 0;
        input.seek(data + int64_t(std::strlen(make)) + 1, SEEK_SET);
        input.read(model, 1, sizeof model);
        model[sizeof model - 1] = 0;
        break;
      }
      case 0x0810:
        input.read(owner_text, 1, sizeof owner_text);
        owner_text[sizeof owner_text - 1] = 0;
        break;
      case 0x102a: {
        input.seek(data + 4, SEEK_SET);
        // The exposure values are stored as scaled powers of two. A speed word of 160 gives 50 *
        // 2^(160 / 32 - 4) = 100, an aperture word of 192 gives 2^(192 / 64) = f/8, and a time
        // word of 224 gives 2^(-224 / 32) = 1/128 s.
        iso_speed = 50 * std::pow(2.0f, float(read_u16() / 32.0 - 4));
        read_u16();
        f_number = std::pow(2.0f, float(int16_t(read_u16()) / 64.0));
        exposure_time = std::pow(2.0f, float(-int16_t(read_u16()) / 32.0));
        read_u16();
        const uint16_t index = read_u16();
        // The records 0x0032, 0x1030 and 0x10a9 use this index, so they find it only when they
        // come later in the same heap. Values above 17 fall back to 0.
        wb_index = index > 17 ? 0 : index;
        // No real exposure lasts a million seconds; the time is then taken from another word, in
        // tenths of a second.
        if (exposure_time > 1000000) {
          input.seek(data + 48, SEEK_SET);
          exposure_time = read_u16() / 10.0f;
        }
        break;
      }
      case 0x102c:
        // The first word selects the layout: both the place of the four words and their channel
        // order differ.
        if (read_u16() > 512) {
          input.seek(data + 120, SEEK_SET);
          static constexpr int kSlot[4] = {2, 3, 0, 1};
          for (int c = 0; c < 4; ++c) camera_multipliers[kSlot[c]] = read_u16();
        } else {
          input.seek(data + 100, SEEK_SET);
          static constexpr int kSlot[4] = {1, 0, 2, 3};
          for (int c = 0; c < 4; ++c) camera_multipliers[kSlot[c]] = read_u16();
        }
        break;
      case 0x1030:
        if (wb_index == 6 || wb_index == 15 || wb_index == 16) ciff_read_white_balance_block();
        break;
      case 0x2005:
        // The raw data, where the heap puts them (a camera, right after the
        // header); one wholly inside the file only.
        if (depth == 0 && ciff_raw_start == 0 && data > 0 && data + int64_t(length) <= int64_t(file_length)) {
          // The first such record wins, since a start other than 0 closes the test above.
          ciff_raw_start = int32_t(data);
          raw_piece_bytes = length;
        }
        break;
      case 0x1031:
        input.seek(data + 2, SEEK_SET);
        raw_width = read_u16();
        raw_height = read_u16();
        break;
      case 0x10a9: {
        if (wb_index < 0) break;
        // A longer record numbers its entries differently, so the index is translated first: 9
        // becomes 8, for example. Indices of ten and up have no translation and leave the
        // multipliers alone. The translated index stays in force for the rest of this heap.
        if (length > 66) {
          if (wb_index >= int32_t(sizeof kWhiteBalanceRemap - 1)) break;
          wb_index = kWhiteBalanceRemap[wb_index] - '0';
        }
        // An index past the record's own entries names no multipliers.
        if (int64_t(8) * wb_index + 2 + 8 > int64_t(length)) break;
        // Entries are eight bytes each behind a two-byte head: index 1 covers bytes 10 to 17 and
        // so needs a length of at least 18.
        input.seek(data + 8 * wb_index + 2, SEEK_SET);
        static constexpr int kSlot[4] = {0, 1, 3, 2};
        for (int c = 0; c < 4; ++c) camera_multipliers[kSlot[c]] = read_u16();
        break;
      }
      case 0x1810:
        width = uint16_t(read_u32());
        height = uint16_t(read_u32());
        pixel_aspect_ratio = float_from_bits(read_u32());
        orientation = read_u32();
        break;
      case 0x1818: {
        input.seek(data + 4, SEEK_SET);
        // Both values are floating-point exponents: 7 gives 1/128 s, and an aperture value of 6
        // gives 2^3 = f/8.
        exposure_time = std::pow(2.0f, -float_from_bits(read_u32()));
        f_number = std::pow(2.0f, float_from_bits(read_u32()) / 2);
        break;
      }
      case 0x1835:
        compression = read_u32();
        break;
      case 0x2007:
        thumb_offset = int32_t(data);
        thumb_length = length;
        break;
      case 0x5029:
        // The 0x50 and 0x58 types handled here carry their value in the length field itself and
        // read no data. The upper half is the focal length; a lower half of 2 marks units of 1/32,
        // so 1600 stands for 50 mm.
        focal_length = float(int16_t(length >> 16));
        if ((length & 0xFFFF) == 2) focal_length /= 32;
        break;
      case 0x5813:
        flash_level = float_from_bits(length);
        break;
      case 0x5814:
        camera_ev = float_from_bits(length);
        break;
      case 0x5817:
        shot_sequence = length;
        break;
      case 0x5834:
        camera_id = length;
        break;
      case 0x580e:
        capture_time = int32_t(length);
        break;
      case 0x180e:
        input.seek(data, SEEK_SET);
        capture_time = read_u32();
        break;
      default:
        break;
    }
    // The cases and the sub-heap walk leave the position anywhere, so it is set back to the table
    // for each entry.
    input.seek(next, SEEK_SET);
  }
}

// Derives the JPEG's name from the raw file's, keeping its length, or returns an empty string if
// the name has another shape. IMG_0001.CRW gives IMG_0001.JPG, while a name starting with a digit
// also has its halves swapped: 12345678.CRW gives 56781234.JPG.
std::string Decoder::companion_jpeg_name(const std::string& raw_name) {
  const size_t dot = raw_name.rfind('.');
  size_t slash = raw_name.rfind('/');
  if (slash == std::string::npos) slash = raw_name.rfind('\\');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The camera's names are eight characters and a three-letter extension,
  // and the dot must belong to the file name, not to a folder.
  if (dot == std::string::npos || dot < base || raw_name.size() - dot != 4 || dot - base != 8) return {};

  std::string name = raw_name;
  char* b = name.data() + base;
  char* ext = name.data() + dot;
  if (strcasecmp(ext, ".jpg") != 0) {
    // Exactly four characters are replaced, which the length test above guarantees are there; the
    // case follows the old extension's first letter.
    std::memcpy(ext, std::isupper(static_cast<unsigned char>(ext[1])) ? ".JPG" : ".jpg", 4);
    if (std::isdigit(static_cast<unsigned char>(b[0]))) {
      for (int i = 0; i < 4; ++i) std::swap(b[i], b[i + 4]);
    }
  } else {
    // A file that is itself a JPEG leads to the next number, carrying over nines: IMG_0099.jpg
    // gives IMG_0100.jpg. The carry ends at the first character that is no digit, so IMG_9999.jpg
    // gives IMG_0000.jpg.
    for (char* p = ext - 1; p >= b; --p) {
      if (*p == '9') {
        *p = '0';
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(*p))) ++*p;
      break;
    }
  }
  return name;
}

void Decoder::parse_external_jpeg() {
  // Without the raw file's name there is no companion to find: the file is
  // abandoned as an unreadable one.
  if (input_path.empty()) access_violation();
  const std::string name = companion_jpeg_name(input_path);
  if (name.empty()) return;

  // A JPEG name without a digit before its dot comes back unchanged, and the file must not be
  // opened as its own companion.
  if (name != input_path) {
    RawFileStream* stream = nullptr;
    FILE* file = nullptr;
    if (is_thumbnail_instance()) {
      file = platform::OpenRegularFileStream(name);
    } else {
      stream = raw_stream_open_whole(name.c_str(), "rb");
    }
    if (stream || file) {
      // The raw file's input comes back however the companion's parse ends.
      struct Restore {
        Decoder& d;
        DecoderInput saved;
        RawFileStream* stream;
        FILE* file;
        ~Restore() {
          // The input is put back before the companion is closed, so it never refers to a closed
          // file.
          d.input = saved;
          if (stream) raw_stream_close(stream);
          if (file) std::fclose(file);
        }
      } restore{*this, input, stream, file};
      input = stream ? DecoderInput(stream) : DecoderInput(file);
      // In an Exif JPEG the TIFF header follows the two-byte start marker, the segment's marker
      // and length, and the six-byte Exif identifier: 2 + 4 + 6 = 12.
      parse_tiff_file(12);
      // An offset found there counts within the companion and would point at unrelated bytes of
      // the raw file.
      thumb_offset = 0;
      raw_image_count = 1;
    }
  }
  if (capture_time == 0) diagnostic("Failed to read metadata from %s\n", name.c_str());
}

}  // namespace halvex
