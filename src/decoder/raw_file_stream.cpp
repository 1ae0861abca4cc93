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

#include "decoder/buffer_pool.h"
#include "platform/message_box.h"

namespace halvex {

RawFileStream* raw_stream_open_mapped(const wchar_t* path, const char* /*mode*/) {
  const std::string narrow = std::filesystem::path(path).string();
  const int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return nullptr;
  }
  // A stream describes at most 2^31 - 1 bytes; a larger file is seen cut there.
  const size_t length = st.st_size > INT32_MAX ? size_t(INT32_MAX) : size_t(st.st_size);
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
