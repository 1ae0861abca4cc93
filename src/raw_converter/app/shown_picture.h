// The picture shown, followed when another program renames, moves, replaces
// or deletes it while it is shown (a file manager renaming IMG_0010.dng and
// its sidecar to IMG_0010_best.*, a sync tool putting another file under its
// old name): the title, the strip's selection and the engine's sidecar go
// with the file that was opened to its new name, and it is said once; a
// picture that is gone is said, and nothing is written for it until it is
// found back. The folder it lives in is watched while it is shown, also
// when the strip browses another, and while it is gone. What the follows
// say shows in one box at a time.
#pragma once

#include <filesystem>

namespace halvex {

// OpenImage has opened the picture shown from now on: its file (an open
// descriptor of it) is remembered by identity, and its folder watched.
void RememberShownPicture(int fd);

// The program itself deleted the picture shown (the Delete key): it is not
// looked for, and nothing is written for it.
void ForgetShownPicture();

// Looks whether the name shown still holds the picture opened, and follows
// it when it does not (GUI thread; after a change of the folders involved,
// and when the engine held a sidecar write because the name no longer holds
// it). Without `say`, nothing is said: the browsed folder's own move or
// deletion is. A picture still under its name is handed to the engine as it
// is, so that a write the engine held is made. A file is taken for the
// picture only when it holds the photograph the engine loaded. False when
// the picture is gone (found so now, or before, and not back), and while
// its name no longer holds it and the load has not yet told what it holds,
// or its folder's watcher is still looking for where the folder went.
// A picture said gone and found back in its place or around it (a file
// there that holds its photograph; another photograph under its old name is
// not it) is the picture again: followed, and its adjustments, edits made
// meanwhile too, stored beside it (said, with `say`). One the photographer
// deleted is never looked for.
bool FollowShownPicture(bool say = true);

// The shown picture's folder left its place and is being looked for: what
// became of the picture is not known until it is found.
bool ShownPictureFolderBeingLookedFor();

// The picture shown was not found near where it was and is being looked for
// farther, below the folders above it: what became of it is not known until
// that search ends.
bool ShownPictureBeingLookedFor();

// Whether the sidecar at the path may go with the picture shown (to the
// trash): not one that records another photograph, which a renamer left
// under its name, nor one that records a photograph while the load has not
// yet told what photograph the picture is.
bool SidecarIsShownPictures(const std::filesystem::path& sidecar);

// The picture shown is gone: another program deleted it or moved it out of
// reach, or the program itself deleted it.
bool ShownPictureIsGone();

// The strip browses another folder (or the same one at its new place): the
// shown picture's folder is watched on its own while it is not that folder.
void WatchShownPictureFolder();

}  // namespace halvex
