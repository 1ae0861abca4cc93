#include "raw_converter/app/shown_picture.h"

#include <wx/app.h>
#include <wx/intl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "platform/user_folders.h"
#include "raw_converter/app/converter_app.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/message_boxes.h"
#include "raw_converter/app/open_image.h"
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
// The picture shown was found gone and said so: it is looked for again only
// to find it back (a move undone, a card put back in).
bool g_bShownGone = false;
// The photographer deleted it: it is never looked for again.
bool g_bShownTrashed = false;
// The folder of the picture shown while the strip browses another one; like
// the strip's watcher, it lives until the process ends.
DirWatcher* g_pPictureFolderWatcher = nullptr;

// The picture not found near where it was, looked for farther, below the
// folders above it, off this thread: nothing is decided of it until the
// search ends.
struct FartherSearch {
  std::filesystem::path was;
  platform::FileIdentity identity;
  std::unique_ptr<MovedSearch> search;
};
std::unique_ptr<FartherSearch> g_farther;

// What a follow says, in one box at a time: while it is open, what later
// follows say waits for it to close, and each replaces what waited before
// (200 renames make two boxes, the second saying where the picture went from
// the name the first left it at).
struct FollowWords {
  // kNameTaken: gone, and another photograph is under its name.
  enum Kind { kMoved, kGone, kNameTaken, kBack } kind = kMoved;
  std::filesystem::path from, to;
};
bool g_bFollowBoxOpen = false;
std::optional<FollowWords> g_waitingWords;

std::string TextOf(const FollowWords& words) {
  const auto name = [](const std::filesystem::path& path) {
    return platform::IsolatedName(platform::DisplayWxString(path));
  };
  switch (words.kind) {
    case FollowWords::kGone:
    case FollowWords::kNameTaken:
      return PictureGoneMessage(words.from, words.kind == FollowWords::kNameTaken);
    case FollowWords::kBack:
      if (words.from == words.to)
        return wxString::Format(_("The picture \"%s\" is back: its adjustments are saved again."), name(words.from))
            .utf8_string();
      return wxString::Format(_("The picture \"%s\" is back, as \"%s\": its adjustments are saved again."),
                              name(words.from), name(words.to))
          .utf8_string();
    case FollowWords::kMoved:
      break;
  }
  return wxString::Format(_("The picture \"%s\" was renamed or moved by another program; it is now \"%s\"."),
                          name(words.from), name(words.to))
      .utf8_string();
}

// What the follows said, in one box at a time: what they say while it is up
// waits for the next, which comes in its turn behind the boxes that came
// meanwhile.
void SayWhatWaits() {
  if (!g_waitingWords) {
    g_bFollowBoxOpen = false;
    return;
  }
  const std::string text = TextOf(*g_waitingWords);
  g_waitingWords.reset();
  ShowMessageBoxNow(text, "Message");
  ShowWhenFree(SayWhatWaits);
}

void Say(const FollowWords& words) {
  // The trace of every follow, as each box leaves one.
  std::fprintf(stderr, "Message: %s\n", TextOf(words).c_str());
  // A move after a move that waits says where the picture went from where
  // the open box left it.
  if (g_waitingWords && g_waitingWords->kind == FollowWords::kMoved && words.kind == FollowWords::kMoved)
    g_waitingWords->to = words.to;
  else g_waitingWords = words;
  if (g_bFollowBoxOpen || wxTheApp == nullptr) return;
  g_bFollowBoxOpen = true;
  // A box that holds nothing up: the follow goes on, and the box opens once
  // the watcher's report is done.
  wxTheApp->CallAfter([] { ShowWhenFree(SayWhatWaits); });
}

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

// The picture shown is known under its new name from now on.
void ShowUnder(const std::filesystem::path& now) {
  g_currentImageFile = wxFileName(platform::ToWxString(now));
  if (g_pMainFrame)
    g_pMainFrame->SetTitle(platform::LeadingName(platform::DisplayWxString(now.filename())) + " - " + kProductTitle);
}

// The strip highlights the picture shown or nothing: its entry where the
// browsed folder lists it, and no entry once it left that folder (moved into
// a folder inside it, or gone), where another entry would stand in for it;
// the keys then step to the entries beside the place it left.
void KeepStripOnShownPicture(const std::filesystem::path& was) {
  if (!g_pThumbnailCanvas) return;
  const std::filesystem::path browsed = platform::PathFromWxString(g_browseList.folder());
  const std::filesystem::path shown = ShownPath();
  const bool there = !g_bShownGone && platform::SameFile(shown.parent_path(), browsed);
  if (there) {
    const wxString name = platform::ToWxString(shown.filename());
    const int selected = g_browseList.selected();
    if (selected >= 0 && g_browseList.name(selected) == name) return;
    if (g_browseList.SelectByName(name)) {
      g_pThumbnailCanvas->ScrollToSelection();
      g_pThumbnailCanvas->Refresh(false);
      return;
    }
  }
  const bool was_here = platform::SameFile(was.parent_path(), browsed);
  if (!there && !was_here) return;
  // Left and Right step on from where it was.
  g_browseList.ClearSelection(was_here ? platform::ToWxString(was.filename()) : wxString());
  g_pThumbnailCanvas->Refresh(false);
}

// A picture said gone is looked for where it was and around, as a picture
// that moved is (another photograph put under its name is not it): found,
// it is the picture again, followed and its adjustments stored as before.
bool LookForItBack(const std::filesystem::path& shown, const platform::PhotographCheck& holds, bool say) {
  const platform::FileWhereabouts now = platform::LocateFile(shown, g_shown, holds);
  if (now.kind == platform::FileWhereabouts::kGone) return false;
  // A name that cannot be looked at tells nothing of its return.
  if (now.kind == platform::FileWhereabouts::kInPlace &&
      !platform::IsSameFile(platform::IdentityOfPath(shown), g_shown))
    return false;
  const std::filesystem::path back = now.kind == platform::FileWhereabouts::kMoved ? now.path : shown;
  g_shown = now.identity;
  g_bShownGone = false;
  if (back != shown) ShowUnder(back);
  if (g_pRenderController) g_pRenderController->FindBackImage(shown, back, g_shown);
  KeepStripOnShownPicture(shown);
  WatchShownPictureFolder();
  if (say) Say({FollowWords::kBack, shown, back});
  return true;
}

// The picture's folder left its place and its watcher has not yet said
// where it rests (it waits for the moves to settle, then looks beside, along
// the old path and below the folders above it, which may take a while):
// nothing is decided of the picture until the watcher says where the folder
// went, and the picture is followed then.
bool FolderBeingLookedFor(const std::filesystem::path& shown) {
  if (g_pPictureFolderWatcher) return g_pPictureFolderWatcher->PlaceUnknown();
  return g_pDirWatcher && g_pDirWatcher->Follows(shown.parent_path().native()) && g_pDirWatcher->PlaceUnknown();
}

// Where the picture is, not found near where it was: std::nullopt while it
// is looked for farther (the search started now when none is under way for
// it at that name), else where the search found it (empty: nowhere). A file
// is taken only where it is still the picture when the search has ended.
std::optional<std::filesystem::path> FoundFarther(const std::filesystem::path& shown,
                                                  const platform::PhotographCheck& holds) {
  if (g_farther && (g_farther->was != shown || !platform::IsSameFile(g_farther->identity, g_shown))) g_farther.reset();
  if (g_farther && g_farther->search->Ended()) {
    const std::filesystem::path found = g_farther->search->Found();
    g_farther.reset();
    if (found.empty() || platform::IsThePicture(found, platform::IdentityOfPath(found), g_shown, holds, false))
      return found;
    // Moved on since: looked for again.
  }
  if (!g_farther) {
    const std::filesystem::path home = platform::GetUserFolder(platform::UserFolder::home);
    g_farther = std::make_unique<FartherSearch>(FartherSearch{shown, g_shown, nullptr});
    g_farther->search = std::make_unique<MovedSearch>(
        [shown, identity = g_shown, holds, home](const platform::FolderSearchBounds& bounds,
                                                 const std::atomic<bool>* stop, platform::FolderSearchCost* cost) {
          return platform::FindMovedFileFarther(shown, identity, holds, home, bounds, stop, cost);
        },
        "file-search", [] { FollowLater(); });
  }
  return std::nullopt;
}

}  // namespace

void RememberShownPicture(int fd) {
  g_farther.reset();
  g_shown = g_opened = platform::IdentityOfFile(fd);
  ForgetOpenedPhotograph();
  g_bShownGone = false;
  g_bShownTrashed = false;
  WatchShownPictureFolder();
}

void ForgetShownPicture() {
  if (!g_shown.known || g_bShownTrashed) return;
  g_bShownGone = true;
  g_bShownTrashed = true;
  g_farther.reset();
  StopWatchingPictureFolder();
  if (g_pRenderController) g_pRenderController->ForgetTrashedImage(ShownPath(), LastLoadNumber());
}

void WatchShownPictureFolder() {
  const std::filesystem::path shown = ShownPath();
  const std::filesystem::path folder = shown.parent_path();
  // Also while it is gone: it may come back.
  const bool wanted = g_shown.known && !g_bShownTrashed && !folder.empty() &&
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

bool ShownPictureFolderBeingLookedFor() {
  const std::filesystem::path shown = ShownPath();
  return !shown.empty() && FolderBeingLookedFor(shown);
}

bool ShownPictureBeingLookedFor() { return g_farther != nullptr && !g_bShownTrashed; }

bool SidecarIsShownPictures(const std::filesystem::path& sidecar) {
  const SidecarPhotograph recorded = RecordedPhotograph(sidecar);
  if (!recorded.Known()) return true;
  const std::optional<PhotographFingerprint> photograph = OpenedPhotograph(g_opened);
  return photograph && IsSamePhotograph(recorded, SidecarRecordOf(*photograph), ShownPath());
}

bool FollowShownPicture(bool say) {
  const std::filesystem::path shown = ShownPath();
  if (g_bShownTrashed || shown.empty()) return false;
  // Nothing can be told of a file whose identity could not be read.
  if (!g_shown.known) return true;
  // A file is taken for the picture only once it is shown to hold the
  // photograph the engine loaded: until the load has taken its fingerprint,
  // nothing is decided (the engine asks again then).
  std::optional<PhotographFingerprint> photograph;
  if (!platform::NameHoldsFile(shown, g_shown)) {
    if (FolderBeingLookedFor(shown)) return false;
    photograph = OpenedPhotograph(g_opened);
    if (!photograph) return false;
  }
  const platform::PhotographCheck holds = photograph ? CheckAgainst(*photograph) : platform::PhotographCheck();
  if (g_bShownGone) return LookForItBack(shown, holds, say);
  platform::FileWhereabouts now = platform::LocateFile(shown, g_shown, holds);
  std::error_code noFolder;
  if (now.kind == platform::FileWhereabouts::kGone && std::filesystem::is_directory(shown.parent_path(), noFolder)) {
    // Filed farther below the folders above it (2026/12/17 by its capture
    // date): looked for there before it is said gone. One whose folder went
    // too is said gone with it: the folder was looked for there already.
    const std::optional<std::filesystem::path> farther = FoundFarther(shown, holds);
    if (!farther) return false;
    if (!farther->empty()) now = {platform::FileWhereabouts::kMoved, *farther, platform::IdentityOfPath(*farther)};
  }
  g_farther.reset();
  std::optional<FollowWords> words;
  switch (now.kind) {
    case platform::FileWhereabouts::kInPlace:
      // A write the engine held waits for this answer.
      if (g_pRenderController) g_pRenderController->ConfirmShownImage(shown, g_shown);
      // An entry the strip listed only now (the picture renamed inside the
      // browsed folder before the folder was read again) is the selected one.
      KeepStripOnShownPicture(shown);
      return true;
    case platform::FileWhereabouts::kRewritten:
      // Another program wrote a new file over it: that is the picture now,
      // and its sidecar stays beside it.
      g_shown = now.identity;
      if (g_pRenderController) g_pRenderController->ConfirmShownImage(shown, g_shown);
      return true;
    case platform::FileWhereabouts::kGone:
      g_bShownGone = true;
      if (g_pRenderController) g_pRenderController->ForgetDeletedImage(shown);
      words = FollowWords{now.nameTaken ? FollowWords::kNameTaken : FollowWords::kGone, shown, {}};
      break;
    case platform::FileWhereabouts::kMoved: {
      g_shown = now.identity;
      ShowUnder(now.path);
      if (g_pRenderController) g_pRenderController->FollowMovedImage(shown, now.path, g_shown);
      words = FollowWords{FollowWords::kMoved, shown, now.path};
      break;
    }
  }
  KeepStripOnShownPicture(shown);
  // Where it was (gone) or is now: a change there is its return, or its next move.
  WatchShownPictureFolder();
  if (say && words) Say(*words);
  return !g_bShownGone;
}

}  // namespace halvex
