// The picture shown, followed when another program renames, moves or deletes
// it while it is shown (a file manager renaming IMG_0010.dng and its sidecar
// to IMG_0010_best.*): the title, the strip's selection and the engine's
// sidecar go with it to its new name, and it is said once; a picture that is
// gone is said, and nothing is written for it any more.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace halvex {

// A file as the system knows it, whatever its name: its disk and number,
// with its size and time, since a number is given again to a file made after
// it was deleted.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};

// Where the file of that identity is now, found by its identity: in the
// folder it was in, in a folder inside that one, or in a folder beside it;
// empty when none of them holds it (deleted, or moved farther).
std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity);

// OpenImage has opened the picture shown from now on: its file (an open
// descriptor of it) is remembered by identity.
void RememberShownPicture(int fd);

// The program itself deleted the picture shown (the Delete key): it is not
// looked for, and nothing is written for it.
void ForgetShownPicture();

// Looks whether the picture shown is still under its name, and follows it
// when it is not (GUI thread; after a change of the browsed folder). Without
// `say`, nothing is said: the browsed folder's own move or deletion is.
void FollowShownPicture(bool say = true);

}  // namespace halvex
