// The input of one decoder instance: a RawFileStream (main and calibration
// instances) or a C file stream (thumbnail instance). Both give identical
// results; the choice is a predictable branch, not a virtual call. A C
// stream is read by one instance on one thread at a time, so its reads skip
// the C library's stream lock (taken and released on every call otherwise,
// several times for each directory entry of a walk).
#pragma once

#include <cstdint>
#include <cstdio>

#include "decoder/input/raw_file_stream.h"

namespace halvex {

class DecoderInput {
 public:
  DecoderInput() = default;
  explicit DecoderInput(RawFileStream* stream) : stream_(stream) {}
  explicit DecoderInput(FILE* file) : file_(file) {}

  RawFileStream* stream() const { return stream_; }
  FILE* file() const { return file_; }
  bool is_open() const { return stream_ || file_; }

  size_t read(void* dest, size_t item_size, size_t count) {
    if (stream_) return raw_stream_read(dest, item_size, count, stream_);
    if (file_) return fread_unlocked(dest, item_size, count, file_);
    return 0;
  }
  int getc() {
    if (stream_) return raw_stream_getc(stream_);
    if (file_) return fgetc_unlocked(file_);
    return -1;
  }
  char* gets(char* dest, int n) {
    if (stream_) return raw_stream_gets(dest, n, stream_);
    if (file_) return fgets_unlocked(dest, n, file_);
    return nullptr;
  }
  int seek(int64_t offset, int origin) {
    if (stream_) return raw_stream_seek(stream_, offset, origin);
    if (file_) {
      // The C library refills its whole buffer on every seek, also to where
      // the stream already is; on the decoder's read-only streams (nothing
      // pushed back, nothing written) such a seek changes nothing unless the
      // stream is at its end, so it is skipped.
      if (origin == SEEK_SET && offset >= 0 && !feof_unlocked(file_)) {
        const int64_t here = std::ftell(file_);
        if (here == offset) return 0;
        // A short step forward (past the rest of a directory entry) is read
        // past instead, mostly from the buffer; a step that meets the end
        // takes the real seek below, which leaves the stream as it would
        // have.
        if (here >= 0 && offset > here && offset - here <= kReadPastBytes) {
          char skipped[kReadPastBytes];
          const size_t step = size_t(offset - here);
          if (fread_unlocked(skipped, 1, step, file_) == step) return 0;
        }
      }
      // A C stream refuses negative positions; a stream position past them
      // reads nothing either, so park it at the end instead.
      if (std::fseek(file_, long(offset), origin) != 0) std::fseek(file_, 0, SEEK_END);
      return 0;
    }
    return 0;
  }
  int64_t tell() const {
    if (stream_) return raw_stream_tell(stream_);
    if (file_) return std::ftell(file_);
    return 0;
  }
  size_t write(const void* source, size_t item_size, size_t count) {
    if (stream_) return raw_stream_write(source, item_size, count, stream_);
    if (file_) return std::fwrite(source, item_size, count, file_);
    return 0;
  }
  int scan(const char* format, void* out) {
    if (stream_) return raw_stream_scan(stream_, format, out);
    if (file_) return std::fscanf(file_, format, out);
    return 0;
  }
  bool at_end() const {
    if (stream_) return raw_stream_at_end(stream_);
    if (file_) return feof_unlocked(file_) != 0;
    return true;
  }

 private:
  static constexpr int64_t kReadPastBytes = 64;
  RawFileStream* stream_ = nullptr;
  FILE* file_ = nullptr;
};

// Length of the input in bytes; the position is kept.
inline int64_t input_length(DecoderInput& input) {
  const int64_t position = input.tell();
  input.seek(0, SEEK_END);
  const int64_t length = input.tell();
  input.seek(position, SEEK_SET);
  return length;
}

}  // namespace halvex
