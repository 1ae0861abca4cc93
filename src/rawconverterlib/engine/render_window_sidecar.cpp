// The engine's side of the picture's sidecar: what it hands the sidecar
// code to write, what it takes from a read, and the document it keeps
// between them (read on the load thread, written on the render thread).
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_state.h"
#include "core/atomic_file.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/sidecar_names.h"
#include "rawconverterlib/engine/photograph_fingerprint.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex {

namespace {

// The engine rows' values as the engine holds them.
void TakeEngineRows(const RenderWindow& engine, SidecarFields& fields) {
#define HALVEX_ENGINE_VALUE(Name, member, key, initial, change, engineMember, place) \
  fields.member = engine.engineMember;
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_ENGINE_VALUE, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_ENGINE_VALUE
}

}  // namespace

bool RenderWindow::ReadSidecar() {
  if (m_colorProcessor == nullptr) return false;
  SidecarFields fields;
  TakeEngineRows(*this, fields);
  SidecarFound found;
  std::shared_ptr<SidecarDocument> document;
  bool parseFailed = false;
  std::string why;
  // The file this run loaded (a test reads a sidecar without a load): a
  // sidecar that records another photograph is not taken for it.
  const bool opened = m_openedImage == m_imageFile;
  const SidecarReadResult result =
      ReadSidecarFile(m_imageFile, *m_colorProcessor, fields, found, document, &parseFailed, &why,
                      SidecarRecordOf(opened ? m_openedPhotograph : PhotographFingerprint()), IsSamePhotograph);
  // The file and why it could not be used ("Permission denied: /photos/a.xmp");
  // one of another photograph is no failure, and its message says so first.
  if (result == SidecarReadResult::kOtherPhotograph) {
    if (!why.empty() && OtherPhotographToBeSaid(*document)) ReportEngineMessage(why, "Warning");
  } else if (!why.empty()) {
    ReportEngineMessage(std::string(kSidecarReadWarning) + "\n" + why, "Warning");
  }

  m_bSidecarTemperature = found.temperature;
  m_bSidecarTint = found.tint;
  m_rating = fields.rating;
  // Every engine row as read (a row read as its initial when absent too);
  // the change of a row the file holds is raised.
#define HALVEX_TAKE_VALUE(Name, member, key, initial, change, engineMember, place) \
  engineMember = fields.member;                                                    \
  if (found.member) EngineRowChanged(change);
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_TAKE_VALUE, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_TAKE_VALUE
  // The display's correction is the new picture's, read or not.
  ShowAberration();
  if (found.angle) g_orientationAngle = fields.angle;
  if (found.cropCenter) {
    g_sidecarCropCenterX = fields.cropCenterX;
    g_sidecarCropCenterY = fields.cropCenterY;
  }
  if (found.cropSize) {
    g_sidecarCropWidth = fields.cropWidth;
    g_sidecarCropHeight = fields.cropHeight;
  }
  if (found.selection) g_bCropSelection = fields.cropSelection;
  {
    // Without a display this is the view the export and the next write use.
    std::lock_guard<std::mutex> guard(m_exportViewLock);
    m_exportView.rotation = g_orientationAngle;
    m_exportView.cropSet = g_bCropSelection;
    m_exportView.cropCenterX = g_sidecarCropCenterX;
    m_exportView.cropCenterY = g_sidecarCropCenterY;
    m_exportView.cropWidth = g_sidecarCropWidth;
    m_exportView.cropHeight = g_sidecarCropHeight;
  }
  if (document && opened) document->m_imageIdentity = document->m_photographIdentity = m_openedIdentity;
  {
    std::lock_guard<std::mutex> guard(m_sidecarLock);
    // The picture the photographer deleted while this load was on its way.
    if (m_runLoad && m_runLoad == m_forgottenLoad) document.reset();
    m_xmpMeta = document;
    m_documentPhotograph = document && opened ? m_openedPhotograph : PhotographFingerprint();
    m_droppedImage.clear();
    m_sidecarGeneration = RequestedGeneration();
  }
  return result == SidecarReadResult::kRead;
}

bool RenderWindow::OtherPhotographToBeSaid(const SidecarDocument& document) {
  // The driver's line says it for every file it is given.
  if (!UsesDisplay() || m_openedImage != m_imageFile || !m_openedIdentity.known) return true;
  // The file judged, as the read found it.
  const OtherPhotographSaid now{m_openedIdentity, document.m_fileState, document.m_otherPhotographSaidKeptAs};
  for (const OtherPhotographSaid& said : m_otherPhotographsSaid) {
    if (platform::IsSameFile(said.picture, now.picture) && said.sidecar == now.sidecar && said.keptAs == now.keptAs)
      return false;
  }
  m_otherPhotographsSaid.push_back(now);
  return true;
}

namespace {

// The record follows the file under the picture's name: once another
// program wrote it anew (a metadata tool that shifted its time or renamed
// its camera) and it was found to be the photograph still, what it holds
// now is read, from that file and no other that took the name meanwhile.
void ReadRecordAgainIfRewritten(SidecarDocument& document) {
  const platform::FileIdentity identity = document.m_imageIdentity;
  if (!document.m_photograph.Known() || !identity.known || identity == document.m_photographIdentity) return;
  const SidecarPhotograph now = SidecarRecordOf(IdentifiedPhotograph(document.Image()));
  if (!now.Known() || !platform::NameHoldsFile(document.Image(), identity)) return;
  document.m_photograph = now;
  document.m_photographIdentity = identity;
}

// Between the check that the picture's name still holds it and the new
// sidecar's rename: a test holds the engine here in its own process, and
// stops the window program or the driver here (the variable in their
// environment) to see it stopped and change the picture's file meanwhile.
void HoldBeforeSidecarRename(RenderWindow& engine) {
  if (g_engineHoldPoints.sidecarRename) g_engineHoldPoints.sidecarRename(engine);
  static const bool stop = std::getenv("HALVEX_TEST_STOP_BEFORE_SIDECAR_RENAME") != nullptr;
  if (stop) ::raise(SIGSTOP);
}

}  // namespace

void RenderWindow::WriteSidecar(bool last) {
  std::shared_ptr<SidecarDocument> document;
  PhotographFingerprint photograph;
  std::filesystem::path dropped;
  {
    std::lock_guard<std::mutex> guard(m_sidecarLock);
    // Only the document read for the load in force: between a new load and
    // its sidecar read the engine holds defaults, and an image read without
    // a sidecar (a JPEG beside its raw file) has none of its own.
    if (m_sidecarGeneration != RequestedGeneration()) return;
    // The pipeline completes the image's values (the as-shot white balance
    // of an image without a sidecar) after the read, before the preview.
    if (!g_bPreviewReady) return;
    document = std::static_pointer_cast<SidecarDocument>(m_xmpMeta);
    photograph = m_documentPhotograph;
    dropped = m_droppedImage;
  }
  // An edit of a picture another program took away is stored nowhere: the
  // close names it, however many edits came after the loss was said.
  if (!document && !dropped.empty()) NoteUnsavedAdjustments(dropped, true);
  if (!document || m_colorProcessor == nullptr) return;
  // Never beside another picture that took its name, nor beside none: false
  // when the write waits for the window to find it, or it is gone.
  const auto pictureInPlace = [&] {
    if (platform::NameHoldsFile(document->Image(), document->m_imageIdentity)) return true;
    const std::filesystem::path image = document->Image();
    NoteUnsavedAdjustments(image, true);
    if (!last) {
      // The window looks for it and hands its new name back (or says it is
      // gone); the render thread never waits for that.
      if (!m_bSidecarWriteHeld.exchange(true))
        PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kLookForShownPicture);
      return false;
    }
    // Only a file that holds the photograph loaded is taken for it.
    const platform::FileWhereabouts now =
        platform::LocateFile(image, document->m_imageIdentity, CheckAgainst(photograph));
    switch (now.kind) {
      case platform::FileWhereabouts::kGone:
        DropSidecar(image);
        ReportEngineMessage(PictureGoneMessage(image, now.nameTaken), "Message");
        return false;
      case platform::FileWhereabouts::kMoved:
        FollowMovedSidecar(image, now.path, now.identity);
        break;
      case platform::FileWhereabouts::kRewritten:
      case platform::FileWhereabouts::kInPlace:
        document->m_imageIdentity = now.identity;
        break;
    }
    return true;
  };
  SidecarFields fields;
  TakeEngineRows(*this, fields);
  fields.rating = m_rating;
  const ExportView view = CurrentExportView();
  fields.cropSelection = view.cropSet;
  fields.cropCenterX = view.cropCenterX;
  fields.cropCenterY = view.cropCenterY;
  fields.cropWidth = view.cropWidth;
  fields.cropHeight = view.cropHeight;
  fields.angle = float(view.rotation);
  // The check is made again once the new text is on the disk, just before
  // it takes the sidecar's name, against the picture as this check found
  // it: another photograph put in its place meanwhile (the full-size
  // picture being made can keep the render thread from the rename for a
  // long while on a busy machine) never gets the sidecar. Called off, the
  // write is the check's: held, or settled again once.
  bool written = false, calledOff = false;
  std::string error;
  // A sidecar of another photograph that the read found is kept aside by the
  // write without a second word, where the read said it would be.
  const std::filesystem::path saidKeptAs =
      document->m_bOtherPhotographSaid ? document->m_otherPhotographSaidKeptAs : std::filesystem::path();
  for (int check = 0; check < 2 && !written; ++check) {
    if (!pictureInPlace()) return;
    ReadRecordAgainIfRewritten(*document);
    m_bSidecarWriteHeld = false;
    const std::filesystem::path image = document->Image();
    const platform::FileIdentity identity = document->m_imageIdentity;
    const auto stillThere = [&] {
      HoldBeforeSidecarRename(*this);
      return platform::NameHoldsFile(image, identity);
    };
    const int32_t agreed = document->m_rating;
    written = WriteSidecarFile(*document, *m_colorProcessor, fields, &error, stillThere, &calledOff);
    // A rating another program set where none was given here since: the
    // stars show it (the controller reads the engine's rating back).
    if (fields.rating == agreed && document->m_rating != agreed) {
      int32_t expected = fields.rating;
      m_rating.compare_exchange_strong(expected, document->m_rating);
    }
    if (!calledOff) break;
  }
  if (calledOff) {
    // Changed again by the second rename: the window looks for it once more
    // (a last write names it as not stored).
    NoteUnsavedAdjustments(document->Image(), true);
    if (!last && !m_bSidecarWriteHeld.exchange(true))
      PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kLookForShownPicture);
    return;
  }
  if (!written) {
    std::fprintf(stderr, "sidecar %s not written: %s\n", platform::DisplayName(document->Path()).c_str(),
                 error.c_str());
    NoteUnsavedAdjustments(document->Image(), true);
    if (!document->m_bWriteWarningShown) {
      document->m_bWriteWarningShown = true;
      ReportEngineMessage(std::string(kSidecarWriteWarning) + "\n" + error, "Warning");
    }
  } else {
    NoteUnsavedAdjustments(document->Image(), false);
  }
  if (!document->m_otherPhotographKept.empty()) {
    if (document->m_otherPhotographKept != saidKeptAs)
      ReportEngineMessage(
          OtherPhotographKeptMessage(document->m_otherPhotograph, document->Path(), document->m_otherPhotographKept),
          "Warning");
    document->m_otherPhotographKept.clear();
  }
}

void RenderWindow::WriteLastSidecar() {
  if ((m_bSidecarDirty || m_bSidecarWriteHeld) && UsesSidecars()) WriteSidecar(true);
  m_bSidecarDirty = false;
  m_bSidecarWriteHeld = false;
}

namespace {

// A name there, a link too (one whose shared file is not made yet).
bool Named(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Whether the raw file holds the photograph a sidecar records.
bool HoldsRecorded(const std::filesystem::path& file, const SidecarPhotograph& recorded) {
  const SidecarPhotograph held = SidecarRecordOf(IdentifiedPhotograph(file));
  return recorded.Known() && held.Known() && IsSamePhotograph(recorded, held, file);
}

// Whether another picture of the old name reads the sidecar the picture
// left there: one of another extension that was beside it (the DNG
// converted from a raw file), never the file that took the picture's name,
// nor, where the sidecar records its photograph, a file that holds another
// (a file that is no raw file the engine loads is never shown with it).
bool ReadByAnotherPicture(const std::filesystem::path& sidecar, const std::filesystem::path& picture) {
  const SidecarPhotograph recorded = RecordedPhotograph(sidecar);
  for (const std::filesystem::path& other : platform::PicturesOfSidecar(sidecar)) {
    if (other == picture) continue;
    if (!recorded.Known()) return true;
    const SidecarPhotograph held = SidecarRecordOf(IdentifiedPhotograph(other));
    if (!held.Known() || IsSamePhotograph(recorded, held, other)) return true;
  }
  return false;
}

}  // namespace

void RenderWindow::FollowMovedSidecar(const std::filesystem::path& from, const std::filesystem::path& to,
                                      const platform::FileIdentity& identity) {
  std::shared_ptr<SidecarDocument> document;
  {
    std::lock_guard<std::mutex> guard(m_sidecarLock);
    document = std::static_pointer_cast<SidecarDocument>(m_xmpMeta);
  }
  if (!document || document->Image() != from) return;
  if (identity.known) document->m_imageIdentity = identity;
  const std::filesystem::path before = document->Path(), after = platform::SidecarPathFor(to);
  // The sidecar under the old name is the picture's own, unless the read
  // found it written for another photograph: that one stays where it is.
  const bool own = !document->m_bOtherPhotographSaid;
  // A sidecar at the new name written for another photograph is not the
  // picture's (the picture took that photograph's name, as a renamer that
  // swaps raw files leaves them). Where that photograph is the file the
  // picture left, the two sidecars change places, each to its photograph;
  // else it is kept aside, whole, and said. One that records this
  // photograph or none (another program's) is the picture's from now on.
  bool exchanged = false;
  if (after != before && Named(after)) {
    const SidecarPhotograph waiting = RecordedPhotograph(after);
    if (!IsSamePhotograph(waiting, document->m_photograph, to)) {
      if (own && Named(before) && HoldsRecorded(from, waiting) && !ReadByAnotherPicture(before, from)) {
        if (g_engineHoldPoints.sidecarMove) g_engineHoldPoints.sidecarMove(*this);
        exchanged = ::renameat2(AT_FDCWD, before.c_str(), AT_FDCWD, after.c_str(), RENAME_EXCHANGE) == 0;
      }
      std::filesystem::path kept;
      std::string error;
      if (!exchanged) {
        if (KeepFileAside(after, &kept, &error, kOtherPhotographMark)) {
          if (!kept.empty()) ReportEngineMessage(OtherPhotographKeptMessage(waiting, after, kept), "Warning");
        } else {
          std::fprintf(stderr, "the sidecar %s of another photograph not kept aside: %s\n",
                       platform::DisplayName(after).c_str(), error.c_str());
        }
      }
    }
  }
  // The sidecar stayed behind (only the picture was moved), and none waits
  // beside the picture (a file manager that moved both).
  const bool left = own && !exchanged && Named(before) && !Named(after);
  bool renamed = false;
  if (left && !ReadByAnotherPicture(before, from)) {
    // No other picture of the old name reads it: it goes with its picture,
    // whole, with what other programs put in it, and no later file of the
    // old name opens with its adjustments. Its spelling of "xmp" is kept; a
    // sidecar that came to the new name meanwhile is never replaced, and is
    // followed instead. A link to a sidecar that pictures share still
    // leads to it from its new place.
    std::filesystem::path moved = to;
    moved.replace_extension(before.extension());
    // One another program moved or removed meanwhile is not copied either.
    if (g_engineHoldPoints.sidecarMove) g_engineHoldPoints.sidecarMove(*this);
    const int reason = MoveWithoutReplacing(before, moved);
    renamed = reason == 0 || reason == EEXIST || reason == ENOENT;
    if (!renamed)
      std::fprintf(stderr, "sidecar %s not moved beside its picture: %s\n", platform::DisplayName(before).c_str(),
                   std::strerror(reason));
  }
  if (left && !renamed) {
    // Another picture still reads the sidecar left behind, or it could not
    // be moved: a copy of it, as it is now, is written for the place where
    // none is yet.
    ReadSidecarAgainIfChanged(*document);
  }
  document->SetImage(to);
  if (left && !renamed) {
    document->m_fileState = SidecarFileStateOf(document->Path());
    m_bSidecarDirty = true;
  }
  if (!own) {
    // Whatever is at the new name is looked at by the next write.
    document->m_bFileNotRead = true;
    document->m_bOtherPhotographSaid = false;
    document->m_ownKeptAside.clear();
  }
  // Noted under its new name should that write fail.
  if (m_bSidecarWriteHeld.exchange(false)) {
    NoteUnsavedAdjustments(from, false);
    m_bSidecarDirty = true;
  }
}

void RenderWindow::ConfirmSidecarImage(const std::filesystem::path& image, const platform::FileIdentity& identity) {
  std::shared_ptr<SidecarDocument> document;
  {
    std::lock_guard<std::mutex> guard(m_sidecarLock);
    document = std::static_pointer_cast<SidecarDocument>(m_xmpMeta);
  }
  if (!document || document->Image() != image) return;
  if (identity.known) document->m_imageIdentity = identity;
  if (m_bSidecarWriteHeld.exchange(false)) m_bSidecarDirty = true;
}

void RenderWindow::DropSidecar(const std::filesystem::path& image, bool editPending, bool trashed) {
  {
    std::lock_guard<std::mutex> guard(m_sidecarLock);
    auto document = std::static_pointer_cast<SidecarDocument>(m_xmpMeta);
    if (!document || document->Image() != image) return;
    m_xmpMeta.reset();
    if (!trashed) m_droppedImage = image;
  }
  // A held edit stays noted as unsaved (it was noted when it was held); the
  // photographer is told that later ones are not saved either.
  m_bSidecarWriteHeld = false;
  if (editPending) NoteUnsavedAdjustments(image, true);
}

void RenderWindow::ForgetLoadsSidecar(int32_t load) {
  std::lock_guard<std::mutex> guard(m_sidecarLock);
  m_forgottenLoad = load;
}

void RenderWindow::AdoptSidecar(const std::filesystem::path& was, const std::filesystem::path& now,
                                const platform::FileIdentity& identity) {
  {
    std::lock_guard<std::mutex> guard(m_sidecarLock);
    if (m_xmpMeta || m_droppedImage != was) return;
    auto document = std::make_shared<SidecarDocument>(was);
    document->m_imageIdentity = identity;
    document->m_photograph = SidecarRecordOf(m_documentPhotograph);
    document->m_samePhotograph = IsSamePhotograph;
    // Known as no file: the sidecar beside the picture is read again before
    // the first write, so what another program put in it stays.
    m_xmpMeta = document;
    m_droppedImage.clear();
  }
  NoteUnsavedAdjustments(was, false);
  if (now != was) FollowMovedSidecar(was, now, identity);
  // The edits made while it was away are stored, or named again should the
  // write fail.
  m_bSidecarDirty = true;
}

}  // namespace halvex
