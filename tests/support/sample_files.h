// Reading whole files for the tests: any file by path, or one of the real
// camera files below HALVEX_SAMPLES_DIR.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace halvex::testing {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The samples the engine loads as raw pictures (CRW, KDC and DNG files of at
// least minimum_bytes, the smaller ones it refuses), sorted; none when the
// sample folder is absent.
inline std::vector<std::filesystem::path> raw_samples(uintmax_t minimum_bytes) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HALVEX_SAMPLES_DIR, error)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool raw = extension == ".crw" || extension == ".kdc" || extension == ".dng";
    if (raw && entry.is_regular_file() && entry.file_size() >= minimum_bytes) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A sample file's bytes, by its path below the sample folder; none when it cannot be opened.
inline std::optional<std::vector<uint8_t>> sample(const char* relative) {
  std::ifstream in(std::filesystem::path(HALVEX_SAMPLES_DIR) / relative, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace halvex::testing
