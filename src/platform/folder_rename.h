// Renaming a folder from the folder tree: the name checks, and a rename that
// never replaces what already has the new name.
#pragma once

#include <string>

namespace halvex::platform {

// False for an empty name, one of white space only (nothing is left once the
// white space at its end is removed), "." and "..", and names holding a double
// quote or one of \ / : ? < > | (the characters a folder name may not hold
// anywhere the photographs may travel).
bool IsValidFolderName(const std::string& name);

// The new path of a folder renamed to `name`: the folder's parent + "/" +
// name, with white space removed from the right end.
std::string RenamedFolderPath(const std::string& folder, const std::string& name);

enum class RenameResult { renamed, failed };

// Renames old_path to new_path unless something (a file, a folder, even an
// empty one) already has the new path. On failure *error (when given) holds
// the system's reason (errno).
RenameResult RenameWithoutReplacing(const std::string& old_path, const std::string& new_path, int* error = nullptr);

}  // namespace halvex::platform
