#include "platform/folder_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace halvex::platform {

namespace {
constexpr const char* kWhiteSpace = " \t\r\n\v\f";
}

bool IsValidFolderName(const std::string& name) {
  // The name as the folder gets it: without the white space at its end.
  const size_t end = name.find_last_not_of(kWhiteSpace);
  const std::string kept = end == std::string::npos ? std::string() : name.substr(0, end + 1);
  if (kept.empty() || kept == "." || kept == "..") return false;
  return name.find_first_of("\"\\/:?<>|") == std::string::npos;
}

std::string RenamedFolderPath(const std::string& folder, const std::string& name) {
  std::string parent = without_trailing_slash(folder);
  const size_t slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
  std::string path = parent + "/" + name;
  const size_t end = path.find_last_not_of(kWhiteSpace);
  path.erase(end == std::string::npos ? 0 : end + 1);
  return path;
}

RenameResult RenameWithoutReplacing(const std::string& old_path, const std::string& new_path, int* error) {
  auto failed = [error](int reason) {
    if (error) *error = reason;
    return RenameResult::failed;
  };
  if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0)
    return RenameResult::renamed;
  if (errno != EINVAL && errno != ENOSYS) return failed(errno);
  // A file system without the no-replace rename: a hard link to a directory
  // is not possible, so check and rename; the window between the two is the
  // best such a file system allows.
  struct stat st;
  if (lstat(new_path.c_str(), &st) == 0) return failed(EEXIST);
  if (errno != ENOENT) return failed(errno);
  return rename(old_path.c_str(), new_path.c_str()) == 0 ? RenameResult::renamed : failed(errno);
}

}  // namespace halvex::platform
