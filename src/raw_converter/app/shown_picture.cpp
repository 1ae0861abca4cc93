#include "raw_converter/app/shown_picture.h"

#include <wx/app.h>
#include <wx/intl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/state/app_state.h"
#include "raw_converter/strip/dir_watcher.h"
#include "raw_converter/strip/strip_canvas.h"
#include "rawconverterlib/engine/photograph_fingerprint.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex {

namespace {

platform::FileIdentity g_shown;
// The file as it was opened: the engine's fingerprint of its photograph is
// known by it.
platform::FileIdentity g_opened;
// The picture shown was found gone and said so: it is not looked for again.
bool g_bShownGone = false;
// The folder of the picture shown while the strip browses another one; like
// the strip's watcher, it lives until the process ends.
DirWatcher* g_pPictureFolderWatcher = nullptr;

void StopWatchingPictureFolder() {
  delete g_pPictureFolderWatcher;
  g_pPictureFolderWatcher = nullptr;
}

std::filesystem::path ShownPath() {
  if (!g_currentImageFile.IsOk() || g_currentImageFile.GetFullName().empty()) return {};
  return platform::PathFromWxString(g_currentImageFile.GetFullPath());
}

// The watcher's reports come from Qt's dispatch of its notifier, and the
// follow they lead to may delete the watcher: it runs after them.
void FollowLater() {
  if (wxTheApp != nullptr) wxTheApp->CallAfter([] { FollowShownPicture(); });
}

}  // namespace

void RememberShownPicture(int fd) {
  g_shown = g_opened = platform::IdentityOfFile(fd);
  ForgetOpenedPhotograph();
  g_bShownGone = false;
  WatchShownPictureFolder();
}

void ForgetShownPicture() {
  if (!g_shown.known || g_bShownGone) return;
  g_bShownGone = true;
  StopWatchingPictureFolder();
  if (g_pRenderController) g_pRenderController->ForgetTrashedImage(ShownPath());
}

void WatchShownPictureFolder() {
  const std::filesystem::path shown = ShownPath();
  const std::filesystem::path folder = shown.parent_path();
  const bool wanted = g_shown.known && !g_bShownGone && !folder.empty() &&
                      !platform::SameFile(folder, platform::PathFromWxString(g_browseList.folder()));
  if (!wanted) {
    StopWatchingPictureFolder();
    return;
  }
  // A watcher that followed the folder to its new place goes on.
  if (g_pPictureFolderWatcher && g_pPictureFolderWatcher->Follows(folder.native())) return;
  StopWatchingPictureFolder();
  g_pPictureFolderWatcher = new DirWatcher(
      folder.native(), [](const std::string&) { FollowLater(); },
      [](const std::string&, const std::string&) { FollowLater(); });
}

bool ShownPictureIsGone() { return g_bShownGone; }

bool FollowShownPicture(bool say) {
  const std::filesystem::path shown = ShownPath();
  if (g_bShownGone || shown.empty()) return false;
  // Nothing can be told of a file whose identity could not be read.
  if (!g_shown.known) return true;
  // A file is taken for the picture only once it is shown to hold the
  // photograph the engine loaded: until the load has taken its fingerprint,
  // nothing is decided (the engine asks again then).
  std::optional<PhotographFingerprint> photograph;
  if (!platform::NameHoldsFile(shown, g_shown)) {
    photograph = OpenedPhotograph(g_opened);
    if (!photograph) return false;
  }
  const platform::FileWhereabouts now =
      platform::LocateFile(shown, g_shown, photograph ? CheckAgainst(*photograph) : platform::PhotographCheck());
  wxString message;
  switch (now.kind) {
    case platform::FileWhereabouts::kInPlace:
      // A write the engine held waits for this answer.
      if (g_pRenderController) g_pRenderController->ConfirmShownImage(shown, g_shown);
      return true;
    case platform::FileWhereabouts::kRewritten:
      // Another program wrote a new file over it: that is the picture now,
      // and its sidecar stays beside it.
      g_shown = now.identity;
      if (g_pRenderController) g_pRenderController->ConfirmShownImage(shown, g_shown);
      return true;
    case platform::FileWhereabouts::kGone:
      g_bShownGone = true;
      StopWatchingPictureFolder();
      if (g_pRenderController) g_pRenderController->ForgetDeletedImage(shown);
      message = wxString::FromUTF8(PictureGoneMessage(shown));
      break;
    case platform::FileWhereabouts::kMoved: {
      const std::filesystem::path& moved = now.path;
      g_shown = now.identity;
      g_currentImageFile = wxFileName(platform::ToWxString(moved));
      if (g_pMainFrame)
        g_pMainFrame->SetTitle(platform::LeadingName(platform::DisplayWxString(moved.filename())) + " - " +
                               kProductTitle);
      if (g_pRenderController) g_pRenderController->FollowMovedImage(shown, moved, g_shown);
      // Its entry in the strip is the selected one again under its new name.
      if (g_pThumbnailCanvas &&
          platform::SameFile(moved.parent_path(), platform::PathFromWxString(g_browseList.folder())))
        g_pThumbnailCanvas->SelectThumbnailByPath(platform::ToWxString(moved.filename()));
      WatchShownPictureFolder();
      message = wxString::Format(_("The picture \"%s\" was renamed or moved by another program; it is now \"%s\"."),
                                 platform::IsolatedName(platform::DisplayWxString(shown)),
                                 platform::IsolatedName(platform::DisplayWxString(moved)));
      break;
    }
  }
  // Once, in a box that holds nothing up.
  if (say) platform::show_message_box(message.utf8_string(), "Message");
  return !g_bShownGone;
}

}  // namespace halvex
