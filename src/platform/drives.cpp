/*
 * Turns the text of the kernel's mount table into a list of drives, and finds a device's volume
 * label among a folder of links. ListUserVisibleMounts reads the table and hands it to
 * ParseUserVisibleMounts, which splits each line, undoes the escapes, and keeps a mount for its
 * folder or its network type. The label lookup is a separate step that takes a device path, such
 * as the one a parsed drive carries.
 */
#include "platform/drives.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>

namespace halvex::platform {

namespace {

// mountinfo writes blanks and a few other bytes as \ooo (octal); udev's
// label links write them as \xhh (hex).
std::string Unescape(const std::string& field, bool hex) {
  const size_t digit_count = hex ? 2 : 3;
  const size_t prefix = hex ? 2 : 1;  // "\x" or "\"
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "01234567";
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape may end exactly at the field's end; a cut or malformed one is copied as it stands.
    if (field[i] == '\\' && i + prefix + digit_count <= field.size() && (!hex || field[i + 1] == 'x')) {
      const std::string digits = field.substr(i + prefix, digit_count);
      if (digits.find_first_not_of(allowed) == std::string::npos) {
        out += char(std::stoi(digits, nullptr, hex ? 16 : 8));
        // The loop's own ++i takes the last step: for \040 this adds 3, and ++i then lands just
        // past the escape.
        i += prefix + digit_count - 1;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool StartsWithFolder(const std::string& path, const std::string& folder) {
  // The slash keeps "/mnt" from matching "/mntold"; the folder itself does not count as inside.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool IsNetworkType(const std::string& type) {
  static const std::set<std::string> types = {"nfs",   "nfs4",       "cifs", "smb3",       "smbfs",
                                              "ncpfs", "afs",        "9p",   "fuse.sshfs", "fuse.gvfsd-fuse",
                                              "davfs", "fuse.davfs2"};
  return types.count(type) > 0;
}

}  // namespace

std::vector<MountedDrive> ParseUserVisibleMounts(const std::string& mountinfo_text) {
  std::vector<MountedDrive> drives;
  drives.push_back({"/", "", "", false});
  // Seeded with the root, so the table's own "/" line is not added a second time.
  std::set<std::string> seen = {"/"};
  std::istringstream lines(mountinfo_text);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point, options, word;
    if (!(fields >> id >> parent >> numbers >> root >> mount_point >> options)) continue;
    // The optional fields vary in number, so the type is found by the lone "-" before it.
    while (fields >> word && word != "-") {
    }
    if (word != "-") continue;
    std::string type, source;
    if (!(fields >> type >> source)) continue;
    MountedDrive drive{Unescape(mount_point, false), Unescape(source, false), type, IsNetworkType(type)};
    const bool visible = StartsWithFolder(drive.path, "/media") || StartsWithFolder(drive.path, "/run/media") ||
                         StartsWithFolder(drive.path, "/mnt") || drive.network;
    // Of several mounts on one path, the first that gets here is kept.
    if (!visible || !seen.insert(drive.path).second) continue;
    drives.push_back(drive);
  }
  return drives;
}

std::vector<MountedDrive> ListUserVisibleMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseUserVisibleMounts(text.str());
}

std::string VolumeLabelOfDevice(const std::string& device, const std::string& labels_folder) {
  // A source such as "tmpfs" or "server:/photos" is no path, and realpath would resolve it against
  // the working directory.
  if (device.empty() || device[0] != '/') return {};
  char wanted[PATH_MAX];
  if (!realpath(device.c_str(), wanted)) return {};
  DIR* dir = opendir(labels_folder.c_str());
  if (!dir) return {};
  std::string label;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    if (realpath((labels_folder + "/" + name).c_str(), target) && std::string(target) == wanted) {
      label = Unescape(name, true);  // udev writes blanks as \x20
      break;
    }
  }
  closedir(dir);
  return label;
}

}  // namespace halvex::platform
