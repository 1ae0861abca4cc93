// The user's special folders (desktop, documents, pictures) as the XDG user
// directories name them, and the home folder.
#pragma once

#include <string>

namespace halvex::platform {

enum class UserFolder { home, desktop, documents, pictures };

// The folder's absolute path without a trailing "/". A special folder that
// the user-dirs file does not name falls back to the XDG defaults under the
// home folder ("Desktop", "Documents", "Pictures"); a setting of "$HOME"
// itself means the user has none, and gives the home folder.
std::string GetUserFolder(UserFolder folder);

// The same, reading the given user-dirs file with the given home folder
// (for tests).
std::string GetUserFolder(UserFolder folder, const std::string& user_dirs_file, const std::string& home);

}  // namespace halvex::platform
