// Deleting a user's file moves it to the desktop trash (the freedesktop.org
// trash of its volume), where the file manager can restore it.
#pragma once

#include <string>

namespace halvex {

// Moves the file to the trash; on failure returns false and says why in *error.
bool MoveToTrash(const std::string& path, std::string* error);

// The percent-encoded form of a path that a trash info file records.
std::string TrashInfoPath(const std::string& path);

}  // namespace halvex
