// A file deleted and another made that the system gives its number, with
// the deleted file's times, as `cp -p a ref; rm a; cp other c; touch -r ref
// c` leaves it on a disk that gives a freed number to the next file made
// (ext4 does at once): the disk, number, size and times of the new file can
// all be the deleted one's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halvex::test_support {

// Deletes `deleted` and writes `bytes` to `made` (in the same folder or
// another of the same disk) as a file of the deleted one's number and times;
// false when the system gave none of the files tried that number (nothing
// is then at `made`). The files tried meanwhile are hidden and removed.
inline bool ReplaceTakingItsNumber(const std::filesystem::path& deleted, const std::filesystem::path& made,
                                   const std::string& bytes) {
  struct stat was {};
  if (::stat(deleted.c_str(), &was) != 0) return false;
  std::filesystem::remove(deleted);
  std::vector<std::filesystem::path> tried;
  bool taken = false;
  // The lowest free numbers of the folder's group come first: those taken
  // meanwhile by others are held until the deleted one's comes.
  for (int attempt = 0; attempt < 512 && !taken; ++attempt) {
    const std::filesystem::path next = made.parent_path() / (".take-" + std::to_string(attempt));
    std::ofstream(next, std::ios::binary) << bytes;
    struct stat now {};
    if (::stat(next.c_str(), &now) == 0 && now.st_ino == was.st_ino && now.st_dev == was.st_dev) {
      std::filesystem::rename(next, made);
      const struct timespec times[2] = {was.st_atim, was.st_mtim};
      ::utimensat(AT_FDCWD, made.c_str(), times, 0);
      taken = true;
    } else {
      tried.push_back(next);
    }
  }
  for (const std::filesystem::path& file : tried) std::filesystem::remove(file);
  return taken;
}

}  // namespace halvex::test_support
