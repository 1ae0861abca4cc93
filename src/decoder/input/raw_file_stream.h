// A file's bytes in memory, read through operations with the meaning of the
// C library's file operations. A large file is read as its bytes are first
// wanted, in pieces: a load costs the memory and time of the bytes its
// format's directories reach, not of the whole file, and a file cut by
// another program meanwhile reads to where it now ends (never past it, as a
// mapping of the file would, which kills the process).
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

// Reads the pieces of an open file into the bytes of the streams over it,
// each piece once, from any thread.
class FileReader;

struct RawFileStream {
  int64_t handle = 0;
  uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t position = 0;
  int32_t capacity = 0;
  bool read_only = false;   // data holds a file's bytes: writes store nothing
  bool pool_owned = false;  // data came from pool_alloc
  // data[ready_from, ready_to) holds its bytes: all of the stream unless it
  // is read as its bytes are wanted (`reader`), then the pieces of the last
  // wish. Reads outside it ask raw_stream_fill first.
  int32_t ready_from = 0;
  int32_t ready_to = INT32_MAX;
  std::shared_ptr<FileReader> reader;
  // The file's bytes, when the stream holds them itself: not the pool's,
  // whose kept block serves the image buffer of the next load.
  FileBytes file_bytes;
  size_t file_bytes_size = 0;
};

// Files from this size on are read as their bytes are wanted, a piece of
// this size at a time; smaller ones whole when they are opened.
inline constexpr int32_t kFilePieceBytes = 2 << 20;

inline constexpr int32_t kWholeReadCapacity = 100'000'000;
inline constexpr int32_t kScratchCapacity = 1'000'000;

// The file (a regular file only, opened without waiting), its bytes read as
// they are wanted; null with errno set when it cannot be opened. An empty
// file gives an empty stream. A stream holds at most 2^31 - 1 bytes: a
// larger file is seen cut there.
RawFileStream* raw_stream_open_file(const std::filesystem::path& path);
// The same for a file already open (a regular file only): read from its
// start, whatever the descriptor's position; the descriptor stays the
// caller's to close (the stream reads through a copy of its own).
RawFileStream* raw_stream_open_descriptor(int fd);
// raw_stream_open_file under the name the decoder's callers use; the mode is
// not used.
RawFileStream* raw_stream_open_mapped(const std::filesystem::path& path, const char* mode);
// The file's first 100,000,000 bytes, read as they are wanted; on failure
// shows "Open File failed, Error code: %d" and returns null.
RawFileStream* raw_stream_open_whole(const char* path, const char* mode);
// An empty stream of 1,000,000 writable bytes.
RawFileStream* raw_stream_create_scratch();
// Wraps bytes the caller owns (tests, fuzzing); nothing is copied or freed.
RawFileStream* raw_stream_open_memory(const uint8_t* data, int32_t size);
// A stream of its own over the same bytes, for another thread: its reads
// fill the same pieces. The bytes stay with `s`, which must outlive it.
RawFileStream* raw_stream_share(const RawFileStream* s);
int raw_stream_close(RawFileStream* s);

// Reads the pieces of the file that hold bytes [at, at + length) of the
// stream (as far as it goes) and makes them the ready span. A file found
// cut meanwhile lowers the stream's size to where it now ends.
void raw_stream_fill(RawFileStream* s, int64_t at, int64_t length);
// The same, unless the bytes are ready already.
inline void raw_stream_want(RawFileStream* s, int64_t at, int64_t length) {
  if (at < s->ready_from || at + length > s->ready_to) raw_stream_fill(s, at, length);
}

size_t raw_stream_write(const void* source, size_t item_size, size_t count, RawFileStream* s);
int raw_stream_scan(RawFileStream* s, const char* format, void* out);

inline size_t raw_stream_read(void* dest, size_t item_size, size_t count, RawFileStream* s) {
  if (item_size == 0 || count == 0) return 0;
  const uint64_t wanted = uint64_t(item_size) * count;
  if (s->position < 0 || s->position >= s->size) return 0;
  raw_stream_want(s, s->position, int64_t(std::min<uint64_t>(wanted, uint64_t(s->size - s->position))));
  if (s->position >= s->size) return 0;
  const uint64_t left = uint64_t(s->size - s->position);
  const uint64_t n = wanted < left ? wanted : left;
  std::memcpy(dest, s->data + s->position, n);
  s->position += int32_t(n);
  return n / item_size;
}

inline int raw_stream_getc(RawFileStream* s) {
  if (s->position < s->ready_from || s->position >= s->ready_to) raw_stream_fill(s, s->position, 1);
  if (s->position < 0 || s->position >= s->size) return -1;
  return s->data[s->position++];
}

// Fills a most-significant-first bit buffer from the stream's bytes, read in
// place, until it holds `wanted` bits or the data ends. With byte stuffing,
// 0xFF 0x00 is a data byte 0xFF; 0xFF and anything else (or the end) is a
// marker that ends the data. Inlined into each bit reader's own loop.
[[gnu::always_inline]] inline void raw_stream_refill_bits(RawFileStream* s, bool stuffing, int wanted, uint32_t& buffer,
                                                          int32_t& count, bool& marker) {
  int32_t at = s->position;
  // Two bytes for each byte of bits at most (0xFF 0x00).
  const int64_t most = 2 * ((int64_t(wanted) + 7) >> 3);
  if (at < s->ready_from || at + most > s->ready_to) raw_stream_fill(s, at, most);
  const uint8_t* const data = s->data;
  const int32_t size = std::min(s->size, s->ready_to);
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
  raw_stream_want(s, s->position, std::min<int64_t>(int64_t(n) - 1, int64_t(s->size) - s->position));
  if (s->position >= s->size) return nullptr;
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
