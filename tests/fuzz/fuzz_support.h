// What the parser targets share: a fresh decoder whose input is the fuzzer's
// bytes, and the decoder's own ways of giving a file up. Anything else that
// leaves a parser (another exception, a crash, a sanitizer report, a hang)
// is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"

namespace halvex::fuzz {

// A decoder with identification's starting state reading a copy of the
// input: a memory stream, or a C file stream for the thumbnail instance, as
// the system gives them. Every input starts from the same state, so that one
// input's state never reaches the next and every finding replays on its own.
// The decoder object (about 400 KiB) is kept and its state copied over from a
// pristine one: a fresh object per input costs the sanitizer's allocator
// hundreds of page faults, which slowed the targets a hundredfold.
class FuzzDecoder {
 public:
  FuzzDecoder(const uint8_t* data, size_t size, DecoderInstanceKind kind = DecoderInstanceKind::main)
      : bytes_(data, data + size), d_(instance(kind)) {
    // A memory stream of no bytes cannot be opened; one zero byte says as little.
    if (bytes_.empty()) bytes_.push_back(0);
    static_cast<DecoderState&>(d_) = pristine();
    std::memcpy(d_.gamma_params, pristine_gamma(), sizeof d_.gamma_params);
    if (kind == DecoderInstanceKind::thumbnail) {
      file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
      if (file_) d_.input = DecoderInput(file_);
    } else {
      stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
      d_.input = DecoderInput(stream_);
    }
  }
  ~FuzzDecoder() {
    d_.input = DecoderInput();
    if (stream_) raw_stream_close(stream_);
    if (file_) std::fclose(file_);
  }
  FuzzDecoder(const FuzzDecoder&) = delete;
  FuzzDecoder& operator=(const FuzzDecoder&) = delete;

  Decoder& operator*() { return d_; }
  Decoder* operator->() { return &d_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Changes one byte of the decoder's copy of the input (before it reads).
  void patch(size_t at, uint8_t value) {
    if (at < bytes_.size()) bytes_[at] = value;
  }
  int32_t size() const { return int32_t(bytes_.size()); }

  // Runs one parser from the start of the input. The decoder refuses a file
  // by its access-violation exception, the int exception 1 or, in a loader,
  // UnsupportedRawData; those end the input quietly.
  template <class Parser>
  void run(Parser&& parser) {
    if (!d_.input.is_open()) return;
    d_.input.seek(0, SEEK_SET);
    try {
      parser(d_);
    } catch (const DecoderAccessViolation&) {
    } catch (int) {
    } catch (const UnsupportedRawData&) {
    }
  }

 private:
  // One object per instance kind, for the life of the process.
  static Decoder& instance(DecoderInstanceKind kind) {
    static Decoder main_instance(DecoderInstanceKind::main);
    static Decoder thumbnail_instance(DecoderInstanceKind::thumbnail);
    return kind == DecoderInstanceKind::thumbnail ? thumbnail_instance : main_instance;
  }
  static Decoder& pristine_decoder() {
    static Decoder* d = [] {
      auto* fresh = new Decoder(DecoderInstanceKind::main);
      fresh->reset_identification_fields();
      return fresh;
    }();
    return *d;
  }
  static const DecoderState& pristine() { return pristine_decoder(); }
  static const double* pristine_gamma() { return pristine_decoder().gamma_params; }

  std::vector<uint8_t> bytes_;
  Decoder& d_;
  RawFileStream* stream_ = nullptr;
  FILE* file_ = nullptr;
};

// The first bytes of an input choose among a target's variants (entry
// point, byte order, instance); the rest is the data. Reads one byte and
// moves past it; 0 when the input is empty.
inline uint8_t take_byte(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  const uint8_t b = data[0];
  ++data;
  --size;
  return b;
}

}  // namespace halvex::fuzz
