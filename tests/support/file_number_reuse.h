// A file deleted and another made that the system gives its number, with
// the deleted file's times, as `cp -p a ref; rm a; cp other c; touch -r ref
// c` leaves it on a disk that gives a freed number to the next file made
// (ext4 does): the disk, number, size and times of the new file can all be
// the deleted one's.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace halvex::test_support {

// What ReplaceTakingItsNumber did: true when the new file has the number;
// else `failure` says why not, for the skip of the test that needs it.
struct NumberTaken {
  bool taken = false;
  std::string failure;
  explicit operator bool() const { return taken; }
};

// Deletes `deleted` and writes `bytes` to `made` (in the same folder or
// another of the same disk) as a file of the deleted one's number and times;
// not taken when the system gave none of the files tried that number within
// the bounds (nothing is then at `made`, and `deleted` is left on a disk
// that never gives a number again). The files tried meanwhile are hidden,
// empty and removed.
inline NumberTaken ReplaceTakingItsNumber(const std::filesystem::path& deleted, const std::filesystem::path& made,
                                          const std::string& bytes) {
  namespace fs = std::filesystem;
  struct stat was {};
  if (::stat(deleted.c_str(), &was) != 0) return {false, "no file " + deleted.string() + " to delete"};
  // Memory file systems count their numbers up and never give one back.
  struct statfs disk {};
  if (::statfs(made.parent_path().c_str(), &disk) == 0 && disk.f_type == TMPFS_MAGIC)
    return {false, made.parent_path().string() + " is on a memory file system, which never gives a freed number again"};
  fs::remove(deleted);
  // A disk like ext4 gives a new file the lowest free number of the first
  // group with any free: each number below the deleted one that comes is
  // held by an empty file until the deleted one's comes. A number above it
  // means another program's new file took it meanwhile (a busy disk's
  // compilers make files all the time, most for a moment) or that the disk
  // gives new numbers: that file goes, and the next is made a little later,
  // for a bounded time.
  constexpr int kMostFiles = 65536;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<fs::path> held;
  fs::path winner;
  int made_files = 0, above = 0;
  while (made_files < kMostFiles && winner.empty()) {
    const fs::path next = made.parent_path() / (".take-" + std::to_string(made_files));
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) break;
    ++made_files;
    struct stat now {};
    const bool stated = ::fstat(fd, &now) == 0;
    ::close(fd);
    if (stated && now.st_ino == was.st_ino && now.st_dev == was.st_dev) {
      winner = next;
    } else if (stated && now.st_dev == was.st_dev && now.st_ino < was.st_ino) {
      held.push_back(next);
    } else {
      fs::remove(next);
      ++above;
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (const fs::path& file : held) fs::remove(file);
  if (winner.empty()) {
    return {false, "the disk gave none of " + std::to_string(made_files) + " new files in " +
                       made.parent_path().string() + " the deleted file's number " + std::to_string(was.st_ino) + " (" +
                       std::to_string(held.size()) + " had lower numbers, " + std::to_string(above) +
                       " higher ones or another disk's, in 5 s)"};
  }
  std::ofstream(winner, std::ios::binary | std::ios::trunc) << bytes;
  fs::rename(winner, made);
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  ::utimensat(AT_FDCWD, made.c_str(), times, 0);
  return {true, ""};
}

}  // namespace halvex::test_support
