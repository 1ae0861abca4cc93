/*
 * Opens and reads regular files only, turning folders, pipes and devices away, and words the
 * reason for a failed open. The readers share one loop, which fills the caller's buffer from an
 * open descriptor. Failures travel in errno, so it is saved before each close, which could
 * overwrite it.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_names.h"

namespace halvex::platform {

int OpenRegularFile(const std::filesystem::path& path, int64_t* size) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before fstat could tell
  // what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) error = errno;
  else if (S_ISDIR(info.st_mode)) error = EISDIR;
  else if (!S_ISREG(info.st_mode)) error = ENODEV;
  // Reads of a regular file wait for the disk as usual.
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  if (size != nullptr) *size = int64_t(info.st_size);
  return fd;
}

FILE* OpenRegularFileStream(const std::filesystem::path& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "rb");
  // A failed fdopen leaves the descriptor with this function; after a successful one, fclose on
  // the stream closes it.
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

std::string OpenFailureReason(const std::filesystem::path& path, int error) {
  struct stat link {
  }, target{};
  if (::lstat(path.c_str(), &link) == 0) {
    if (::stat(path.c_str(), &target) != 0) {
      if (S_ISLNK(link.st_mode) && (errno == ENOENT || errno == ENOTDIR)) {
        // Some links, such as those in /proc, report a length of 0, hence the 4096-byte fallback.
        // readlink writes no terminator, so its return value sets the final length.
        std::string to(size_t(link.st_size > 0 && link.st_size < 4096 ? link.st_size : 4096), '\0');
        const ssize_t length = ::readlink(path.c_str(), to.data(), to.size());
        to.resize(length > 0 ? size_t(length) : 0);
        return "It is a link to \"" + DisplayText(to) + "\", which does not exist.";
      }
    } else if (S_ISFIFO(target.st_mode)) {
      return "It is a named pipe (FIFO), not a file.";
    } else if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) {
      return "It is a device, not a file.";
    } else if (S_ISSOCK(target.st_mode)) {
      return "It is a socket, not a file.";
    } else if (S_ISDIR(target.st_mode)) {
      return "It is a folder, not a file.";
    }
  }
  return std::string(std::strerror(error)) + ".";
}

// Files in /proc report a size of 0 yet hold data, so one byte is tried; pread leaves the file
// offset where it was.
bool SizeNotKnown(int fd) {
  struct stat info {};
  char byte = 0;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 && ::pread(fd, &byte, 1, 0) == 1;
}

namespace {

template <class Bytes>
bool ReadOpen(int fd, int64_t size, Bytes* bytes, uint64_t max_bytes) {
  bytes->clear();
  // A negative size turns into a huge unsigned one and is refused here too.
  if (uint64_t(size) > max_bytes) {
    errno = EFBIG;
    return false;
  }
  bytes->resize(size_t(size));
  size_t have = 0;
  int error = 0;
  // Reads at most the size given. If a file of 100 bytes has shrunk to 60, pread returns 0 at
  // offset 60 and the call succeeds with 60 bytes; after a read error the bytes so far stay in the
  // buffer.
  while (have < bytes->size()) {
    const ssize_t got = ::pread(fd, bytes->data() + have, bytes->size() - have, off_t(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    have += size_t(got);
  }
  bytes->resize(have);
  errno = error;
  return error == 0;
}

template <class Bytes>
bool ReadWhole(const std::filesystem::path& path, Bytes* bytes, uint64_t max_bytes) {
  bytes->clear();
  int64_t size = 0;
  const int fd = OpenRegularFile(path, &size);
  if (fd < 0) return false;
  const bool read = ReadOpen(fd, size, bytes, max_bytes);
  const int error = errno;
  ::close(fd);
  errno = error;
  return read;
}

}  // namespace

bool ReadRegularFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, uint64_t max_bytes) {
  return ReadWhole(path, bytes, max_bytes);
}
bool ReadRegularFile(const std::filesystem::path& path, std::string* text, uint64_t max_bytes) {
  return ReadWhole(path, text, max_bytes);
}
bool ReadOpenRegularFile(int fd, int64_t size, std::string* text, uint64_t max_bytes) {
  return ReadOpen(fd, size, text, max_bytes);
}

}  // namespace halvex::platform
