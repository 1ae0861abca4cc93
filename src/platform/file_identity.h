// A file as the system knows it, whatever its name, and where it is once
// another program has renamed or moved it: a picture is the file that was
// opened, and what is written for it goes beside that file, never beside
// another that took its name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvex::platform {

// Its disk and number, with its size and time, since a number is given again
// to a file made after it was deleted.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; unknown when it cannot be read.
FileIdentity IdentityOfFile(int fd);

// Where the file of that identity is now, found by its identity: in the
// folder it was in, in a folder inside that one, in the folder above it or a
// folder beside it, in the folder above that or a folder in it, and, where a
// folder above it was renamed or moved, in its folder at the new place (see
// FoldersAlongOldPath). The whole disk is never walked: each place is one
// folder's listing, at most a few hundred folders at each level. Empty when
// none of them holds it (deleted, or moved farther).
std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity);

// Where a folder that is no longer at that path may be now that a folder
// above it was renamed or moved (`mv 2019 2019-Italy` above the shoot shown):
// from the nearest folder of the path that is still there, and from each of
// the two folders above that one, the rest of the path down through each
// folder in it, taken as the folder that left under a new name, or as a
// folder it was moved into. The places that are folders; none when the
// folder is still at its path.
std::vector<std::filesystem::path> FoldersAlongOldPath(const std::filesystem::path& folder);

// Whether the name still holds the file: its identity (through a link, as
// the file was opened), or without an identity any file. A name that cannot
// be looked at for another reason than its absence (a folder without
// permission) counts as holding it: nothing can be told, and nothing is
// looked for.
bool NameHoldsFile(const std::filesystem::path& name, const FileIdentity& identity);

// Where a file opened under a name is now.
struct FileWhereabouts {
  enum Kind {
    kInPlace,    // the name still holds it
    kMoved,      // found under another name (`path`)
    kRewritten,  // the name holds another file (`identity`) and the file is nowhere else: another
                 // program wrote a new file over it, which is now the one under the name
    kGone,       // neither the name nor the places looked through hold it
  };
  Kind kind = kInPlace;
  std::filesystem::path path;
  FileIdentity identity;
};
FileWhereabouts LocateFile(const std::filesystem::path& name, const FileIdentity& identity);

}  // namespace halvex::platform
