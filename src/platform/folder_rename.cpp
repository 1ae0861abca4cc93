#include "platform/folder_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace halvex::platform {

bool IsValidFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\"\\/:?<>|") == std::string::npos;
}

std::string RenamedFolderPath(const std::string& folder, const std::string& name) {
  std::string parent = without_trailing_slash(folder);
  const size_t slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
  std::string path = parent + "/" + name;
  const size_t end = path.find_last_not_of(" \t\r\n\v\f");
  path.erase(end == std::string::npos ? 0 : end + 1);
  return path;
}

RenameResult RenameWithoutReplacing(const std::string& old_path, const std::string& new_path) {
  if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0)
    return RenameResult::renamed;
  if (errno != EINVAL && errno != ENOSYS) return RenameResult::failed;
  // A file system without the no-replace rename: a hard link to a directory
  // is not possible, so check and rename; the window between the two is the
  // best such a file system allows.
  struct stat st;
  if (lstat(new_path.c_str(), &st) == 0 || errno != ENOENT) return RenameResult::failed;
  return rename(old_path.c_str(), new_path.c_str()) == 0 ? RenameResult::renamed : RenameResult::failed;
}

}  // namespace halvex::platform
