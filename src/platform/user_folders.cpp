/*
 * Finds a user folder from the environment, the password database and the user-dirs file. The home
 * folder is settled first, since the configuration path, the "$HOME" in a setting and the fallback
 * names all build on it. The file is read afresh on each call, and its first usable line for the
 * wanted key wins. A file that cannot be read counts as one without settings.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/regular_file.h"
#include "platform/text.h"

namespace halvex::platform {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // A HOME that is unset, empty or relative is passed over for the password entry, and "/" is the
  // last resort, so the result is never empty for want of a variable.
  if (home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string ConfigHome(const std::string& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored like an unset one.
  return xdg && xdg[0] == '/' ? std::string(xdg) : home + "/.config";
}

// One line of user-dirs.dirs: XDG_PICTURES_DIR="$HOME/Pictures". Only the
// forms that file holds are understood: "$HOME/..." or an absolute path,
// with backslash escapes inside the quotes.
bool ParseUserDirLine(const std::string& line, const std::string& key, const std::string& home, std::string* value) {
  size_t i = line.find_first_not_of(" \t");
  // Comment lines drop out here, as "#" does not match the key.
  if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return false;
  i += key.size();
  // The "=" must follow at once, which also refuses a longer name that merely begins with the key.
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  if (i >= line.size() || line[i] != '"') return false;
  std::string text;
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    // The character after a backslash is taken as it stands, so an escaped quote does not end the
    // value.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    text += line[i];
  }
  if (i >= line.size()) return false;  // no closing quote
  // With the home "/home/a", "$HOME/Pictures" becomes "/home/a/Pictures". The test of the sixth
  // character keeps "$HOMEX/Pictures" from being expanded; it is then refused, as it does not
  // start with "/".
  if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/')) text = home + text.substr(5);
  else if (text.empty() || text[0] != '/') return false;
  *value = without_trailing_slash(text);
  return true;
}

}  // namespace

std::string GetUserFolder(UserFolder folder, const std::string& user_dirs_file, const std::string& home) {
  const char* key = nullptr;
  const char* fallback = nullptr;
  switch (folder) {
    case UserFolder::home:
      // Answered without reading the file, which has no say over the home folder.
      return without_trailing_slash(home);
    case UserFolder::desktop:
      key = "XDG_DESKTOP_DIR", fallback = "Desktop";
      break;
    case UserFolder::documents:
      key = "XDG_DOCUMENTS_DIR", fallback = "Documents";
      break;
    case UserFolder::pictures:
      key = "XDG_PICTURES_DIR", fallback = "Pictures";
      break;
  }
  // A few lines of settings; a file larger than this is not that.
  constexpr uint64_t kLargestUserDirsFile = 64 << 10;
  std::string text;
  if (!ReadRegularFile(user_dirs_file, &text, kLargestUserDirsFile)) text.clear();
  std::istringstream in(text);
  std::string line, value;
  while (std::getline(in, line))
    if (ParseUserDirLine(line, key, home, &value)) return value;
  return without_trailing_slash(home) + "/" + fallback;
}

std::string GetUserFolder(UserFolder folder) {
  const std::string home = HomeFolder();
  return GetUserFolder(folder, ConfigHome(home) + "/user-dirs.dirs", home);
}

}  // namespace halvex::platform
