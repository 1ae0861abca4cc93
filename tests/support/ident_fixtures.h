// Small byte-level fixtures for identification tests: a file image built in
// memory and a decoder instance reading it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "decoder/camera_rule_ids.h"
#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"

namespace halvex::ident {

// Rules print by their name in test messages.
inline std::ostream& operator<<(std::ostream& os, CameraRuleId rule) { return os << kCameraRuleNames[size_t(rule)]; }

}  // namespace halvex::ident

namespace halvex::testing {

// A file image that grows as values are written into it.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}

  FileBytes& text(size_t offset, const std::string& s) { return raw(offset, s.data(), s.size()); }
  // The text with its terminating 0 byte.
  FileBytes& text0(size_t offset, const std::string& s) { return raw(offset, s.c_str(), s.size() + 1); }
  FileBytes& raw(size_t offset, const void* data, size_t n) {
    grow(offset + n);
    std::memcpy(bytes_.data() + offset, data, n);
    return *this;
  }
  FileBytes& bytes(size_t offset, std::initializer_list<uint8_t> list) {
    grow(offset + list.size());
    size_t i = offset;
    for (uint8_t b : list) bytes_[i++] = b;
    return *this;
  }
  FileBytes& u8(size_t offset, uint8_t v) { return bytes(offset, {v}); }
  FileBytes& u16be(size_t offset, uint16_t v) { return bytes(offset, {uint8_t(v >> 8), uint8_t(v)}); }
  FileBytes& u16le(size_t offset, uint16_t v) { return bytes(offset, {uint8_t(v), uint8_t(v >> 8)}); }
  FileBytes& u32be(size_t offset, uint32_t v) {
    return bytes(offset, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  FileBytes& u32le(size_t offset, uint32_t v) {
    return bytes(offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  FileBytes& resize(size_t size) {
    bytes_.resize(size);
    return *this;
  }

  const std::vector<uint8_t>& data() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  void grow(size_t n) {
    if (bytes_.size() < n) bytes_.resize(n);
  }
  std::vector<uint8_t> bytes_;
};

// A decoder instance of its own over a file image (kept alive here).
class DecoderOnBytes {
 public:
  explicit DecoderOnBytes(const FileBytes& file, DecoderInstanceKind kind = DecoderInstanceKind::main)
      : bytes_(file.data()), decoder_(std::make_unique<Decoder>(kind)) {
    if (kind == DecoderInstanceKind::thumbnail) {
      file_ = fmemopen(bytes_.empty() ? nullptr : bytes_.data(), bytes_.size(), "rb");
      decoder_->input = DecoderInput(file_);
    } else {
      stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
      decoder_->input = DecoderInput(stream_);
    }
  }
  ~DecoderOnBytes() {
    decoder_->input = DecoderInput();
    if (stream_) raw_stream_close(stream_);
    if (file_) std::fclose(file_);
  }
  DecoderOnBytes(const DecoderOnBytes&) = delete;
  DecoderOnBytes& operator=(const DecoderOnBytes&) = delete;

  Decoder& operator*() { return *decoder_; }
  Decoder* operator->() { return decoder_.get(); }

  // Identification as a caller runs it.
  void identify() { decoder_->identify_guarded(); }
  // Only the reset, the header read and the header tests.
  void header_tests() {
    decoder_->reset_identification_fields();
    decoder_->identify_by_header(decoder_->read_file_header());
  }

 private:
  std::vector<uint8_t> bytes_;
  std::unique_ptr<Decoder> decoder_;
  RawFileStream* stream_ = nullptr;
  FILE* file_ = nullptr;
};

inline std::string routine_name(DecoderRoutine routine) {
  const char* name = decoder_routine_name(routine);
  return name ? name : "none";
}

// A decoder after the reset, holding a plausible non-DNG raw file of an
// unknown maker, with its input over the given bytes: where the correction
// tests start.
struct Corrections {
  explicit Corrections(FileBytes file = FileBytes(64), DecoderInstanceKind kind = DecoderInstanceKind::main)
      : d(file, kind) {
    d->reset_identification_fields();
    d->read_file_header();
    d->size_key = 0;
    std::strcpy(d->make, "Foo");
    std::strcpy(d->model, "Bar");
    d->raw_width = d->width = 100;
    d->raw_height = d->height = 80;
    d->load_raw = &Decoder::unpacked_load_raw;
  }
  Decoder* operator->() { return d.operator->(); }
  DecoderOnBytes d;
};

}  // namespace halvex::testing
