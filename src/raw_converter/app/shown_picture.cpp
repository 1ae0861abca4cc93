#include "raw_converter/app/shown_picture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <wx/intl.h>

#include "platform/file_names.h"
#include "platform/message_box.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/state/app_state.h"
#include "raw_converter/strip/strip_canvas.h"
#include "rawconverterlib/engine/render_controller.h"

namespace halvex {

namespace {

// The folders looked through for a moved picture, at most, beside the one
// it was in: enough for a folder of shoots, and quick on the GUI thread.
constexpr size_t kMostFolders = 256;

FileIdentity g_shown;
// The picture shown was found gone and said so: it is not looked for again.
bool g_bShownGone = false;

FileIdentity IdentityOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          true};
}

// The entry of that identity in the folder: the number the listing gives,
// then the entry itself, so that a file of another disk is not taken for it.
std::filesystem::path FindIn(const std::filesystem::path& folder, const FileIdentity& identity) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::filesystem::path found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_ino != identity.inode) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(st) == identity) {
      found = folder / entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The folders inside the folder, hidden ones (a trash) and links left out.
std::vector<std::filesystem::path> FoldersIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    folders.push_back(folder / entry->d_name);
    if (folders.size() >= kMostFolders) break;
  }
  ::closedir(dir);
  return folders;
}

}  // namespace

std::filesystem::path FindMovedFile(const std::filesystem::path& was, const FileIdentity& identity) {
  if (!identity.known) return {};
  const std::filesystem::path folder = was.parent_path();
  if (std::filesystem::path found = FindIn(folder, identity); !found.empty()) return found;
  std::vector<std::filesystem::path> places = FoldersIn(folder);
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    places.push_back(parent);
    for (std::filesystem::path& beside : FoldersIn(parent))
      if (beside != folder) places.push_back(std::move(beside));
  }
  for (const std::filesystem::path& place : places)
    if (std::filesystem::path found = FindIn(place, identity); !found.empty()) return found;
  return {};
}

void RememberShownPicture(int fd) {
  struct stat st {};
  g_shown = FileIdentity{};
  if (::fstat(fd, &st) == 0) g_shown = IdentityOf(st);
  g_bShownGone = false;
}

void ForgetShownPicture() {
  if (!g_shown.known || g_bShownGone) return;
  g_bShownGone = true;
  if (g_pRenderController)
    g_pRenderController->ForgetDeletedImage(platform::PathFromWxString(g_currentImageFile.GetFullPath()));
}

void FollowShownPicture(bool say) {
  if (!g_shown.known || g_bShownGone || !g_currentImageFile.IsOk() || g_currentImageFile.GetFullName().empty()) return;
  const std::filesystem::path shown = platform::PathFromWxString(g_currentImageFile.GetFullPath());
  // Still under its name, also when another program rewrote it there.
  struct stat st {};
  if (::lstat(shown.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return;
  const std::filesystem::path moved = FindMovedFile(shown, g_shown);
  wxString message;
  if (moved.empty()) {
    g_bShownGone = true;
    if (g_pRenderController) g_pRenderController->ForgetDeletedImage(shown);
    message = wxString::Format(_("The picture \"%s\" is no longer there: another program moved or deleted it. "
                                 "Its adjustments are no longer saved."),
                               platform::IsolatedName(platform::DisplayWxString(shown)));
  } else {
    g_currentImageFile = wxFileName(platform::ToWxString(moved));
    if (g_pMainFrame)
      g_pMainFrame->SetTitle(platform::LeadingName(platform::DisplayWxString(moved.filename())) + " - " +
                             kProductTitle);
    if (g_pRenderController) g_pRenderController->FollowMovedImage(shown, moved);
    // Its entry in the strip is the selected one again under its new name.
    if (g_pThumbnailCanvas &&
        platform::SameFile(moved.parent_path(), platform::PathFromWxString(g_browseList.folder())))
      g_pThumbnailCanvas->SelectThumbnailByPath(platform::ToWxString(moved.filename()));
    message = wxString::Format(_("The picture \"%s\" was renamed or moved by another program; it is now \"%s\"."),
                               platform::IsolatedName(platform::DisplayWxString(shown)),
                               platform::IsolatedName(platform::DisplayWxString(moved)));
  }
  // Once, in a box that holds nothing up.
  if (say) platform::show_message_box(message.utf8_string(), "Message");
}

}  // namespace halvex
