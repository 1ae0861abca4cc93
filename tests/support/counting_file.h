// A C stream over bytes that records every byte the decoder takes from it,
// for tests that count what a parser reads. At the end it reports an error:
// to the decoder that is the end of the file, but unlike an end of file it
// does not stick, so every read past the end still comes here.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace halvex::test_support {

class CountingFile {
 public:
  // buffer_bytes: the stream's buffer. A tiny one makes what the decoder takes
  // what it reads (every value read again is fetched again); 0 keeps the C
  // library's own buffer, whose refills are what a real file costs.
  explicit CountingFile(std::vector<uint8_t> bytes, size_t buffer_bytes = 2) : bytes_(std::move(bytes)) {
    cookie_io_functions_t io{};
    io.read = [](void* self, char* out, size_t n) -> ssize_t {
      auto& f = *static_cast<CountingFile*>(self);
      const int64_t size = int64_t(f.bytes_.size());
      f.reads_.push_back({f.position_, std::max<int64_t>(0, std::min<int64_t>(int64_t(n), size - f.position_))});
      if (f.position_ >= size) return -1;
      const size_t got = size_t(f.reads_.back().length);
      std::memcpy(out, f.bytes_.data() + f.position_, got);
      f.position_ += int64_t(got);
      return ssize_t(got);
    };
    io.seek = [](void* self, off64_t* offset, int whence) -> int {
      auto& f = *static_cast<CountingFile*>(self);
      const int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position_ : int64_t(f.bytes_.size());
      if (from + *offset < 0) return -1;
      f.position_ = from + *offset;
      *offset = f.position_;
      return 0;
    };
    file_ = fopencookie(this, "rb", io);
    if (file_ && buffer_bytes > 0) {
      buffer_ = std::make_unique<char[]>(buffer_bytes);
      std::setvbuf(file_, buffer_.get(), _IOFBF, buffer_bytes);
    }
  }
  ~CountingFile() {
    if (file_) std::fclose(file_);
  }
  CountingFile(const CountingFile&) = delete;
  CountingFile& operator=(const CountingFile&) = delete;

  FILE* file() const { return file_; }
  // Reads made at or past the end of the bytes (they return nothing).
  int64_t reads_past_end() const {
    return std::count_if(reads_.begin(), reads_.end(), [&](const Read& r) { return r.at >= int64_t(bytes_.size()); });
  }
  // The bytes of [begin, end) fetched, each as often as it was fetched.
  int64_t bytes_within(int64_t begin, int64_t end) const {
    int64_t n = 0;
    for (const Read& r : reads_) n += std::max<int64_t>(0, std::min(end, r.at + r.length) - std::max(begin, r.at));
    return n;
  }
  int64_t bytes_read() const { return bytes_within(0, int64_t(bytes_.size())); }
  // Fetches that returned bytes.
  int64_t fetches() const {
    return std::count_if(reads_.begin(), reads_.end(), [](const Read& r) { return r.length > 0; });
  }

 private:
  struct Read {
    int64_t at;
    int64_t length;
  };
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  std::vector<Read> reads_;
  std::unique_ptr<char[]> buffer_;
  FILE* file_ = nullptr;
};

}  // namespace halvex::test_support
