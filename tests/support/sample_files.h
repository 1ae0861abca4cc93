// Reading whole files for the tests: any file by path, or one of the real
// camera files below HALVEX_SAMPLES_DIR.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace halvex::testing {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A sample file's bytes, by its path below the sample folder; none when it cannot be opened.
inline std::optional<std::vector<uint8_t>> sample(const char* relative) {
  std::ifstream in(std::filesystem::path(HALVEX_SAMPLES_DIR) / relative, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace halvex::testing
