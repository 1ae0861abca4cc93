// Builds maker-note blocks for tests: a maker's header, a directory of
// entries in the note's byte order, and the out-of-line values after it.
//
//   NoteBuilder note(ByteOrder::little);              // bare directory
//   note.longs(0x10, {0x80000189}).shorts(0x201, {1, 2, 3, 4});
//   auto file = tiff_with_note(ByteOrder::little, "Canon", "X", note);
//
// Value offsets are written relative to what the parser takes as the note's
// base: the TIFF base for bare notes, the block start for notes whose header
// sets it, block start + 10 for Nikon's inner TIFF header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

namespace halvex::testing {

class NoteBuilder {
 public:
  enum class Base { outer, block, nikon };

  explicit NoteBuilder(ByteOrder order, std::vector<uint8_t> header = {}, Base base = Base::outer)
      : w_(order), header_(std::move(header)), base_(base) {}

  // "Nikon" header and an inner TIFF header in the given byte order.
  static NoteBuilder nikon(ByteOrder order) {
    std::vector<uint8_t> h = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    ByteWriter w(order);
    h.push_back(order == ByteOrder::little ? 'I' : 'M');
    h.push_back(order == ByteOrder::little ? 'I' : 'M');
    w.put(h, 42, 2);
    w.put(h, 8, 4);
    return NoteBuilder(order, h, Base::nikon);
  }

  const ByteWriter& writer() const { return w_; }

  // Any type and count with the value bytes as stored; inline when
  // count x type size is 4 or less.
  NoteBuilder& entry(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> stored) {
    entries_.push_back({tag, type, count, std::move(stored), std::nullopt});
    return *this;
  }
  // The 4-byte value field written literally.
  NoteBuilder& field(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_field) {
    entries_.push_back({tag, type, count, {}, value_field});
    return *this;
  }
  NoteBuilder& shorts(uint16_t tag, std::initializer_list<uint16_t> v) {
    return entry(tag, kShort, uint32_t(v.size()), w_.u16(v));
  }
  NoteBuilder& longs(uint16_t tag, std::initializer_list<uint32_t> v) {
    return entry(tag, kLong, uint32_t(v.size()), w_.u32(v));
  }
  NoteBuilder& ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return entry(tag, kAscii, uint32_t(v.size()), v);
  }
  NoteBuilder& undefined(uint16_t tag, std::vector<uint8_t> v) {
    const uint32_t n = uint32_t(v.size());
    return entry(tag, kUndefined, n, std::move(v));
  }
  NoteBuilder& entry_count(uint16_t n) {
    count_override_ = n;
    return *this;
  }

  // Where the directory's entry count lies in the block.
  size_t directory_position() const { return header_.size(); }
  // Where entry i's value lies in the block.
  uint32_t value_position(size_t i) const {
    layout();
    return positions_[i];
  }
  // The block as it sits at block_position (relative to the base of the
  // structure that holds it).
  std::vector<uint8_t> build(uint32_t block_position) const {
    layout();
    const int64_t bias = base_ == Base::outer ? int64_t(block_position) : base_ == Base::block ? 0 : -10;
    std::vector<uint8_t> out = header_;
    w_.put(out, count_override_.value_or(uint16_t(entries_.size())), 2);
    std::vector<uint8_t> values;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      w_.put(out, e.tag, 2);
      w_.put(out, e.type, 2);
      w_.put(out, e.count, 4);
      if (e.literal) {
        w_.put(out, *e.literal, 4);
      } else if (inline_value(e)) {
        std::vector<uint8_t> v = e.stored;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.begin() + 4);
      } else {
        w_.put(out, uint32_t(int64_t(positions_[i]) + bias), 4);
        values.insert(values.end(), e.stored.begin(), e.stored.end());
      }
    }
    w_.put(out, 0, 4);
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> stored;
    std::optional<uint32_t> literal;
  };
  static bool inline_value(const Entry& e) { return e.literal || uint64_t(e.count) * tiff_value_size(e.type) <= 4; }
  void layout() const {
    positions_.clear();
    uint32_t directory = uint32_t(header_.size());
    uint32_t cursor = directory + 2 + 12 * uint32_t(entries_.size()) + 4;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (inline_value(e)) {
        positions_.push_back(directory + 2 + 12 * uint32_t(i) + 8);
      } else {
        positions_.push_back(cursor);
        cursor += uint32_t(e.stored.size());
      }
    }
  }

  ByteWriter w_;
  std::vector<uint8_t> header_;
  Base base_;
  std::vector<Entry> entries_;
  std::optional<uint16_t> count_override_;
  mutable std::vector<uint32_t> positions_;
};

// A TIFF file whose first directory names the camera and points at an EXIF
// directory whose MakerNote entry holds the note, placed at note_at.
inline std::vector<uint8_t> tiff_with_note(ByteOrder order, const std::string& make, const std::string& model,
                                           const NoteBuilder& note, uint32_t note_at = 0x200) {
  TiffBuilder t(order);
  TiffDir& exif = t.detached();
  const std::vector<uint8_t> block = note.build(note_at);
  exif.field(37500, kUndefined, uint32_t(block.size()), note_at);
  TiffDir& ifd = t.ifd();
  ifd.ascii(271, make);
  if (!model.empty()) ifd.ascii(272, model);
  ifd.pointer(34665, exif);
  t.blob(note_at, block);
  return t.build();
}

// A Canon colour-data block of count values, laid out as the camera whose
// block has that many (582, 653, 5120; others as 600): multipliers s bytes
// in, YCbCr multipliers in 10-byte passes from s + 8 until one whose second
// value is 1170 (a later such pass must not count), the white level after a
// marker. Multipliers 2002, 1185, 1187, 2364; YCbCr 7, 1170, 9, 8; white 16383.
inline std::vector<uint16_t> canon_color_block(uint32_t count) {
  const uint32_t s = count == 582 ? 50 : count == 653 ? 68 : count == 5120 ? 142 : 126;
  std::vector<uint16_t> v(count, 0);
  v[s / 2] = 2002, v[s / 2 + 1] = 1185, v[s / 2 + 2] = 1187, v[s / 2 + 3] = 2364;
  const uint32_t k = (s + 8) / 2 + 1 + 3 * 5;
  v[k] = 7, v[k + 1] = 1170, v[k + 2] = 9, v[k + 3] = 8;
  v[k + 5] = 5, v[k + 6] = 1170;
  v[count / 2 - 10] = 0x2CAB, v[count / 2 - 9] = 16383;
  return v;
}

}  // namespace halvex::testing
