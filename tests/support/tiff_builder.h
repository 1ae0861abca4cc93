// Builds TIFF structures in memory for tests: a header in either byte order,
// directories with entries of any type (values inline or out of line), chains,
// sub-directory and EXIF pointers, and raw byte blobs at chosen offsets.
//
//   TiffBuilder t(ByteOrder::big);
//   auto& exif = t.detached();
//   exif.rationals(33434, {{1, 250}});
//   t.ifd().ascii(271, "Canon").shorts(274, {6}).pointer(34665, exif);
//   std::vector<uint8_t> file = t.build();
//
// Offsets inside the structure are relative to the TIFF header; prefix(n)
// puts n bytes before the header, so the structure's base is n.
// DecoderFile hands the bytes to a Decoder as its input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"

namespace halvex::testing {

enum class ByteOrder { little, big };

enum TiffType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
  kIfd = 13,
};

// Bytes of one value of a type, as TIFF readers decide inline values.
inline uint32_t tiff_value_size(uint32_t type) {
  static const char sizes[] = "11124811248484";
  return type < 14 ? uint32_t(sizes[type] - '0') : 1;
}

// Values encoded in one byte order.
class ByteWriter {
 public:
  explicit ByteWriter(ByteOrder order) : little_(order == ByteOrder::little) {}
  bool little() const { return little_; }
  void put(std::vector<uint8_t>& out, uint64_t value, int size) const {
    for (int i = 0; i < size; ++i) {
      const int shift = little_ ? 8 * i : 8 * (size - 1 - i);
      out.push_back(uint8_t(value >> shift));
    }
  }
  std::vector<uint8_t> u16(std::initializer_list<uint16_t> values) const {
    std::vector<uint8_t> out;
    for (uint16_t v : values) put(out, v, 2);
    return out;
  }
  std::vector<uint8_t> u32(std::initializer_list<uint32_t> values) const {
    std::vector<uint8_t> out;
    for (uint32_t v : values) put(out, v, 4);
    return out;
  }
  std::vector<uint8_t> f32(std::initializer_list<float> values) const {
    std::vector<uint8_t> out;
    for (float v : values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put(out, bits, 4);
    }
    return out;
  }

 private:
  bool little_;
};

class TiffBuilder;

class TiffDir {
 public:
  TiffDir(const ByteWriter& writer, size_t index) : w_(writer), index_(index) {}

  TiffDir& bytes(uint16_t tag, const std::vector<uint8_t>& v) { return raw_value(tag, kByte, uint32_t(v.size()), v); }
  TiffDir& undefined(uint16_t tag, const std::vector<uint8_t>& v) {
    return raw_value(tag, kUndefined, uint32_t(v.size()), v);
  }
  // The text and its terminating NUL.
  TiffDir& ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return raw_value(tag, kAscii, uint32_t(v.size()), v);
  }
  TiffDir& shorts(uint16_t tag, const std::vector<uint16_t>& values) { return integers(tag, kShort, values, 2); }
  TiffDir& longs(uint16_t tag, const std::vector<uint32_t>& values) { return integers(tag, kLong, values, 4); }
  TiffDir& sshorts(uint16_t tag, const std::vector<int16_t>& values) { return integers(tag, kSShort, values, 2); }
  TiffDir& slongs(uint16_t tag, const std::vector<int32_t>& values) { return integers(tag, kSLong, values, 4); }
  TiffDir& rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values) {
    std::vector<uint8_t> v;
    for (const auto& [n, d] : values) {
      w_.put(v, n, 4);
      w_.put(v, d, 4);
    }
    return raw_value(tag, kRational, uint32_t(values.size()), v);
  }
  TiffDir& srationals(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>>& values) {
    std::vector<uint8_t> v;
    for (const auto& [n, d] : values) {
      w_.put(v, uint32_t(n), 4);
      w_.put(v, uint32_t(d), 4);
    }
    return raw_value(tag, kSRational, uint32_t(values.size()), v);
  }
  TiffDir& floats(uint16_t tag, const std::vector<float>& values) {
    std::vector<uint8_t> v;
    for (float f : values) {
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      w_.put(v, bits, 4);
    }
    return raw_value(tag, kFloat, uint32_t(values.size()), v);
  }
  TiffDir& doubles(uint16_t tag, const std::vector<double>& values) {
    std::vector<uint8_t> v;
    for (double f : values) {
      uint64_t bits;
      std::memcpy(&bits, &f, 8);
      w_.put(v, bits, 8);
    }
    return raw_value(tag, kDouble, uint32_t(values.size()), v);
  }
  // Any type and count with the value bytes exactly as stored in the file.
  // Inline when count x type size is 4 or less (the bytes fill the value
  // field, padded with zeros), else placed out of line.
  TiffDir& raw_value(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& stored) {
    Entry e{tag, type, count, {}, {}, {}};
    e.data = stored;
    entries_.push_back(std::move(e));
    return *this;
  }
  // An entry whose 4-byte value field is written as given (an inline value or
  // an offset of the test's choosing); nothing else is written for it.
  TiffDir& field(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_field) {
    Entry e{tag, type, count, {}, {}, {}};
    e.literal_field = value_field;
    entries_.push_back(std::move(e));
    return *this;
  }
  // A LONG entry holding the offset of another directory (EXIF, maker
  // sub-directory); several targets make a SubIFDs-style list.
  TiffDir& pointer(uint16_t tag, const TiffDir& target) { return pointers(tag, {&target}); }
  TiffDir& pointers(uint16_t tag, const std::vector<const TiffDir*>& targets) {
    Entry e{tag, kLong, uint32_t(targets.size()), {}, {}, {}};
    for (const TiffDir* t : targets) e.targets.push_back(t->index_);
    entries_.push_back(std::move(e));
    return *this;
  }
  // The next-directory offset written literally (0 ends the chain; pointing
  // back makes a loop).
  TiffDir& next_offset(uint32_t offset) {
    next_override_ = offset;
    return *this;
  }
  // The entry count written literally; the entries written stay as added.
  TiffDir& entry_count(uint16_t count) {
    count_override_ = count;
    return *this;
  }
  // Offset from the TIFF header, known after TiffBuilder::build.
  uint32_t offset() const { return offset_; }

 private:
  friend class TiffBuilder;
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> data;
    std::optional<uint32_t> literal_field;
    std::vector<size_t> targets;
    uint32_t data_offset = 0;
    bool inline_value() const {
      if (literal_field) return true;
      if (!targets.empty()) return targets.size() <= 1;
      return uint32_t(count * tiff_value_size(type)) <= 4;
    }
    size_t stored_size() const { return targets.empty() ? data.size() : targets.size() * 4; }
  };
  template <class T>
  TiffDir& integers(uint16_t tag, uint16_t type, const std::vector<T>& values, int size) {
    std::vector<uint8_t> v;
    for (T x : values) w_.put(v, uint64_t(x), size);
    return raw_value(tag, type, uint32_t(values.size()), v);
  }
  uint32_t size() const { return uint32_t(2 + 12 * entries_.size() + 4); }

  const ByteWriter& w_;
  size_t index_;
  std::vector<Entry> entries_;
  std::optional<uint32_t> next_override_;
  std::optional<uint16_t> count_override_;
  std::optional<size_t> chain_next_;
  uint32_t offset_ = 0;
};

class TiffBuilder {
 public:
  explicit TiffBuilder(ByteOrder order = ByteOrder::little) : w_(order) {}
  TiffBuilder(const TiffBuilder&) = delete;
  TiffBuilder& operator=(const TiffBuilder&) = delete;

  const ByteWriter& writer() const { return w_; }

  // The first directory of the header's chain.
  TiffDir& ifd() {
    if (chain_.empty()) add_ifd();
    return dirs_[chain_.front()];
  }
  // A new directory at the end of the header's chain.
  TiffDir& add_ifd() {
    TiffDir& d = detached();
    if (!chain_.empty()) dirs_[chain_.back()].chain_next_ = d.index_;
    chain_.push_back(d.index_);
    return d;
  }
  // A directory that only pointers reach.
  TiffDir& detached() {
    dirs_.emplace_back(w_, dirs_.size());
    return dirs_.back();
  }
  // Raw bytes at a chosen offset from the header; directories and values are
  // laid out around them.
  TiffBuilder& blob(uint32_t offset, const std::vector<uint8_t>& bytes) {
    blobs_.push_back({offset, bytes});
    return *this;
  }
  // Bytes before the header: the structure's base offset in the file.
  TiffBuilder& prefix(size_t n, uint8_t fill = 0) {
    prefix_.assign(n, fill);
    return *this;
  }
  // The header's first-directory offset written literally.
  TiffBuilder& first_offset(uint32_t offset) {
    first_override_ = offset;
    return *this;
  }
  // The byte-order signature written literally (for wrong signatures).
  TiffBuilder& signature(uint16_t value) {
    signature_override_ = value;
    return *this;
  }
  // Zero bytes appended until the structure holds at least n bytes.
  TiffBuilder& pad_to(size_t n) {
    min_size_ = n;
    return *this;
  }

  std::vector<uint8_t> build() {
    // Layout: directories in creation order, each followed by its values.
    uint32_t cursor = 8;
    auto allocate = [&](uint32_t size) {
      for (bool moved = true; moved;) {
        moved = false;
        cursor = (cursor + 1) & ~1u;
        for (const Blob& b : blobs_) {
          const uint32_t end = b.offset + uint32_t(b.bytes.size());
          if (cursor < end && cursor + size > b.offset) {
            cursor = end;
            moved = true;
          }
        }
      }
      const uint32_t at = cursor;
      cursor += size;
      return at;
    };
    for (TiffDir& d : dirs_) {
      d.offset_ = allocate(d.size());
      for (auto& e : d.entries_)
        if (!e.inline_value()) e.data_offset = allocate(uint32_t(e.stored_size()));
    }
    std::vector<uint8_t> out(cursor, 0);
    for (const Blob& b : blobs_) {
      if (out.size() < b.offset + b.bytes.size()) out.resize(b.offset + b.bytes.size(), 0);
    }
    if (out.size() < min_size_) out.resize(min_size_, 0);
    auto store = [&](uint32_t at, const std::vector<uint8_t>& bytes) {
      if (out.size() < at + bytes.size()) out.resize(at + bytes.size(), 0);
      std::memcpy(out.data() + at, bytes.data(), bytes.size());
    };
    auto encoded = [&](uint64_t v, int size) {
      std::vector<uint8_t> b;
      w_.put(b, v, size);
      return b;
    };

    const uint16_t sig = signature_override_.value_or(w_.little() ? 0x4949 : 0x4D4D);
    store(0, {uint8_t(sig >> 8), uint8_t(sig)});
    store(2, encoded(42, 2));
    const uint32_t first = first_override_.value_or(chain_.empty() ? 0 : dirs_[chain_.front()].offset_);
    store(4, encoded(first, 4));

    for (const TiffDir& d : dirs_) {
      std::vector<uint8_t> bytes;
      w_.put(bytes, d.count_override_.value_or(uint16_t(d.entries_.size())), 2);
      for (const auto& e : d.entries_) {
        w_.put(bytes, e.tag, 2);
        w_.put(bytes, e.type, 2);
        w_.put(bytes, e.count, 4);
        std::vector<uint8_t> value;
        if (!e.targets.empty()) {
          for (size_t t : e.targets) w_.put(value, dirs_[t].offset_, 4);
        } else {
          value = e.data;
        }
        if (e.literal_field) {
          w_.put(bytes, *e.literal_field, 4);
        } else if (e.inline_value()) {
          value.resize(4, 0);
          bytes.insert(bytes.end(), value.begin(), value.begin() + 4);
        } else {
          w_.put(bytes, e.data_offset, 4);
          store(e.data_offset, value);
        }
      }
      uint32_t next = 0;
      if (d.next_override_) {
        next = *d.next_override_;
      } else if (d.chain_next_) {
        next = dirs_[*d.chain_next_].offset_;
      }
      w_.put(bytes, next, 4);
      store(d.offset_, bytes);
    }
    for (const Blob& b : blobs_) store(b.offset, b.bytes);

    std::vector<uint8_t> file = prefix_;
    file.insert(file.end(), out.begin(), out.end());
    return file;
  }

 private:
  struct Blob {
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  ByteWriter w_;
  std::deque<TiffDir> dirs_;
  std::vector<size_t> chain_;
  std::vector<Blob> blobs_;
  std::vector<uint8_t> prefix_;
  std::optional<uint32_t> first_override_;
  std::optional<uint16_t> signature_override_;
  size_t min_size_ = 0;
};

// Hands a byte buffer to a decoder as its input for the object's lifetime:
// a memory stream for the main and calibration instances, a C file stream
// for the thumbnail instance, as the system does.
class DecoderFile {
 public:
  DecoderFile(Decoder& decoder, std::vector<uint8_t> bytes) : d_(decoder), bytes_(std::move(bytes)) {
    // Memory streams of no bytes cannot be opened; one zero byte reads as nothing useful either.
    if (bytes_.empty()) bytes_.resize(1);
    if (d_.is_thumbnail_instance()) {
      file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
      if (!file_) throw std::runtime_error("fmemopen failed");
      d_.input = DecoderInput(file_);
    } else {
      stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
      d_.input = DecoderInput(stream_);
    }
  }
  ~DecoderFile() {
    d_.input = DecoderInput();
    if (stream_) raw_stream_close(stream_);
    if (file_) std::fclose(file_);
  }
  DecoderFile(const DecoderFile&) = delete;
  DecoderFile& operator=(const DecoderFile&) = delete;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  Decoder& d_;
  std::vector<uint8_t> bytes_;
  RawFileStream* stream_ = nullptr;
  FILE* file_ = nullptr;
};

// A decoder on the heap (the object is large) with identification's fields reset.
inline std::unique_ptr<Decoder> fresh(DecoderInstanceKind kind = DecoderInstanceKind::main) {
  auto d = std::make_unique<Decoder>(kind);
  d->reset_identification_fields();
  return d;
}

}  // namespace halvex::testing
