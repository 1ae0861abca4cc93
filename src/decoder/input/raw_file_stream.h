// A whole file held in memory and read through operations with the meaning
// of the C library's file operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace halvex {

// Gives back the bytes of a file a stream held: pages mapped for them alone
// (`mapped` bytes of them), or else the heap's.
struct FileBytesRelease {
  size_t mapped = 0;
  void operator()(uint8_t* bytes) const;
};
using FileBytes = std::unique_ptr<uint8_t[], FileBytesRelease>;

struct RawFileStream {
  int64_t handle = 0;
  uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t position = 0;
  int32_t capacity = 0;
  bool read_only = false;   // data holds a file's bytes: writes store nothing
  bool pool_owned = false;  // data came from pool_alloc
  // The file's bytes, when the stream holds them itself: not the pool's,
  // whose kept block serves the image buffer of the next load.
  FileBytes file_bytes;
  size_t file_bytes_size = 0;
};

inline constexpr int32_t kWholeReadCapacity = 100'000'000;
inline constexpr int32_t kScratchCapacity = 1'000'000;

// The whole file read into a buffer of the stream (a regular file only, opened
// without waiting); null when it cannot be opened or read, or is empty.
RawFileStream* raw_stream_open_file(const std::filesystem::path& path);
// The same for a file already open (a regular file only): read from its
// start, whatever the descriptor's position; the descriptor stays open.
RawFileStream* raw_stream_open_descriptor(int fd);
// raw_stream_open_file under the name the decoder's callers use; the mode is
// not used.
RawFileStream* raw_stream_open_mapped(const std::filesystem::path& path, const char* mode);
// Reads up to 100,000,000 bytes of the file into a pool buffer; on failure
// shows "Open File failed, Error code: %d" and returns null.
RawFileStream* raw_stream_open_whole(const char* path, const char* mode);
// An empty stream of 1,000,000 writable bytes.
RawFileStream* raw_stream_create_scratch();
// Wraps bytes the caller owns (tests, fuzzing); nothing is copied or freed.
RawFileStream* raw_stream_open_memory(const uint8_t* data, int32_t size);
int raw_stream_close(RawFileStream* s);

size_t raw_stream_write(const void* source, size_t item_size, size_t count, RawFileStream* s);
int raw_stream_scan(RawFileStream* s, const char* format, void* out);

inline size_t raw_stream_read(void* dest, size_t item_size, size_t count, RawFileStream* s) {
  if (item_size == 0 || count == 0) return 0;
  const uint64_t wanted = uint64_t(item_size) * count;
  if (s->position < 0 || s->position >= s->size) return 0;
  const uint64_t left = uint64_t(s->size - s->position);
  const uint64_t n = wanted < left ? wanted : left;
  std::memcpy(dest, s->data + s->position, n);
  s->position += int32_t(n);
  return n / item_size;
}

inline int raw_stream_getc(RawFileStream* s) {
  if (s->position < 0 || s->position >= s->size) return -1;
  return s->data[s->position++];
}

// Fills a most-significant-first bit buffer from the stream's bytes, read in
// place, until it holds `wanted` bits or the data ends. With byte stuffing,
// 0xFF 0x00 is a data byte 0xFF; 0xFF and anything else (or the end) is a
// marker that ends the data. Inlined into each bit reader's own loop.
[[gnu::always_inline]] inline void raw_stream_refill_bits(RawFileStream* s, bool stuffing, int wanted, uint32_t& buffer,
                                                          int32_t& count, bool& marker) {
  const uint8_t* const data = s->data;
  const int32_t size = s->size;
  int32_t at = s->position;
  while (!marker && count < wanted) {
    if (at < 0 || at >= size) break;
    const int c = data[at++];
    if (stuffing && c == 0xFF) {
      const int next = at < size ? data[at++] : -1;
      if (next != 0) {
        marker = true;
        break;
      }
    }
    buffer = (buffer << 8) + uint32_t(c);
    count += 8;
  }
  s->position = at;
}

// As fgets: up to n - 1 bytes, through the first newline. The line is found
// and copied as a block, not a byte at a time (header texts are read so).
inline char* raw_stream_gets(char* dest, int n, RawFileStream* s) {
  if (n <= 0 || s->position < 0 || s->position >= s->size) return nullptr;
  const uint8_t* from = s->data + s->position;
  size_t length = size_t(std::min<int64_t>(int64_t(n) - 1, int64_t(s->size) - s->position));
  if (const void* newline = std::memchr(from, '\n', length))
    length = size_t(static_cast<const uint8_t*>(newline) - from) + 1;
  std::memcpy(dest, from, length);
  dest[length] = 0;
  s->position += int32_t(length);
  return dest;
}

inline int raw_stream_seek(RawFileStream* s, int64_t offset, int origin) {
  int64_t p = s->position;
  if (origin == SEEK_SET) p = offset;
  else if (origin == SEEK_CUR) p += offset;
  else if (origin == SEEK_END) p = int64_t(s->size) + offset;
  else return 0;
  // Positions beyond 32 bits are as far outside the data as any other.
  if (p > INT32_MAX) p = INT32_MAX;
  if (p < INT32_MIN) p = INT32_MIN;
  s->position = int32_t(p);
  return 0;
}

inline int32_t raw_stream_tell(const RawFileStream* s) { return s->position; }
inline bool raw_stream_at_end(const RawFileStream* s) { return s->position >= s->size; }

}  // namespace halvex
