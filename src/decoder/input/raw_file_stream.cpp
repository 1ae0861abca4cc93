#include "decoder/input/raw_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>

#include "core/address_poison.h"
#include "decoder/input/buffer_pool.h"
#include "platform/message_box.h"
#include "platform/regular_file.h"

namespace halvex {

class FileReader {
 public:
  FileReader(int fd, uint8_t* data, int32_t size)
      : fd_(fd),
        data_(data),
        size_(size),
        read_(new std::atomic<bool>[size_t(size / kFilePieceBytes) + 1]),
        end_(size) {
    for (size_t i = 0; i <= size_t(size / kFilePieceBytes); ++i) read_[i].store(false, std::memory_order_relaxed);
  }
  ~FileReader() { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads each piece over bytes [from, to) that is not read yet; returns
  // where the file's bytes end (below the size once the file was found cut).
  int32_t Read(int32_t from, int32_t to) {
    for (int32_t piece = from / kFilePieceBytes; piece <= (to - 1) / kFilePieceBytes; ++piece) {
      if (read_[piece].load(std::memory_order_acquire)) continue;
      std::lock_guard<std::mutex> guard(lock_);
      if (read_[piece].load(std::memory_order_relaxed)) continue;
      const int64_t start = int64_t(piece) * kFilePieceBytes;
      const size_t length = size_t(std::min<int64_t>(kFilePieceBytes, size_ - start));
      size_t got = 0;
      while (got < length) {
        const ssize_t n = ::pread(fd_, data_ + start + got, length - got, off_t(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
      }
      // Cut meanwhile (or unreadable from here on): its bytes end here.
      if (got < length) {
        std::memset(data_ + start + got, 0, length - got);
        end_.store(std::min(end_.load(), int32_t(start + int64_t(got))));
      }
      read_[piece].store(true, std::memory_order_release);
    }
    return end_.load();
  }

 private:
  const int fd_;
  uint8_t* const data_;
  const int32_t size_;
  const std::unique_ptr<std::atomic<bool>[]> read_;
  std::atomic<int32_t> end_;
  std::mutex lock_;
};

namespace {

// Reads the open file's first `size` bytes into `buffer`, wherever the
// descriptor's position is; the count read (a file cut meanwhile gives what
// is left).
size_t read_from_start(int fd, uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

// The number of a file's bytes a stream holds: at most 2^31 - 1 (a larger
// file is seen cut there); 0 for an empty file.
size_t stream_length(int64_t size) { return size > INT32_MAX ? size_t(INT32_MAX) : size > 0 ? size_t(size) : 0; }

// The bytes of the largest stream closed on this thread, kept for the next
// file they hold: loading one picture after another then reads into pages
// touched before, where fresh pages would cost a fault each. Files larger
// than any camera writes are not kept.
struct SpareBytes {
  FileBytes bytes;
  size_t size = 0;
};
constexpr size_t kLargestSpareBytes = size_t(512) << 20;

SpareBytes& spare_bytes() {
  thread_local SpareBytes spare;
  return spare;
}

// Room for `length` bytes of a file, not cleared; null when there is none.
// A large file's bytes get pages of their own, asked for as huge pages: a
// 30 MB raw file read into small fresh pages took a fault for every 4 KiB
// (most of its read time), and the decode that follows strays over them
// again. Pages its load never reaches cost nothing.
FileBytes allocate_file_bytes(size_t length) {
  if (length < size_t(kFilePieceBytes)) return FileBytes(new (std::nothrow) uint8_t[length]);
  const size_t rounded = (length + 4095) & ~size_t(4095);
  return FileBytes(static_cast<uint8_t*>(map_pages(rounded)), FileBytesRelease{rounded});
}

// A stream of the first `length` bytes of the open file (length > 0): read
// whole when it is small, else as its bytes are wanted, through a copy of
// the descriptor. The descriptor is left open.
RawFileStream* stream_of_descriptor(int fd, size_t length) {
  SpareBytes& spare = spare_bytes();
  SpareBytes buffer;
  if (spare.bytes && spare.size >= length) {
    buffer = std::move(spare);
    spare.size = 0;
  } else {
    buffer.bytes = allocate_file_bytes(length);
    buffer.size = length;
  }
  if (!buffer.bytes) return nullptr;
  // Mapped bytes past the file's are out of bounds for the address
  // sanitizer, as the heap's are.
  const size_t mapped = buffer.bytes.get_deleter().mapped;
  unpoison_region(buffer.bytes.get(), mapped);
  poison_region(buffer.bytes.get() + length, mapped > length ? mapped - length : 0);
  auto* s = new RawFileStream;
  s->data = buffer.bytes.get();
  s->read_only = true;
  s->file_bytes = std::move(buffer.bytes);
  s->file_bytes_size = buffer.size;
  if (length < size_t(kFilePieceBytes)) {
    const size_t got = read_from_start(fd, s->data, length);
    s->size = s->capacity = int32_t(got);
    return s;
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    raw_stream_close(s);
    return nullptr;
  }
  s->size = s->capacity = int32_t(length);
  s->reader = std::make_shared<FileReader>(own, s->data, s->size);
  s->ready_from = s->ready_to = 0;
  return s;
}

// An open file of no bytes: a stream that holds none.
RawFileStream* empty_stream() {
  auto* s = new RawFileStream;
  s->read_only = true;
  return s;
}

}  // namespace

void raw_stream_fill(RawFileStream* s, int64_t at, int64_t length) {
  if (!s->reader) return;
  const int64_t from = std::max<int64_t>(at, 0);
  const int64_t to = std::min<int64_t>(std::max<int64_t>(at, 0) + std::max<int64_t>(length, 1), s->size);
  if (from >= to) return;
  const int32_t end = s->reader->Read(int32_t(from), int32_t(to));
  if (end < s->size) s->size = s->capacity = end;
  s->ready_from = int32_t(from / kFilePieceBytes * kFilePieceBytes);
  s->ready_to = int32_t(std::min<int64_t>((to - 1) / kFilePieceBytes * kFilePieceBytes + kFilePieceBytes, s->size));
}

void FileBytesRelease::operator()(uint8_t* bytes) const {
  if (mapped != 0) {
    unpoison_region(bytes, mapped);
    unmap_pages(bytes, mapped);
  } else {
    delete[] bytes;
  }
}

// The file is read, not mapped: another program may cut a file while it is
// decoded (a sync tool, a copy started again over it), and a read past the
// new end of a mapping kills the process.
RawFileStream* raw_stream_open_file(const std::filesystem::path& path) {
  int64_t size = 0;
  const int fd = platform::OpenRegularFile(path, &size);
  if (fd < 0) return nullptr;
  const size_t length = stream_length(size);
  RawFileStream* s = length > 0 ? stream_of_descriptor(fd, length) : empty_stream();
  const int error = errno;
  ::close(fd);
  errno = error;
  return s;
}

RawFileStream* raw_stream_open_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return nullptr;
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    return nullptr;
  }
  const size_t length = stream_length(int64_t(info.st_size));
  return length > 0 ? stream_of_descriptor(fd, length) : empty_stream();
}

RawFileStream* raw_stream_open_mapped(const std::filesystem::path& path, const char* /*mode*/) {
  return raw_stream_open_file(path);
}

RawFileStream* raw_stream_open_whole(const char* path, const char* /*mode*/) {
  int64_t size = 0;
  const int fd = platform::OpenRegularFile(path, &size);
  if (fd < 0) {
    const int code = errno;
    char text[64];
    std::snprintf(text, sizeof text, "Open File failed, Error code: %d", code);
    platform::show_message_box(text, "Message");
    return nullptr;
  }
  const size_t length = std::min(stream_length(size), size_t(kWholeReadCapacity));
  RawFileStream* s = length > 0 ? stream_of_descriptor(fd, length) : empty_stream();
  ::close(fd);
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

RawFileStream* raw_stream_share(const RawFileStream* s) {
  auto* shared = new RawFileStream;
  shared->data = s->data;
  shared->size = shared->capacity = s->size;
  shared->read_only = true;
  shared->reader = s->reader;
  if (shared->reader) shared->ready_from = shared->ready_to = 0;
  return shared;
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
  if (s->pool_owned) {
    pool_free(s->data);
  }
  s->reader.reset();
  SpareBytes& spare = spare_bytes();
  if (s->file_bytes && s->file_bytes_size >= spare.size && s->file_bytes_size <= kLargestSpareBytes) {
    spare.bytes = std::move(s->file_bytes);
    spare.size = s->file_bytes_size;
  }
  if (s->handle > 0) ::close(int(s->handle));
  delete s;
  return 0;
}

size_t raw_stream_write(const void* source, size_t item_size, size_t count, RawFileStream* s) {
  if (item_size == 0 || count == 0 || s->read_only) return 0;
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
  raw_stream_want(s, s->position, std::min<int64_t>(int64_t(sizeof window) - 1, int64_t(s->size) - s->position));
  if (s->position >= s->size) return 0;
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
