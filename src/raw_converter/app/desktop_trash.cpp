#include "raw_converter/app/desktop_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/file_names.h"

namespace halvex {

namespace fs = std::filesystem;

namespace {

std::string HomeTrash() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/share/Trash";
}

// The mount a folder lies on. A rename works only within one mount: a bind
// mount of a folder shows the same device as the disk it comes from, so the
// device alone does not tell.
struct Mount {
  dev_t device = 0;
  uint64_t id = 0;  // 0 where the system tells none
  bool operator==(const Mount& other) const { return device == other.device && id == other.id; }
};

std::optional<Mount> MountOf(const std::string& path) {
  struct statx st = {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) return std::nullopt;
  Mount mount;
  mount.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  if (st.stx_mask & STATX_MNT_ID) mount.id = st.stx_mnt_id;
  return mount;
}

// The top folder of the mount that holds the folder (a real path).
std::string MountTop(const fs::path& folder, const Mount& mount) {
  fs::path top = folder;
  while (top.has_parent_path() && top.parent_path() != top) {
    const std::optional<Mount> above = MountOf(top.parent_path().native());
    if (!above || !(*above == mount)) break;
    top = top.parent_path();
  }
  return top.native();
}

// Where the system's reason for a failure is given in the words of the text
// around it.
std::string Reason(int error) { return std::strerror(error); }

std::string Shown(const std::string& path) { return platform::IsolatedText(platform::DisplayText(path)); }

// A folder of the trash that is the user's own: made when missing (readable
// by its owner alone), never a link to somewhere else. False with the
// system's error in errno.
bool OwnFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st = {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = S_ISDIR(st.st_mode) ? EACCES : ENOTDIR;
    return false;
  }
  return true;
}

// The trash folder with its "files" and "info" folders, made where missing.
bool MakeTrash(const std::string& trash) {
  return OwnFolder(trash) && OwnFolder(trash + "/files") && OwnFolder(trash + "/info");
}

// The home trash with the folders above it, which are the user's data
// folders and made as such; a trash the user linked to another folder is
// taken as it is.
bool MakeHomeTrash(const std::string& trash) {
  for (const std::string& folder : {trash, trash + "/files", trash + "/info"}) {
    std::error_code ec;
    if (fs::create_directories(folder, ec))
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!fs::is_directory(folder)) {
      errno = ec ? ec.value() : ENOTDIR;
      return false;
    }
  }
  return true;
}

// A disk's shared trash "$top/.Trash": kept by the system's administrator,
// with the sticky bit so that no user can take another's folder; one that is
// a link or lacks the bit is not used.
bool SharedTrashUsable(const std::string& top) {
  struct stat st = {};
  return lstat((top + "/.Trash").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Moves the file into the trash folder (made already), recording the path
// given. False, with what went wrong in *error, when the file stays.
bool MoveInto(const std::string& trash, const fs::path& path, const std::string& recorded, std::string* error) {
  const std::string name = path.filename().native();
  for (int attempt = 1; attempt < 10000; ++attempt) {
    // The info file's name is the entry's and ".trashinfo": a long name is
    // shortened for it (the info file records the whole one).
    const std::string number = attempt == 1 ? "" : '.' + std::to_string(attempt);
    const std::string entry =
        platform::ShortenedName(name, platform::kLongestName - sizeof ".trashinfo" + 1 - number.size()) + number;
    const std::string info = trash + "/info/" + entry + ".trashinfo";
    // Creating the info file reserves the name.
    const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = "The trash folder " + Shown(trash) + " cannot take it: " + Reason(errno) + ".";
      return false;
    }
    const std::string text = "[Trash Info]\nPath=" + TrashInfoPath(recorded) + "\nDeletionDate=" + Now() + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    const int write_error = errno;
    close(fd);
    if (written && rename(path.c_str(), (trash + "/files/" + entry).c_str()) == 0) return true;
    const int failure = written ? errno : write_error;
    unlink(info.c_str());
    *error = "It cannot be moved into the trash folder " + Shown(trash) + ": " + Reason(failure) + ".";
    return false;
  }
  *error = "The trash folder " + Shown(trash) + " has no free name for it.";
  return false;
}

}  // namespace

std::string TrashInfoPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : path) {
    // ASCII letters and digits only, whatever the locale counts as a letter.
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letter || (c != 0 && std::strchr("/-_.~", c) != nullptr)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

bool MoveToTrash(const std::string& given, std::string* error) {
  std::error_code ec;
  const fs::path path = fs::absolute(given, ec);
  struct stat st = {};
  if (ec || lstat(path.c_str(), &st) != 0) {
    *error = Reason(errno) + ".";
    return false;
  }
  // The folder as the system reaches it, links resolved: its mount's top is
  // found by going up from there.
  const fs::path folder = fs::canonical(path.parent_path(), ec);
  const std::optional<Mount> mount = ec ? std::nullopt : MountOf(folder.native());
  if (!mount) {
    *error = Reason(ec ? ec.value() : errno) + ".";
    return false;
  }
  // The home trash takes what lies on its own mount, and only that: the
  // mount of its nearest folder that exists, should it not exist yet.
  const std::string home_trash = HomeTrash();
  if (!home_trash.empty()) {
    fs::path existing = home_trash;
    while (existing.has_parent_path() && existing.parent_path() != existing && !fs::exists(existing, ec))
      existing = existing.parent_path();
    const std::optional<Mount> home_mount = MountOf(existing.native());
    if (home_mount && *home_mount == *mount) {
      if (!MakeHomeTrash(home_trash)) {
        *error = "The trash folder " + Shown(home_trash) + " cannot be made: " + Reason(errno) + ".";
        return false;
      }
      return MoveInto(home_trash, path, path.native(), error);
    }
  }
  // Any other disk has its trash at its top, where it records paths from
  // there: the disk's shared trash where its administrator set one up, else
  // the user's own.
  const std::string top = MountTop(folder, *mount);
  const std::string recorded = (folder / path.filename()).lexically_relative(top).native();
  std::string trash;
  if (SharedTrashUsable(top)) {
    const std::string own = top + "/.Trash/" + std::to_string(geteuid());
    if (MakeTrash(own)) trash = own;
  }
  if (trash.empty()) {
    trash = top + "/.Trash-" + std::to_string(geteuid());
    if (!MakeTrash(trash)) {
      *error = "The trash folder " + Shown(trash) + " of its disk cannot be made: " + Reason(errno) + ".";
      return false;
    }
  }
  return MoveInto(trash, path, recorded, error);
}

}  // namespace halvex
