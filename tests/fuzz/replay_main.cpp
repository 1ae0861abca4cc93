// Runs inputs through the fuzz target once each: every file of the folders
// named, and with --heads DIR the first 64 KiB and the whole of every file
// below DIR (the sample raw files, when that folder exists).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
std::vector<std::filesystem::path> files_below(const char* folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const bool heads = std::strcmp(argv[i], "--heads") == 0 && i + 1 < argc;
    if (heads) ++i;
    for (const auto& path : files_below(argv[i])) {
      std::vector<uint8_t> bytes = read_file(path);
      if (heads) {
        const size_t head = std::min<size_t>(bytes.size(), 65536);
        LLVMFuzzerTestOneInput(bytes.data(), head);
        ++count;
      }
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return count == 0 ? 1 : 0;
}
