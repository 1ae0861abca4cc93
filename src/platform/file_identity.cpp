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
// The folders above the picture's that are looked through, each with the
// folders in it: a picture followed into a folder of picks and moved on
// into the shoot beside the browsed one is found there.
constexpr int kLevelsAbove = 2;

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

bool IsFolder(const std::filesystem::path& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without a separator at its end ("/photos/" is "/photos").
std::filesystem::path Plain(const std::filesystem::path& path) {
  std::filesystem::path plain = path.lexically_normal();
  if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
  return plain;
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

std::vector<std::filesystem::path> FoldersAlongOldPath(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> places;
  // The nearest folder of the path that is still there, and the names below
  // it: the first of them is the folder that left.
  std::filesystem::path there = Plain(folder);
  std::vector<std::filesystem::path> below;
  while (!IsFolder(there)) {
    const std::filesystem::path above = there.parent_path();
    if (above.empty() || above == there || !there.has_filename()) return places;
    below.insert(below.begin(), there.filename());
    there = above;
  }
  if (below.empty()) return places;
  const auto add = [&](const std::filesystem::path& place) {
    if (IsFolder(place)) places.push_back(Plain(place));
  };
  // From there, and from the folders above it (one made anew under the name
  // of the folder that left, as a sync tool does, hides nothing).
  for (int level = 0; level <= kLevelsAbove; ++level) {
    std::filesystem::path rest;
    for (size_t i = 1; i < below.size(); ++i) rest /= below[i];
    for (const std::filesystem::path& beside : FoldersIn(there)) {
      add(rest.empty() ? beside : beside / rest);  // the folder that left, renamed
      add(beside / below.front() / rest);          // moved into a folder beside it
    }
    const std::filesystem::path above = there.parent_path();
    if (above.empty() || above == there || above == above.root_path()) break;
    below.insert(below.begin(), there.filename());
    there = above;
  }
  return places;
}

std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity) {
  if (!identity.known) return {};
  const std::filesystem::path folder = Plain(was).parent_path();
  std::vector<std::filesystem::path> places = {folder};
  // Its folder where a folder above it was renamed or moved to.
  for (std::filesystem::path& place : FoldersAlongOldPath(folder)) places.push_back(std::move(place));
  for (std::filesystem::path& inside : FoldersIn(folder)) places.push_back(std::move(inside));
  // The folders above and those beside them; never the whole disk's top
  // (the system's own folders and the mount points of other disks).
  std::filesystem::path inner = folder;
  for (int level = 0; level < kLevelsAbove; ++level) {
    const std::filesystem::path above = inner.parent_path();
    if (above.empty() || above == inner || above == above.root_path()) break;
    places.push_back(above);
    for (std::filesystem::path& beside : FoldersIn(above))
      if (beside != inner) places.push_back(std::move(beside));
    inner = above;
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
