// The EXIF maker note: one flat table of tag rules for every maker. The maker
// shows only in the block's header (which fixes the byte order and the offset
// base) and in the few rules that look at make, model or the header.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/current_extension.h"
#include "decoder/decoder.h"
#include "decoder/identify/nikon_colour_balance_tables.h"
#include "decoder/metadata/tiff_walk.h"

namespace halvex {

namespace {

constexpr uint16_t kLittleEndian = 0x4949;
constexpr uint16_t kBigEndian = 0x4D4D;
constexpr uint32_t kMaxNoteEntries = 1000;
constexpr int64_t kWhiteBalanceScanEnd = 16384;

// Puts the caller's byte order back however the parse ends.
class RestoreByteOrder {
 public:
  explicit RestoreByteOrder(Decoder& d) : d_(d), saved_(d.byte_order) {}
  ~RestoreByteOrder() { d_.byte_order = saved_; }
  RestoreByteOrder(const RestoreByteOrder&) = delete;
  RestoreByteOrder& operator=(const RestoreByteOrder&) = delete;

 private:
  Decoder& d_;
  uint16_t saved_;
};

bool begins(const uint8_t* header, const char* text) { return std::memcmp(header, text, std::strlen(text)) == 0; }

// The letters and the NUL after them: the texts compared this way are at
// most nine letters, so the NUL lies inside the 10-byte header.
bool is(const uint8_t* header, const char* text) { return std::memcmp(header, text, std::strlen(text) + 1) == 0; }

bool make_contains(const Decoder& d, const char* text) { return std::strstr(d.make, text) != nullptr; }
bool make_begins(const Decoder& d, const char* text) { return std::strncmp(d.make, text, std::strlen(text)) == 0; }

// Bytes of bulk reading still allowed in the current walk, at most want.
// Loops whose length comes from the file take what they need from it and
// give back what they did not use.
uint64_t bulk_allowance(Decoder& d, uint64_t want) {
  const uint64_t left = kMaxTiffWalkBulkBytes - std::min(d.tiff_bulk_bytes, kMaxTiffWalkBulkBytes);
  const uint64_t granted = std::min(want, left);
  d.tiff_bulk_bytes += granted;
  return granted;
}
void bulk_return(Decoder& d, uint64_t unused) { d.tiff_bulk_bytes -= std::min(unused, d.tiff_bulk_bytes); }

// Four values in the order the rules name them: the first read goes to
// element a, the second to b, and so on.
template <class T, class Read>
void read_four(T* out, int a, int b, int c, int e, Read read) {
  out[a] = T(read());
  out[b] = T(read());
  out[c] = T(read());
  out[e] = T(read());
}

// A fixed text field filled from exactly size bytes at the input position;
// the text ends at its first NUL and always inside the field.
void read_text_field(Decoder& d, char* field, size_t size) {
  std::memset(field, 0, size);
  d.input.read(field, 1, size);
  field[size - 1] = 0;
}

// The input's 16-bit values in order, each as read_u16 gives it (0xFFFF
// outside the input, the last byte and 0xFF at its end), read from the input
// in large blocks, never past its end, instead of one read per value.
class BufferedValues {
 public:
  BufferedValues(Decoder& d, int64_t position)
      : d_(d), origin_(position), position_(position), size_(input_length(d.input)) {}

  void seek(int64_t position) { position_ = position; }
  void skip(int64_t bytes) { position_ += bytes; }
  int64_t position() const { return position_; }
  // As input_bytes_left() at the current position.
  int64_t bytes_left() const { return position_ < 0 || position_ >= size_ ? 0 : size_ - position_; }

  uint16_t u16() {
    uint8_t b[2] = {0xFF, 0xFF};
    // A read outside the input gives nothing and leaves the position.
    if (position_ >= 0 && position_ < size_) {
      if (position_ < buffer_at_ || position_ + 2 > buffer_at_ + int64_t(buffer_.size())) fill();
      const int64_t held = buffer_at_ + int64_t(buffer_.size()) - position_;
      const size_t n = size_t(std::clamp<int64_t>(held, 0, 2));
      if (n > 0) std::memcpy(b, buffer_.data() + (position_ - buffer_at_), n);
      position_ += int64_t(n);
    }
    return d_.u16_from_bytes(b);
  }

  // Moves past whole records of `record` bytes that are held already, at
  // most `most` of them, up to the first whose value at byte `at` is one of
  // `stops`; returns how many it passed. What follows (a stop, a record not
  // held, the end of the input) is left to u16(), which reads it exactly as
  // it would have: this only saves the per-value work of long scans.
  uint64_t skip_records(size_t record, size_t at, const uint16_t (&stops)[3], uint64_t most) {
    if (position_ < buffer_at_ || position_ >= size_) return 0;
    const int64_t held = buffer_at_ + int64_t(buffer_.size()) - position_;
    if (held <= 0) return 0;
    // The stops as they lie in the input, so that no value is converted.
    uint16_t raw[3];
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t b[2] = {uint8_t(stops[i]), uint8_t(stops[i] >> 8)};
      raw[i] = d_.u16_from_bytes(b) == stops[i] ? stops[i] : uint16_t(stops[i] << 8 | stops[i] >> 8);
    }
    const uint64_t whole = std::min(uint64_t(held) / record, most);
    const uint8_t* p = buffer_.data() + (position_ - buffer_at_) + at;
    uint64_t k = 0;
    for (; k < whole; ++k, p += record) {
      const uint16_t v = uint16_t(p[0] | p[1] << 8);
      if (v == raw[0] || v == raw[1] || v == raw[2]) break;
    }
    position_ += int64_t(k * record);
    return k;
  }

 private:
  static constexpr int64_t kBlock = 64 << 10;

  void fill() {
    // A block near where the values began starts there, so that going back
    // to the start finds it held.
    int64_t from = position_;
    if (origin_ >= 0 && origin_ <= position_ && position_ - origin_ < kBlock / 2) from = origin_;
    buffer_.resize(size_t(std::min(kBlock, size_ - from)));
    d_.input.seek(from, SEEK_SET);
    buffer_.resize(d_.input.read(buffer_.data(), 1, buffer_.size()));
    buffer_at_ = from;
  }

  Decoder& d_;
  const int64_t origin_;
  int64_t position_;
  const int64_t size_;
  std::vector<uint8_t> buffer_;
  int64_t buffer_at_ = 0;
};

void big_endian_pair(Decoder& d) {
  d.byte_order = kBigEndian;
  d.camera_multipliers[0] = d.read_u16() / 256.0f;
  d.camera_multipliers[2] = d.read_u16() / 256.0f;
}

}  // namespace

void Decoder::parse_maker_notes(uint32_t base, uint32_t subdirectory) {
  if (std::strcmp(make, "Nokia") == 0) return;
  // Nested notes and the TIFF directories they lead to share the walk's
  // depth and directory budget: a note that points at itself ends quickly.
  TiffWalkGuard guard(*this);
  if (!guard.enter_directory()) return;
  RestoreByteOrder restore(*this);

  MakerNoteCall call;
  const int64_t block_start = input.tell();
  input.read(call.header, 1, sizeof call.header);
  const uint8_t* h = call.header;

  if (begins(h, "KDK") || begins(h, "VER") || begins(h, "IIII") || begins(h, "MMMM")) return;
  if (begins(h, "KC") || begins(h, "MLY")) {
    maker_note_white_balance_scan();
    return;
  }
  if (is(h, "Nikon")) {
    byte_order = read_u16();
    if (read_u16() != 42) return;
    const uint32_t offset = read_u32();
    base = uint32_t(block_start + 10);
    input.seek(int64_t(int32_t(base + offset)), SEEK_SET);
  } else if (is(h, "OLYMPUS") || is(h, "PENTAX ")) {
    base = uint32_t(block_start);
    byte_order = uint16_t(h[8] << 8 | h[9]);
    if (h[0] == 'O') read_u16();
  } else if (begins(h, "SONY") || is(h, "Panasonic")) {
    byte_order = kLittleEndian;
    input.seek(2, SEEK_CUR);
  } else if (begins(h, "FUJIFILM")) {
    base = uint32_t(block_start);
    byte_order = kLittleEndian;
    input.seek(2, SEEK_CUR);
  } else if (is(h, "OLYMP") || is(h, "LEICA") || is(h, "Ricoh") || is(h, "EPSON")) {
    input.seek(-2, SEEK_CUR);
  } else if (is(h, "AOC") || is(h, "QVC")) {
    input.seek(-4, SEEK_CUR);
  } else {
    input.seek(block_start, SEEK_SET);
    if (make_begins(*this, "SAMSUNG")) base = uint32_t(block_start);
  }

  call.byte_order = byte_order;
  const uint32_t entries = read_u16();
  if (entries > kMaxNoteEntries || entries == 0) return;
  const int64_t end = input_length(input);
  for (uint32_t i = 0; i < entries; ++i) {
    if (!guard.take_entry_before(end)) break;
    byte_order = call.byte_order;
    uint32_t tag, type, count;
    int32_t resume;
    read_tiff_entry_header(int32_t(base), tag, type, count, resume);
    tag |= subdirectory << 16;
    apply_maker_note_entry(base, tag, type, count, call);
    input.seek(resume, SEEK_SET);
  }
}

void Decoder::maker_note_white_balance_scan() {
  byte_order = kBigEndian;
  uint16_t window[4] = {};
  for (;;) {
    const int64_t position = input.tell();
    if (position >= data_offset || position >= kWhiteBalanceScanEnd) break;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = window[3];
    window[3] = read_u16();
    const uint16_t p = window[0], q = window[1];
    if (window[2] == 256 && window[3] == 256 && p > 256 && p < 640 && q > 256 && q < 640) {
      camera_multipliers[0] = p;
      camera_multipliers[1] = 256;
      camera_multipliers[2] = q;
      camera_multipliers[3] = 256;
    }
    // A position that does not move (outside the input) would never reach the end.
    if (input.tell() == position) break;
  }
}

void Decoder::apply_maker_note_entry(uint32_t base, uint32_t tag, uint32_t type, uint32_t count, MakerNoteCall& call) {
  const int64_t value_position = input.tell();
  uint8_t* header = call.header;
  uint32_t& white_balance_index = call.white_balance_index;
  uint32_t& color_balance_version = call.color_balance_version;

  // Only the main and calibration instances keep the lens name, and only
  // for the two Canon extensions.
  if (tag == 0x95 && !is_thumbnail_instance() && (current_extension_is("cr2") || current_extension_is("crw"))) {
    char text[sizeof lens_model] = {};
    for (size_t n = 0; n + 1 < sizeof text; ++n) {
      const int c = input.getc();
      if (c <= 0) break;
      text[n] = char(c);
    }
    std::memcpy(lens_model, text, sizeof text);
    return;
  }

  // Group A: at most one rule, except that tag 0x04 goes on to tag 0x114's.
  switch (tag) {
    case 0x0D:
      if (make_contains(*this, "Canon") && std::strstr(model, "EOS 5D Mark III")) {
        uint8_t b[8] = {};
        input.read(b, 1, 8);
        iso_speed = 100.0f * std::pow(2.0f, float((b[6] >> 3) - 9));
      }
      if (type == 7 && read_u16() == 0xAAAA) maker_note_orientation_scan(count);
      break;
    case 0x25:
      if (make_contains(*this, "NIKON") && iso_speed < 0.001f) {
        const uint32_t n = read_u32() >> 24;
        if (n) iso_speed = 100.0f * std::pow(2.0f, float(int(n / 12) - 5));
        const uint16_t v = read_u16();
        if (iso_speed < 0.001f && v) {
          if (v == 0x402) iso_speed = 50;
          else if (v == 0x302) iso_speed = 64;
          else if (v == 0x102) iso_speed = 80;
          else iso_speed = float(v) * 100 - 100;
        }
      }
      break;
    case 0x02:
      if (make_contains(*this, "NIKON") && iso_speed == 0) {
        read_u16();
        iso_speed = read_u16();
      }
      break;
    case 0x04:
    case 0x114:
      if (tag == 0x04 && count >= 27 && count <= 34) {
        read_u32();
        uint16_t v = read_u16();
        if (v != 0x7FFF && iso_speed == 0) iso_speed = 50.0f * std::pow(2.0f, float(v / 32.0 - 4));
        read_u16();
        v = read_u16();
        if (v != 0x7FFF && f_number == 0) f_number = std::pow(2.0f, float(v / 64.0));
        v = read_u16();
        if (v != 0xFFFF && exposure_time == 0) exposure_time = std::pow(2.0f, float(-int16_t(v) / 32.0));
        read_u16();
        white_balance_index = read_u16();
        read_u16();
        shot_sequence = read_u16();
      }
      if (make_begins(*this, "KONICA")) {
        input.seek(tag == 0x04 ? 140 : 160, SEEK_CUR);
        switch (read_u16()) {
          case 72:
            orientation = 0;
            break;
          case 76:
            orientation = 6;
            break;
          case 82:
            orientation = 5;
            break;
          default:
            break;
        }
      }
      break;
    case 0x07:
      if (type == 2 && count > 20) {
        if (input.gets(firmware_text, sizeof firmware_text)) firmware_text[sizeof firmware_text - 1] = 0;
      }
      break;
    case 0x08:
      if (type == 4) shot_sequence = read_u32();
      break;
    case 0x09:
      if (std::strcmp(make, "Canon") == 0) read_text_field(*this, owner_text, sizeof owner_text);
      break;
    case 0x0C:
      if (count == 4) {
        camera_multipliers[0] = float(read_typed_real(int(type)));
        camera_multipliers[2] = float(read_typed_real(int(type)));
        camera_multipliers[1] = float(read_typed_real(int(type)));
      }
      break;
    case 0x10:
      if (type == 4) camera_id = read_u32();
      break;
    case 0x11:
      if (raw_image_count != 0 && make_begins(*this, "NIKON")) {
        input.seek(int64_t(int32_t(read_u32() + base)), SEEK_SET);
        parse_tiff_directory(int32_t(base));
      }
      break;
    case 0x14:
      if (type == 7) {
        if (count == 2560) {
          input.seek(1248, SEEK_CUR);
          big_endian_pair(*this);
        } else {
          input.read(header, 1, 10);
          if (begins(header, "NRW ")) {
            input.seek(std::memcmp(header + 4, "0100", 5) == 0 ? 1546 : 46, SEEK_CUR);
            camera_multipliers[0] = float(read_u32() << 2);
            const uint32_t a = read_u32();
            const uint32_t b = read_u32();
            camera_multipliers[1] = float(a + b);
            camera_multipliers[2] = float(read_u32() << 2);
          }
        }
      }
      break;
    case 0x15:
      if (type == 2 && raw_image_count != 0) read_text_field(*this, model, sizeof model);
      break;
    default:
      break;
  }

  // Group B, in order.
  if (make_contains(*this, "PENTAX")) {
    if (tag == 0x1B) tag = 0x1018;
    else if (tag == 0x1C) tag = 0x1017;
  }
  if (tag == 0x1D) {
    // Up to a NUL or the end of the input, within the walk's budget.
    const uint64_t limit = bulk_allowance(*this, uint64_t(input_bytes_left()));
    uint64_t n = 0;
    while (n < limit) {
      const int c = input.getc();
      ++n;
      if (c <= 0) break;
      call.serial = call.serial * 10 + uint32_t(c >= '0' && c <= '9' ? c - '0' : c % 10);
    }
    bulk_return(*this, limit - n);
  }
  if (tag == 0x29 && type == 1) {
    static const char kDigits[] = "012347800000005896";
    const uint32_t d = white_balance_index < 18 ? uint32_t(kDigits[white_balance_index] - '0') : 0;
    input.seek(8 + 32 * d, SEEK_CUR);
    read_four(camera_multipliers, 1, 0, 2, 3, [this] { return read_u32(); });
  }
  if (tag == 0x3D && type == 3 && count == 4) {
    // Levels are stored for 14-bit samples: fewer bits scale them down,
    // more bits scale them up.
    const int shift = 14 - int(bits_per_sample);
    auto level = [this, shift]() -> uint32_t {
      const uint64_t v = read_u16();
      if (shift >= 0) return uint32_t(v >> std::min(shift, 16));
      const int up = std::min(-shift, 18);
      return uint32_t(std::min<uint64_t>(v << up, UINT32_MAX));
    };
    read_four(channel_black, 0, 1, 3, 2, level);
  }
  if (tag == 0x81 && type == 4) {
    data_offset = int32_t(read_u32());
    input.seek(int64_t(data_offset) + 41, SEEK_SET);
    raw_height = uint16_t(read_u16() * 2);
    raw_width = read_u16();
    cfa_pattern = 0x61616161;
  }
  if (((tag == 0x81 || tag == 0x100) && type == 7) || (tag == 0x280 && type == 1)) {
    thumb_offset = int32_t(value_position);
    thumb_length = count;
  }
  if (tag == 0x88 && type == 4) {
    const uint32_t offset = read_u32();
    thumb_offset = int32_t(offset ? offset + base : 0);
  }
  if (tag == 0x89 && type == 4) thumb_length = read_u32();
  if (tag == 0x8C || tag == 0x96) meta_start = int32_t(value_position);
  if (tag == 0x97) {
    for (int i = 0; i < 4; ++i) color_balance_version = color_balance_version * 10 + uint32_t(input.getc() - '0');
    switch (color_balance_version) {
      case 100:
        input.seek(68, SEEK_CUR);
        read_four(camera_multipliers, 0, 2, 1, 3, [this] { return read_u16(); });
        break;
      case 102:
        input.seek(6, SEEK_CUR);
        read_four(camera_multipliers, 0, 1, 3, 2, [this] { return read_u16(); });
        break;
      case 103:
        input.seek(16, SEEK_CUR);
        read_four(camera_multipliers, 0, 1, 2, 3, [this] { return read_u16(); });
        break;
      default:
        if (color_balance_version >= 200) {
          if (color_balance_version != 205) input.seek(280, SEEK_CUR);
          input.read(call.color_balance, 1, sizeof call.color_balance);
        }
        break;
    }
  }
  if (tag == 0xA1 && type == 7) {
    byte_order = kLittleEndian;
    input.seek(140, SEEK_CUR);
    for (int c = 0; c < 3; ++c) camera_multipliers[c] = float(read_u32());
  }
  if (tag == 0xA4 && type == 3) {
    // The index picks one 48-byte record of the entry; an index whose record
    // lies outside the entry's values changes nothing.
    const uint64_t record = uint64_t(white_balance_index) * 48;
    if (record + 6 <= uint64_t(count) * 2) {
      input.seek(int64_t(record), SEEK_CUR);
      for (int c = 0; c < 3; ++c) camera_multipliers[c] = read_u16();
    }
  }
  if (tag == 0xA7 && color_balance_version >= 200 && color_balance_version <= 216) decrypt_nikon_color_balance(call);
  if (tag == 0x200 && count == 3) {
    read_u32();
    shot_sequence = read_u32();
  }
  if (tag == 0x200 && count == 4) read_four(channel_black, 0, 1, 3, 2, [this] { return read_u16(); });
  if (tag == 0x201 && count == 4) read_four(camera_multipliers, 0, 1, 3, 2, [this] { return read_u16(); });
  if (tag == 0x220 && type == 7) meta_start = int32_t(value_position);
  if (tag == 0x401 && type == 4 && count == 4) read_four(channel_black, 0, 1, 3, 2, [this] { return read_u32(); });
  if (tag == 0xE01) {
    maker_note_capture_note(count);
    return;
  }
  if (tag == 0xE80 && count == 256 && type == 7) {
    input.seek(48, SEEK_CUR);
    camera_multipliers[0] = float(double(read_u16() * 508) * 1.078 / 65536);
    camera_multipliers[2] = float(double(read_u16() * 382) * 1.173 / 65536);
  }
  if (tag == 0xF00 && type == 7) {
    if (count == 614) {
      input.seek(176, SEEK_CUR);
      big_endian_pair(*this);
    } else if (count == 734 || count == 1502) {
      input.seek(148, SEEK_CUR);
      big_endian_pair(*this);
    }
  }
  if ((tag == 0x1011 && count == 9) || tag == 0x20400200) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) camera_matrix[r][c] = int16_t(read_u16()) / 256.0f;
  }
  if ((tag == 0x1012 || tag == 0x20400600) && count == 4)
    read_four(channel_black, 0, 1, 3, 2, [this] { return read_u16(); });
  if (tag == 0x1017 || tag == 0x20400100) camera_multipliers[0] = read_u16() / 256.0f;
  if (tag == 0x1018 || tag == 0x20400100) camera_multipliers[2] = read_u16() / 256.0f;
  if (tag == 0x2011 && count == 2) big_endian_pair(*this);
  if ((tag | 0x70) == 0x2070 && (type == 4 || type == 13)) input.seek(int64_t(int32_t(base + read_u32())), SEEK_SET);
  if (tag == 0x2020 && begins(header, "OLYMP")) parse_preview_note(base, 0x101, 0x102);
  if (tag == 0x2040) parse_maker_notes(base, 0x2040);
  if (tag == 0xB028) {
    input.seek(int64_t(int32_t(base + read_u32())), SEEK_SET);
    parse_preview_note(base, 0x88, 0x89);
  }
  if (tag == 0x4001 && count > 500) canon_color_data(count);
  if (tag == 0x4021) {
    const uint32_t a = read_u32();
    const uint32_t b = read_u32();
    if (a && b) camera_multipliers[0] = camera_multipliers[1] = camera_multipliers[2] = camera_multipliers[3] = 1024;
  }
  if (tag == 0xA021) read_four(camera_multipliers, 0, 1, 3, 2, [this] { return read_u32(); });
  if (tag == 0xA028) {
    camera_multipliers[0] -= float(read_u32());
    camera_multipliers[1] -= float(read_u32());
    camera_multipliers[3] -= float(read_u32());
    camera_multipliers[2] -= float(read_u32());
  }
  if (tag == 0xB001) camera_id = read_u16();
}

void Decoder::maker_note_orientation_scan(uint32_t count) {
  // Every byte read must exist: past the end of the input nothing can
  // match any more, and the count comes from the file.
  const uint64_t available = bulk_allowance(*this, std::min<uint64_t>(count, uint64_t(input_bytes_left())));
  uint64_t consumed = 0;
  struct GiveBack {
    Decoder& d;
    const uint64_t& available;
    const uint64_t& consumed;
    ~GiveBack() { bulk_return(d, available - std::min(consumed, available)); }
  } give_back{*this, available, consumed};
  int64_t i = 2;
  uint32_t c = 2;
  while (i < int64_t(count)) {
    if (consumed++ >= available) return;
    c = (c << 8) | uint32_t(input.getc());
    ++i;
    if ((c & 0xFFFF) == 0xBBBB) break;
  }
  for (;;) {
    i += 4;
    if (!(i < int64_t(count) - 5)) return;
    if (consumed + 4 > available) return;
    consumed += 4;
    if (read_u32() == 0x101) {
      read_u32();
      const int b = input.getc();
      if (b >= 0 && b < 3) orientation = uint32_t("065"[b] - '0');
      return;
    }
  }
}

void Decoder::maker_note_capture_note(uint32_t count) {
  byte_order = kLittleEndian;
  input.seek(22, SEEK_CUR);
  // Record sizes come from the file. Counted in 64 bits every record moves
  // on by at least its 22 header bytes, so no size can turn the scan back;
  // a record past the end of the input reads as a size that ends it.
  uint64_t off = 22;
  while (off + 22 < count) {
    if (bulk_allowance(*this, 22) < 22) return;
    const uint32_t id = read_u32();
    input.seek(14, SEEK_CUR);
    const uint32_t size = read_u32() - 4;
    if (id == 0x76A43207) {
      orientation = read_u16();
    } else {
      input.seek(int64_t(size), SEEK_CUR);
    }
    off += 22 + uint64_t(size);
  }
}

void Decoder::canon_color_data(uint32_t count) {
  const int64_t start = input.tell();
  const void* source = input.stream() ? static_cast<const void*>(input.stream()) : input.file();
  // Embedded copies of a directory reach the same block again and again:
  // what the first scan set is set again without reading the block.
  const uint32_t kept = std::min(canon_color_scan_count, kCanonColorScansKept);
  for (uint32_t k = 0; k < kept; ++k) {
    const CanonColorScan& scan = canon_color_scans[k];
    if (scan.input != source || scan.start != start || scan.count != count || scan.byte_order != byte_order) continue;
    std::copy(std::begin(scan.camera_multipliers), std::end(scan.camera_multipliers), camera_multipliers);
    if (scan.ycc_set) std::copy(std::begin(scan.ycc_multipliers), std::end(scan.ycc_multipliers), ycc_multipliers);
    if (scan.white_set) white_level = scan.white_level;
    input.seek(scan.end, SEEK_SET);
    return;
  }
  CanonColorScan scan;
  scan.input = source;
  scan.start = start;
  scan.count = count;
  scan.byte_order = byte_order;

  BufferedValues in(*this, start);
  const uint32_t s = count == 582 ? 50 : count == 653 ? 68 : count == 5120 ? 142 : 126;
  in.skip(s);
  read_four(camera_multipliers, 0, 1, 3, 2, [&in] { return in.u16(); });
  std::copy(std::begin(camera_multipliers), std::end(camera_multipliers), scan.camera_multipliers);

  // Past the end of the input every read gives 0xFFFF, so one pass there
  // settles the values and further passes change nothing.
  const uint64_t wanted_passes = count >= s + 18 ? (uint64_t(count) - s - 18) / 10 + 1 : 0;
  const uint64_t granted_passes =
      bulk_allowance(*this, 10 * std::min(wanted_passes, uint64_t(in.bytes_left()) / 10 + 2)) / 10;
  uint64_t passes = 0;
  const uint64_t last_pass = std::min(wanted_passes, granted_passes);
  static constexpr uint16_t kLastPass[3] = {1170, 1170, 1170};
  for (uint64_t i = s + 18; i <= count && passes < granted_passes; i += 10, ++passes) {
    // Passes whose values a later pass replaces are passed over unread, up
    // to one that ends the scan (the loop keeps passes below last_pass).
    const uint64_t skipped = in.skip_records(10, 4, kLastPass, last_pass - 1 - passes);
    passes += skipped;
    i += 10 * skipped;
    in.u16();
    read_four(ycc_multipliers, 0, 1, 3, 2, [&in] { return in.u16(); });
    scan.ycc_set = true;
    if (ycc_multipliers[1] == 1170) break;
  }
  if (scan.ycc_set) std::copy(std::begin(ycc_multipliers), std::end(ycc_multipliers), scan.ycc_multipliers);
  bulk_return(*this, 10 * (granted_passes - std::min(passes, granted_passes)));

  in.seek(start);
  const uint64_t granted_reads =
      bulk_allowance(*this, 2 * std::min<uint64_t>(count / 2, uint64_t(in.bytes_left()) / 2 + 2)) / 2;
  static constexpr uint16_t kWhiteMarks[3] = {0x2CAB, 0x2866, 0x2A73};
  const uint64_t read_limit = std::min<uint64_t>(count / 2, granted_reads);
  uint64_t reads = 0;
  for (; reads < read_limit; ++reads) {
    // Values that are no marker change nothing: passed over unread.
    reads += in.skip_records(2, 0, kWhiteMarks, read_limit - reads);
    if (reads == read_limit) break;
    const uint16_t v = in.u16();
    if (v == 0x2CAB || v == 0x2866 || v == 0x2A73) {
      white_level = in.u16();
      scan.white_set = true;
      scan.white_level = white_level;
    }
  }
  bulk_return(*this, 2 * (granted_reads - reads));

  scan.end = in.position();
  input.seek(scan.end, SEEK_SET);
  canon_color_scans[canon_color_scan_count++ % kCanonColorScansKept] = scan;
}

void Decoder::decrypt_nikon_color_balance(MakerNoteCall& call) {
  uint8_t* block = call.color_balance;
  uint8_t key_bytes[4] = {};
  input.read(key_bytes, 1, 4);
  const uint8_t k1 = nikon_color_balance_serial_table[call.serial & 0xFF];
  const uint8_t k2 = nikon_color_balance_value_table[key_bytes[0] ^ key_bytes[1] ^ key_bytes[2] ^ key_bytes[3]];
  uint8_t step = uint8_t(k1 * 0x60);
  uint8_t acc = k2;
  for (size_t i = 0; i < sizeof call.color_balance; ++i) {
    acc = uint8_t(acc + step);
    block[i] ^= acc;
    step = uint8_t(step + k1);
  }
  static const char kOffsets[] = "66666>666;6A;:;55";
  const int n = kOffsets[call.color_balance_version - 200] - '0';
  const uint8_t* p = block + (n & ~1);
  const uint16_t v[4] = {u16_from_bytes(p), u16_from_bytes(p + 2), u16_from_bytes(p + 4), u16_from_bytes(p + 6)};
  static const int kEven[4] = {0, 1, 3, 2};
  static const int kOdd[4] = {1, 0, 2, 3};
  const int* order = (n & 1) ? kOdd : kEven;
  for (int c = 0; c < 4; ++c) camera_multipliers[order[c]] = v[c];
}

void Decoder::parse_preview_note(uint32_t base, uint32_t offset_tag, uint32_t length_tag) {
  TiffWalkGuard guard(*this);
  if (!guard.enter_directory()) return;
  const uint32_t entries = read_u16();
  // A count larger than the file holds stops at its end.
  const int64_t end = input_length(input);
  for (uint32_t i = 0; i < entries; ++i) {
    if (!guard.take_entry_before(end)) break;
    uint32_t tag, type, count;
    int32_t resume;
    read_tiff_entry_header(int32_t(base), tag, type, count, resume);
    if (tag == offset_tag) thumb_offset = int32_t(read_u32() + base);
    if (tag == length_tag) thumb_length = read_u32();
    input.seek(resume, SEEK_SET);
  }
}

}  // namespace halvex
