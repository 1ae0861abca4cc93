// The "drives" of the folder tree: the root folder and the mount points a
// user sees (removable media, network shares, /mnt), read from the system's
// mount table, with their volume labels.
#pragma once

#include <string>
#include <vector>

namespace halvex::platform {

struct MountedDrive {
  std::string path;    // mount point, e.g. "/media/anna/CARD"
  std::string device;  // mount source, e.g. "/dev/sdb1" or "server:/photos"
  std::string type;    // file-system type, e.g. "vfat", "nfs4"
  bool network = false;
};

// The root and the user-visible mount points of a mountinfo table (the
// format of /proc/self/mountinfo), root first, then in table order, each
// path once. Never touches the file systems themselves, so a dead network
// mount cannot block it.
std::vector<MountedDrive> ParseUserVisibleMounts(const std::string& mountinfo_text);
std::vector<MountedDrive> ListUserVisibleMounts();

// The volume label of a block device as the labels folder names it (a link
// "<label>" -> device); empty when it has none. Reads only that folder, so
// it may run on a worker thread while a network mount hangs.
std::string VolumeLabelOfDevice(const std::string& device, const std::string& labels_folder = "/dev/disk/by-label");

}  // namespace halvex::platform
