// What the parser targets share: a fresh decoder whose input is the fuzzer's
// bytes, and the decoder's own ways of giving a file up. Anything else that
// leaves a parser (another exception, a crash, a sanitizer report, a hang)
// is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/raw_file_stream.h"

namespace halvex::fuzz {

// A decoder with identification's starting state reading a copy of the
// input: a memory stream, or a C file stream for the thumbnail instance, as
// the system gives them. A new decoder per input keeps one input's state
// from reaching the next, so every finding replays on its own.
class FuzzDecoder {
 public:
  FuzzDecoder(const uint8_t* data, size_t size, DecoderInstanceKind kind = DecoderInstanceKind::main)
      : bytes_(data, data + size), d_(std::make_unique<Decoder>(kind)) {
    // A memory stream of no bytes cannot be opened; one zero byte says as little.
    if (bytes_.empty()) bytes_.push_back(0);
    d_->reset_identification_fields();
    if (kind == DecoderInstanceKind::thumbnail) {
      file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
      if (file_) d_->input = DecoderInput(file_);
    } else {
      stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
      d_->input = DecoderInput(stream_);
    }
  }
  ~FuzzDecoder() {
    d_->input = DecoderInput();
    if (stream_) raw_stream_close(stream_);
    if (file_) std::fclose(file_);
  }
  FuzzDecoder(const FuzzDecoder&) = delete;
  FuzzDecoder& operator=(const FuzzDecoder&) = delete;

  Decoder& operator*() { return *d_; }
  Decoder* operator->() { return d_.get(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int32_t size() const { return int32_t(bytes_.size()); }

  // Runs one parser from the start of the input. The decoder refuses a file
  // by its access-violation exception, the int exception 1 or, in a loader,
  // UnsupportedRawData; those end the input quietly.
  template <class Parser>
  void run(Parser&& parser) {
    if (!d_->input.is_open()) return;
    d_->input.seek(0, SEEK_SET);
    try {
      parser(*d_);
    } catch (const DecoderAccessViolation&) {
    } catch (int) {
    } catch (const UnsupportedRawData&) {
    }
  }

 private:
  std::vector<uint8_t> bytes_;
  std::unique_ptr<Decoder> d_;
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
