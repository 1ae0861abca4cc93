// The targets of paths that open files by name (the thumbnail strip, the
// engine) get their input as a file: one per process in a folder of its own,
// in memory where the system offers /dev/shm, rewritten for every input. The
// targets keep their folder for the whole run; it is removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes the bytes, then zero bytes up to `at_least`, as the file `name`.
  std::filesystem::path write(const std::string& name, const uint8_t* data, size_t size, size_t at_least = 0) {
    const std::filesystem::path path = folder_ / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    if (size) std::fwrite(data, 1, size, f);
    if (at_least > size) {
      static const uint8_t zeros[65536] = {};
      for (size_t left = at_least - size; left > 0;) {
        const size_t n = left < sizeof zeros ? left : sizeof zeros;
        std::fwrite(zeros, 1, n, f);
        left -= n;
      }
    }
    std::fclose(f);
    return path;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace halvex::fuzzing
