// A file as the system knows it, whatever its name, and where it is once
// another program has renamed or moved it: a picture is the file that was
// opened, and what is written for it goes beside that file, never beside
// another that took its name.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/folder_search.h"

namespace halvex::platform {

// The most bytes of a file system's handle kept; a longer handle is not kept.
inline constexpr size_t kFileHandleBytes = 64;

// Its disk and number, which the system gives again to a file made after it
// was deleted: with its birth time and its handle (the number's generation,
// new each time the number is given), where the file system keeps them, no
// other file has its identity. Its size and times tell whether it changed:
// the change time, which no program can set (a copy given the old file's
// times by `cp -p` or `touch -r` still differs), moves with every write,
// rename and change of its attributes.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  int64_t born_ns = 0;  // 0: the file system keeps none
  int32_t handle_type = 0;
  uint32_t handle_length = 0;  // 0: the file system gives none
  std::array<uint8_t, kFileHandleBytes> handle{};
  bool known = false;
  // The same file, not changed since.
  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; unknown when it cannot be read.
FileIdentity IdentityOfFile(int fd);

// The identity of the file under the name, through a link; unknown when
// there is none (or a folder).
FileIdentity IdentityOfPath(const std::filesystem::path& name);

// Whether the two are one file, changed or not: the same disk and number,
// and the same birth time and handle where both have them. Where the file
// system keeps neither (a memory card's FAT), a number given again cannot
// be told from the file: what the file holds decides.
bool IsSameFile(const FileIdentity& a, const FileIdentity& b);

// Whether the file at the path holds the photograph that was opened (the
// caller's check of its content); called only for files that may be it.
using PhotographCheck = std::function<bool(const std::filesystem::path&)>;

// Whether the file at `candidate` (of identity `now`) is the picture that
// was opened as `opened`: that file unchanged, or a file that holds the same
// photograph (`holds`) and is either that file changed, or any file when
// `anyFile` (a new file under the picture's own name: a metadata tool
// writes the picture anew and renames it over the old one). Without a check
// only the file unchanged is.
bool IsThePicture(const std::filesystem::path& candidate, const FileIdentity& now, const FileIdentity& opened,
                  const PhotographCheck& holds, bool anyFile);

// Where the picture of that identity is now: in the folder it was in, in a
// folder inside that one, in the folder above it or a folder beside it, in
// the folder above that or a folder in it, and, where a folder above it was
// renamed or moved, in its folder at the new place (see FoldersAlongOldPath),
// the first file that IsThePicture. The whole disk is never walked: each
// place is one folder's listing, at most a few hundred folders at each
// level, and only a file that is the picture's own file (its number, birth
// and handle) has its content checked, once however many names it has.
// Empty when none of them holds it (deleted, moved farther, or what is
// there holds another photograph).
std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity,
                                    const PhotographCheck& holds = {});

// Where the picture of that identity is now when it is not near where it
// was (FindMovedFile): anywhere below the folders above it on its disk, as
// a photographer files a shoot into dated folders (2026/12/17 inside its
// folder or beside it), the first file that IsThePicture; see
// FindMovedEntry for the order, what is left out and the bounds. Slow on a
// large home folder: not for the window's thread.
std::filesystem::path FindMovedFileFarther(const std::filesystem::path& was, const FileIdentity& identity,
                                           const PhotographCheck& holds, const std::filesystem::path& home,
                                           const FolderSearchBounds& bounds, const std::atomic<bool>* stop = nullptr,
                                           FolderSearchCost* cost = nullptr);

// Where a folder that is no longer at that path may be now that it, or a
// folder above it, was renamed or moved: where the moves remembered by
// RememberFolderMoved took it, however deep; and, when it is not at its path
// (`mv 2019 2019-Italy` above the shoot shown), from the nearest folder of
// the path that is still there, and from each of the two folders above that
// one, the rest of the path down through each folder in it, taken as the
// folder that left under a new name, or as a folder it was moved into. The
// places that are folders.
std::vector<std::filesystem::path> FoldersAlongOldPath(const std::filesystem::path& folder);

// A folder found moved by its identity (a watcher's search, which may go
// deep below the folders above it): what was in it or below it is looked
// for at the same place below `to` from now on. The last few moves are kept.
void RememberFolderMoved(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the name still holds the file, unchanged: its identity (through a
// link, as the file was opened), or without an identity any file. A name
// that cannot be looked at for another reason than its absence (a folder
// without permission) counts as holding it: nothing can be told, and nothing
// is looked for.
bool NameHoldsFile(const std::filesystem::path& name, const FileIdentity& identity);

// Where a file opened under a name is now.
struct FileWhereabouts {
  enum Kind {
    kInPlace,    // the name still holds it, unchanged
    kMoved,      // found under another name (`path`, now of `identity`), and the name holds no file of it
    kRewritten,  // the name holds it written anew (`identity`): the same photograph, in place or in a new file
                 // another program renamed over it; that file is the picture from now on, wherever the
                 // file opened went (a metadata tool's backup of it, "a.dng_original", is not followed)
    kGone,       // neither the name nor the places looked through hold it: what is under its name, if
                 // anything, holds another photograph
  };
  Kind kind = kInPlace;
  std::filesystem::path path;
  FileIdentity identity;
  // kGone: a file is under its name, and holds another photograph (copied
  // over it, renamed over it, or put there after it was deleted); else
  // nothing is (moved out of reach, or deleted).
  bool nameTaken = false;
};
FileWhereabouts LocateFile(const std::filesystem::path& name, const FileIdentity& identity,
                           const PhotographCheck& holds = {});

}  // namespace halvex::platform
