// The targets of paths that open files by name (the thumbnail strip, the
// engine) get their input as a file: one per process in a folder of its own,
// in memory where the system offers /dev/shm. Each name's file stays open and
// is rewritten in place for every input: only the bytes that can differ from
// the last input's are written, and the length is set last. The targets keep
// their folder for the whole run; it is removed at exit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace halvex::fuzzing {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path(ec);
    folder_ = base / ("halvex-fuzz-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_, ec);
    static std::vector<std::filesystem::path>& folders = *new std::vector<std::filesystem::path>;
    if (folders.empty()) {
      std::atexit([] {
        std::error_code ignored;
        for (const auto& f : folders) std::filesystem::remove_all(f, ignored);
      });
    }
    folders.push_back(folder_);
  }
  ~ScratchFolder() {
    for (const auto& [name, file] : files_) ::close(file.fd);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Makes the file `name` hold the bytes, then zero bytes up to `at_least`.
  std::filesystem::path write(const std::string& name, const uint8_t* data, size_t size, size_t at_least = 0) {
    const std::filesystem::path path = folder_ / name;
    auto it = files_.find(name);
    if (it == files_.end()) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return {};
      it = files_.emplace(name, File{fd, 0}).first;
    }
    File& file = it->second;
    const size_t length = at_least > size ? at_least : size;
    // Bytes the last input left between this one's end and the new length
    // must read as zero; the length change zeroes everything past it.
    const size_t stale_end = file.data_size < length ? file.data_size : length;
    bool ok = write_at(file.fd, data, size, 0);
    static const uint8_t zeros[65536] = {};
    for (size_t at = size; ok && at < stale_end;) {
      const size_t n = stale_end - at < sizeof zeros ? stale_end - at : sizeof zeros;
      ok = write_at(file.fd, zeros, n, at);
      at += n;
    }
    if (!ok || ::ftruncate(file.fd, off_t(length)) != 0) {
      file.data_size = SIZE_MAX;  // unknown: zero it all next time
      return {};
    }
    file.data_size = size;
    return path;
  }

 private:
  struct File {
    int fd;
    size_t data_size;  // bytes past it up to the length are zero
  };

  static bool write_at(int fd, const uint8_t* data, size_t size, size_t at) {
    while (size > 0) {
      const ssize_t n = ::pwrite(fd, data, size, off_t(at));
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
      at += size_t(n);
    }
    return true;
  }

  std::filesystem::path folder_;
  std::map<std::string, File> files_;
};

}  // namespace halvex::fuzzing
