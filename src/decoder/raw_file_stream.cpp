#include "decoder/raw_file_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "decoder/buffer_pool.h"
#include "platform/message_box.h"

namespace halvex {

namespace {

// A regular, non-empty file opened for reading; -1 otherwise.
int open_regular_file(const char* path, int64_t& size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

// The open file mapped read-only; the stream owns fd from here on.
RawFileStream* map_open_file(int fd, int64_t size) {
  // A stream describes at most 2^31 - 1 bytes; a larger file is seen cut there.
  const size_t length = size > INT32_MAX ? size_t(INT32_MAX) : size_t(size);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  auto* s = new RawFileStream;
  s->handle = fd;
  s->data = static_cast<uint8_t*>(map);
  s->size = int32_t(length);
  s->capacity = s->size;
  s->mapped = true;
  return s;
}

}  // namespace

RawFileStream* raw_stream_open_mapped(const wchar_t* path, const char* /*mode*/) {
  int64_t size = 0;
  const int fd = open_regular_file(std::filesystem::path(path).string().c_str(), size);
  return fd < 0 ? nullptr : map_open_file(fd, size);
}

namespace {

// Reads up to size bytes from the start of the file; what it got.
size_t read_file_start(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

}  // namespace

RawFileStream* raw_stream_open_read(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                                    int64_t keep_limit) {
  int64_t size = 0;
  const int fd = open_regular_file(path.c_str(), size);
  if (fd < 0) return nullptr;
  // A stream describes at most 2^31 - 1 bytes; a larger file is seen cut there.
  const size_t length = size > INT32_MAX ? size_t(INT32_MAX) : size_t(size);
  // The file's bytes are copied, never mapped: another program that cuts the
  // file meanwhile (a sync tool, a copy started again over it) then leaves a
  // shorter file to decode, where a mapping would fault past the new end.
  uint8_t* block = nullptr;
  uint8_t* target = nullptr;
  if (int64_t(length) <= keep_limit) {
    // Grows only: the bytes past this file's end are never part of its stream.
    if (bytes.size() < length) bytes.resize(length);
    target = bytes.data();
  } else {
    block = static_cast<uint8_t*>(pool_alloc(length));
    if (!block) {
      ::close(fd);
      return nullptr;
    }
    target = block;
  }
  const size_t got = read_file_start(fd, target, length);
  ::close(fd);
  // A file cut while it was read is the shorter file.
  if (got == 0) {
    pool_free(block);
    return nullptr;
  }
  RawFileStream* s = raw_stream_open_memory(target, int32_t(got));
  s->pool_owned = block != nullptr;
  return s;
}

RawFileStream* raw_stream_open_whole(const char* path, const char* /*mode*/) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    char text[64];
    std::snprintf(text, sizeof text, "Open File failed, Error code: %d", code);
    platform::show_message_box(text, "Message");
    return nullptr;
  }
  auto* buffer = static_cast<uint8_t*>(pool_alloc(kWholeReadCapacity));
  if (!buffer) {
    ::close(fd);
    return nullptr;
  }
  size_t total = 0;
  while (total < size_t(kWholeReadCapacity)) {
    const ssize_t got = ::read(fd, buffer + total, size_t(kWholeReadCapacity) - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += size_t(got);
  }
  auto* s = new RawFileStream;
  s->handle = fd;
  s->data = buffer;
  s->size = int32_t(total);
  s->capacity = kWholeReadCapacity;
  s->pool_owned = true;
  return s;
}

RawFileStream* raw_stream_create_scratch() {
  auto* buffer = static_cast<uint8_t*>(pool_alloc(kScratchCapacity));
  if (!buffer) return nullptr;
  auto* s = new RawFileStream;
  s->data = buffer;
  s->capacity = kScratchCapacity;
  s->pool_owned = true;
  return s;
}

RawFileStream* raw_stream_open_memory(const uint8_t* data, int32_t size) {
  auto* s = new RawFileStream;
  s->data = const_cast<uint8_t*>(data);
  s->size = size < 0 ? 0 : size;
  s->capacity = s->size;
  return s;
}

int raw_stream_close(RawFileStream* s) {
  if (!s) return 0;
  if (s->mapped) {
    ::munmap(s->data, size_t(s->size));
  } else if (s->pool_owned) {
    pool_free(s->data);
  }
  if (s->handle > 0) ::close(int(s->handle));
  delete s;
  return 0;
}

size_t raw_stream_write(const void* source, size_t item_size, size_t count, RawFileStream* s) {
  if (item_size == 0 || count == 0 || s->mapped) return 0;
  if (s->position < 0 || s->position >= s->capacity) return 0;
  const uint64_t wanted = uint64_t(item_size) * count;
  const uint64_t room = uint64_t(s->capacity - s->position);
  const uint64_t n = wanted < room ? wanted : room;
  std::memcpy(s->data + s->position, source, n);
  s->position += int32_t(n);
  if (s->size < s->position) s->size = s->position;
  return n / item_size;
}

int raw_stream_scan(RawFileStream* s, const char* format, void* out) {
  if (s->position < 0 || s->position >= s->size) return 0;
  // The decoder scans one number at a time from short text fields; a window
  // of the next bytes, NUL-terminated, is all the scan can consume.
  char window[256];
  const int32_t n = std::min<int32_t>(int32_t(sizeof window) - 1, s->size - s->position);
  std::memcpy(window, s->data + s->position, size_t(n));
  window[n] = 0;
  std::string fmt = format;
  fmt += "%n";
  int consumed = 0;
  const int fields = std::sscanf(window, fmt.c_str(), out, &consumed);
  if (fields > 0) s->position += consumed;
  return fields < 0 ? 0 : fields;
}

}  // namespace halvex
