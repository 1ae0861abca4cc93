#include "platform/file_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace halvex::platform {

namespace {

// The folders looked through for a moved file, at most, beside the one it
// was in: enough for a folder of shoots, and quick enough before a write.
constexpr size_t kMostFolders = 256;

FileIdentity IdentityOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          true};
}

// The entry of that identity in the folder: the number the listing gives,
// then the entry itself, so that a file of another disk is not taken for it.
std::filesystem::path FindIn(const std::filesystem::path& folder, const FileIdentity& identity) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::filesystem::path found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_ino != identity.inode) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(st) == identity) {
      found = folder / entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The folders inside the folder, hidden ones (a trash) and links left out.
std::vector<std::filesystem::path> FoldersIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    folders.push_back(folder / entry->d_name);
    if (folders.size() >= kMostFolders) break;
  }
  ::closedir(dir);
  return folders;
}

// The file under the name (unknown when there is none, or a folder); *unsure
// when the name cannot be looked at.
FileIdentity IdentityUnder(const std::filesystem::path& name, bool* unsure) {
  struct stat st {};
  *unsure = false;
  if (::stat(name.c_str(), &st) == 0) return IdentityOf(st);
  *unsure = errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
  return {};
}

}  // namespace

FileIdentity IdentityOfFile(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return IdentityOf(st);
}

std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity) {
  if (!identity.known) return {};
  const std::filesystem::path folder = was.parent_path();
  if (std::filesystem::path found = FindIn(folder, identity); !found.empty()) return found;
  std::vector<std::filesystem::path> places = FoldersIn(folder);
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    places.push_back(parent);
    for (std::filesystem::path& beside : FoldersIn(parent))
      if (beside != folder) places.push_back(std::move(beside));
  }
  for (const std::filesystem::path& place : places)
    if (std::filesystem::path found = FindIn(place, identity); !found.empty()) return found;
  return {};
}

bool NameHoldsFile(const std::filesystem::path& name, const FileIdentity& identity) {
  bool unsure = false;
  const FileIdentity now = IdentityUnder(name, &unsure);
  if (unsure) return true;
  if (!identity.known) return now.known;
  return now == identity;
}

FileWhereabouts LocateFile(const std::filesystem::path& name, const FileIdentity& identity) {
  bool unsure = false;
  const FileIdentity now = IdentityUnder(name, &unsure);
  if (unsure || (now.known && (!identity.known || now == identity))) return {FileWhereabouts::kInPlace, name, identity};
  if (std::filesystem::path moved = FindMovedFile(name, identity); !moved.empty())
    return {FileWhereabouts::kMoved, std::move(moved), identity};
  if (now.known) return {FileWhereabouts::kRewritten, name, now};
  return {FileWhereabouts::kGone, {}, identity};
}

}  // namespace halvex::platform
