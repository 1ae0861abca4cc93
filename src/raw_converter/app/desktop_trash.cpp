#include "raw_converter/app/desktop_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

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

dev_t DeviceOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The top folder of the volume that holds the path.
std::string VolumeTop(const fs::path& path) {
  const dev_t device = DeviceOf(path.native());
  fs::path top = path;
  while (top.has_parent_path() && top.parent_path() != top && DeviceOf(top.parent_path().native()) == device) {
    top = top.parent_path();
  }
  return top.native();
}

bool MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  return fs::is_directory(path);
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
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
    *error = std::strerror(errno);
    return false;
  }
  // The home trash serves its own volume; other volumes have a trash at their top.
  std::string trash = HomeTrash();
  std::string recorded = path.native();
  if (trash.empty() || !MakeFolder(trash) || DeviceOf(trash) != st.st_dev) {
    const std::string top = VolumeTop(path);
    trash = top + "/.Trash-" + std::to_string(getuid());
    recorded = fs::relative(path, top, ec).native();
    if (ec) recorded = path.native();
  }
  if (!MakeFolder(trash + "/files") || !MakeFolder(trash + "/info")) {
    *error = "the trash folder " + platform::IsolatedText(platform::DisplayText(trash)) + " cannot be made";
    return false;
  }
  const std::string name = path.filename().native();
  for (int attempt = 1; attempt < 10000; ++attempt) {
    // The info file's name is the entry's and ".trashinfo": a long name is
    // shortened for it (the info file records the whole one).
    const std::string number = attempt == 1 ? "" : "." + std::to_string(attempt);
    const std::string entry =
        platform::ShortenedName(name, platform::kLongestName - sizeof ".trashinfo" + 1 - number.size()) + number;
    const std::string info = trash + "/info/" + entry + ".trashinfo";
    // Creating the info file reserves the name.
    const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = std::strerror(errno);
      return false;
    }
    const std::string text = "[Trash Info]\nPath=" + TrashInfoPath(recorded) + "\nDeletionDate=" + Now() + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    close(fd);
    if (written && rename(path.c_str(), (trash + "/files/" + entry).c_str()) == 0) return true;
    *error = std::strerror(errno);
    unlink(info.c_str());
    return false;
  }
  *error = "no free name in the trash";
  return false;
}

}  // namespace halvex
