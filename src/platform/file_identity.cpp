#include "platform/file_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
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

// The identity of the entry `name` of the folder `dirfd` (the file itself
// for "" with AT_EMPTY_PATH), through a link with `follow`; unknown for
// anything but a regular file, and with errno set when there is nothing.
FileIdentity IdentityAt(int dirfd, const char* name, int flags, bool follow) {
  struct statx sx {};
  const int statFlags = flags | AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, name, statFlags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return {};
  if (!S_ISREG(sx.stx_mode)) return {};
  FileIdentity identity;
  identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  identity.inode = ino_t(sx.stx_ino);
  identity.size = int64_t(sx.stx_size);
  identity.modified_ns = int64_t(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
  identity.changed_ns = int64_t(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec;
  if ((sx.stx_mask & STATX_BTIME) != 0)
    identity.born_ns = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  // The handle carries the number's generation; a file system that gives
  // none (or a longer one) leaves it out.
  alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + kFileHandleBytes];
  auto* handle = reinterpret_cast<struct file_handle*>(storage);
  handle->handle_bytes = kFileHandleBytes;
  int mount = 0;
  const int errorBefore = errno;
  if (::name_to_handle_at(dirfd, name, handle, &mount, (flags & AT_EMPTY_PATH) | (follow ? AT_SYMLINK_FOLLOW : 0)) ==
          0 &&
      handle->handle_bytes <= kFileHandleBytes) {
    identity.handle_type = handle->handle_type;
    identity.handle_length = handle->handle_bytes;
    std::memcpy(identity.handle.data(), handle->f_handle, handle->handle_bytes);
  }
  errno = errorBefore;
  identity.known = true;
  return identity;
}

// The entry of the folder that is the picture: the number the listing gives,
// then the entry itself (a file of another disk, or another file that got
// the number, is not it), and what it holds where that is to be checked.
std::filesystem::path FindIn(const std::filesystem::path& folder, const FileIdentity& identity,
                             const PhotographCheck& holds, FileIdentity* found) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::filesystem::path path;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_ino != identity.inode) continue;
    const FileIdentity now = IdentityAt(::dirfd(dir), entry->d_name, 0, false);
    if (IsThePicture(folder / entry->d_name, now, identity, holds, false)) {
      path = folder / entry->d_name;
      *found = now;
      break;
    }
  }
  ::closedir(dir);
  return path;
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
  errno = 0;
  const FileIdentity identity = IdentityAt(AT_FDCWD, name.c_str(), 0, true);
  *unsure = !identity.known && errno != 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
  return identity;
}

// The check asked once for each file in one search (the same file,
// unchanged meanwhile): a file linked under several names, as in snapshots
// of hard links beside the folder, holds one photograph, which is decoded
// once.
PhotographCheck OnceEach(const PhotographCheck& holds) {
  if (!holds) return {};
  auto answers = std::make_shared<std::vector<std::pair<FileIdentity, bool>>>();
  return [holds, answers](const std::filesystem::path& file) {
    const FileIdentity before = IdentityOfPath(file);
    if (before.known)
      for (const auto& [identity, answer] : *answers)
        if (identity == before) return answer;
    const bool answer = holds(file);
    if (before.known && IdentityOfPath(file) == before) answers->emplace_back(before, answer);
    return answer;
  };
}

// The folder moves found by identity, the latest last.
constexpr size_t kRememberedMoves = 16;
std::mutex g_movesLock;
std::deque<std::pair<std::filesystem::path, std::filesystem::path>> g_folderMoves;

// Where the remembered moves took the folder, one move after another: each
// place on the way that is a folder.
std::vector<std::filesystem::path> FoldersMovedFrom(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> places;
  std::lock_guard<std::mutex> guard(g_movesLock);
  std::filesystem::path now = Plain(folder);
  for (size_t step = 0; step < g_folderMoves.size(); ++step) {
    const auto move = std::find_if(g_folderMoves.rbegin(), g_folderMoves.rend(), [&](const auto& m) {
      const std::filesystem::path rest = now.lexically_relative(m.first);
      return !rest.empty() && *rest.begin() != "..";
    });
    if (move == g_folderMoves.rend()) break;
    now = Plain(move->second / now.lexically_relative(move->first));
    // Moved back where it was before: the places on from here are known.
    if (std::find(places.begin(), places.end(), now) != places.end()) break;
    if (IsFolder(now)) places.push_back(now);
  }
  return places;
}

// Where the picture is, the first place found, with its identity now.
std::filesystem::path FindMoved(const std::filesystem::path& was, const FileIdentity& identity,
                                const PhotographCheck& holds, FileIdentity* found) {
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
    if (std::filesystem::path path = FindIn(place, identity, holds, found); !path.empty()) return path;
  return {};
}

}  // namespace

FileIdentity IdentityOfFile(int fd) {
  if (fd < 0) return {};
  return IdentityAt(fd, "", AT_EMPTY_PATH, false);
}

FileIdentity IdentityOfPath(const std::filesystem::path& name) { return IdentityAt(AT_FDCWD, name.c_str(), 0, true); }

std::vector<std::filesystem::path> FoldersAlongOldPath(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> places = FoldersMovedFrom(folder);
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

void RememberFolderMoved(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard<std::mutex> guard(g_movesLock);
  g_folderMoves.emplace_back(Plain(from), Plain(to));
  if (g_folderMoves.size() > kRememberedMoves) g_folderMoves.pop_front();
}

bool IsSameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known || a.device != b.device || a.inode != b.inode) return false;
  if (a.born_ns != 0 && b.born_ns != 0 && a.born_ns != b.born_ns) return false;
  if (a.handle_length != 0 && b.handle_length != 0 &&
      (a.handle_type != b.handle_type || a.handle_length != b.handle_length || a.handle != b.handle))
    return false;
  return true;
}

bool IsThePicture(const std::filesystem::path& candidate, const FileIdentity& now, const FileIdentity& opened,
                  const PhotographCheck& holds, bool anyFile) {
  if (!now.known || !opened.known) return false;
  if (now == opened) return true;
  if (!holds || (!anyFile && !IsSameFile(now, opened))) return false;
  return holds(candidate);
}

std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity,
                                    const PhotographCheck& holds) {
  FileIdentity found;
  return FindMoved(was, identity, OnceEach(holds), &found);
}

std::filesystem::path FindMovedFileFarther(const std::filesystem::path& was, const FileIdentity& identity,
                                           const PhotographCheck& holds, const std::filesystem::path& home,
                                           const FolderSearchBounds& bounds, const std::atomic<bool>* stop,
                                           FolderSearchCost* cost) {
  if (!identity.known) return {};
  const PhotographCheck once = OnceEach(holds);
  const SearchedEntry wanted{identity.device, identity.inode, false, [&](const std::filesystem::path& file) {
                               return IsThePicture(file, IdentityAt(AT_FDCWD, file.c_str(), 0, false), identity, once,
                                                   false);
                             }};
  return FindMovedEntry(was, wanted, home, bounds, stop, cost);
}

bool NameHoldsFile(const std::filesystem::path& name, const FileIdentity& identity) {
  bool unsure = false;
  const FileIdentity now = IdentityUnder(name, &unsure);
  if (unsure) return true;
  if (!identity.known) return now.known;
  return now == identity;
}

FileWhereabouts LocateFile(const std::filesystem::path& name, const FileIdentity& identity,
                           const PhotographCheck& check) {
  const PhotographCheck holds = OnceEach(check);
  bool unsure = false;
  const FileIdentity now = IdentityUnder(name, &unsure);
  if (unsure || (now.known && (!identity.known || now == identity))) return {FileWhereabouts::kInPlace, name, identity};
  // The file itself written anew in place (`cp other.dng a.dng` keeps its
  // number): it is the picture only while it holds the photograph, and the
  // picture is then nowhere else.
  if (IsSameFile(now, identity)) {
    if (IsThePicture(name, now, identity, holds, false)) return {FileWhereabouts::kRewritten, name, now};
    return {FileWhereabouts::kGone, {}, identity, true};
  }
  // The name the photographer opened comes first: a new file under it that
  // holds the photograph is the picture (a metadata tool wrote it anew and
  // kept the old file as its backup, "a.dng_original"), whatever became of
  // the file that was there, and a copy elsewhere is never followed.
  if (IsThePicture(name, now, identity, holds, true)) return {FileWhereabouts::kRewritten, name, now};
  FileIdentity found;
  if (std::filesystem::path moved = FindMoved(name, identity, holds, &found); !moved.empty())
    return {FileWhereabouts::kMoved, std::move(moved), found};
  return {FileWhereabouts::kGone, {}, identity, now.known};
}

}  // namespace halvex::platform
