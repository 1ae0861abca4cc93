#include "rawconverterlib/engine/render_controller.h"

#include <wx/app.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "platform/file_names.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/noise_reduction.h"
#include "rawconverterlib/export/export.h"
#include "rawconverterlib/settings/setting_ranges.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex {

void (*g_pShowBusyCursor)(bool busy) = nullptr;

const char* const kSaveWithoutImageMessage = "The image could not be saved.\nThe picture did not load completely.";

namespace {

// A save the close stopped waiting for (a terminate signal's short wait, a
// render thread stuck in a long step).
constexpr const char* kSaveNotEndedReason = "The program closed before it was written";

using Guard = std::lock_guard<std::recursive_mutex>;

std::filesystem::path PathOf(const wxFileName& file) { return platform::PathFromWxString(file.GetFullPath()); }

// The cursor belongs to the GUI thread: the change is queued to it.
void PostBusyCursor(bool busy) {
  // The base library's application object: the engine links no window code.
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (g_pShowBusyCursor == nullptr || app == nullptr) return;
  app->CallAfter([busy] {
    if (g_pShowBusyCursor != nullptr) g_pShowBusyCursor(busy);
  });
}

// The run of the engine's last load request has ended, or it never runs.
bool LoadPipelineEnded(RenderWindow& engine) {
  return engine.FinishedGeneration() == engine.RequestedGeneration() || engine.LoadThreadEnded();
}

}  // namespace

void LoadImageCommand::Execute() { m_owner->RequestLoad(m_file, m_stripIndex); }

void SaveImageCommand::Execute() { m_owner->RequestSave(m_file, m_makeFolder); }

RenderController::RenderController() { ResetChangeFlags(); }

RenderController::~RenderController() {
  // A save that never ran leaves no filter parked.
  ParkNoiseFilter(false);
}

void RenderController::SetFitCallback(void* context, void (*function)(void*)) {
  Guard guard(m_lock);
  m_fitCallback = {context, function};
}

void RenderController::Raise(uint32_t bits) {
  m_changeFlags |= bits;
  // Made while pictures load, an adjustment is the picture's asked for last.
  if ((bits & kAdjustmentChanges) != 0 && HoldsAdjustments()) LatestHeld().bits |= bits & kAdjustmentChanges;
}

RenderController::HeldAdjustments& RenderController::LatestHeld() {
  if (m_heldAdjustments.empty()) m_heldAdjustments.emplace_back();
  return m_heldAdjustments.back();
}

void RenderController::Edit(std::function<void(ImageSettings&)> edit, uint32_t bits) {
  Guard guard(m_lock);
  edit(m_current);
  Raise(bits);
  if (HoldsAdjustments()) LatestHeld().edits.push_back(std::move(edit));
}

// ---------------------------------------------------------------------------
// Adjustments

#define HALVEX_SETTING(Name, member, key, minimum, maximum, initial, beyond, scale, change, ...) \
  void RenderController::Set##Name(float v) { Adjust(&ImageSettings::member, v, change); }       \
  float RenderController::Get##Name() { return Load(m_current.member); }
HALVEX_ADJUSTMENTS(HALVEX_SETTING)
#undef HALVEX_SETTING

void RenderController::SetAdjustment(Adjustment id, float v) {
  switch (id) {
#define HALVEX_SET_ROW(Name, ...) \
  case Adjustment::k##Name:       \
    return Set##Name(v);
    HALVEX_ADJUSTMENTS(HALVEX_SET_ROW)
#undef HALVEX_SET_ROW
  }
}

float RenderController::GetAdjustment(Adjustment id) {
  switch (id) {
#define HALVEX_GET_ROW(Name, ...) \
  case Adjustment::k##Name:       \
    return Get##Name();
    HALVEX_ADJUSTMENTS(HALVEX_GET_ROW)
#undef HALVEX_GET_ROW
  }
  return 0.0f;
}

void RenderController::SetTemperature(float v) { Adjust(&ImageSettings::m_temperature, v, kChangeColor); }
float RenderController::GetTemperature() { return Load(m_current.m_temperature); }

void RenderController::SetGrayscale(int32_t v) { Adjust(&ImageSettings::m_grayscale, uint8_t(v), kChangeColor); }
uint8_t RenderController::GetGrayscale() { return Load(m_current.m_grayscale); }

void RenderController::SetToneCurve(ToneCurve curve) {
  Adjust(&ImageSettings::m_toneCurve, std::move(curve), kChangeColor);
}
ToneCurve RenderController::GetToneCurve() { return Load(m_current.m_toneCurve); }

void RenderController::SetColorBandArray1(std::shared_ptr<std::vector<float>> bands) {
  Adjust(&ImageSettings::m_hueBands, std::move(bands), kChangeColor);
}
void RenderController::SetColorBandArray2(std::shared_ptr<std::vector<float>> bands) {
  Adjust(&ImageSettings::m_saturationBands, std::move(bands), kChangeColor);
}
void RenderController::SetColorBandArray3(std::shared_ptr<std::vector<float>> bands) {
  Adjust(&ImageSettings::m_luminanceBands, std::move(bands), kChangeColor);
}
std::shared_ptr<std::vector<float>> RenderController::GetColorBandArray1() { return Load(m_current.m_hueBands); }
std::shared_ptr<std::vector<float>> RenderController::GetColorBandArray2() { return Load(m_current.m_saturationBands); }
std::shared_ptr<std::vector<float>> RenderController::GetColorBandArray3() { return Load(m_current.m_luminanceBands); }

// ---------------------------------------------------------------------------
// Other operations

void RenderController::ResetTemperatureToAsShot() {
  Guard guard(m_lock);
  Raise(kChangeColor | kChangeTemperatureAsShot);
}

void RenderController::ResetTintToAsShot() {
  Guard guard(m_lock);
  Raise(kChangeColor | kChangeTintAsShot);
}

// A grey picked while a picture loads is that picture's: it is read, at the
// point of the view the mouse was on, once the picture is shown there.
void RenderController::RequestWhiteBalancePick() {
  Guard guard(m_lock);
  if (HoldViewEdit([this, x = m_readOutX, y = m_readOutY](RenderWindow& engine) { PickGreyAt(engine, x, y); })) return;
  Raise(kChangeWhiteBalancePick);
}

bool RenderController::HoldViewEdit(ViewEdit edit) {
  if (!HoldsViewEdits()) return false;
  m_viewEditsWhileLoading.push_back(std::move(edit));
  return true;
}

void RenderController::SetRating(int32_t rating) {
  Guard guard(m_lock);
  m_rating = rating;
  const bool held = HoldViewEdit([rating](RenderWindow& engine) {
    engine.SetRating(rating);
    engine.SetSidecarDirty();
  });
  if (held) {
    m_bRatingHeld = true;
  } else {
    Raise(kChangeRating);
  }
}
int32_t RenderController::GetRating() { return Load(m_rating); }

void RenderController::SetShowClippedColors(bool show) { Store(m_bShowClipped, show, kChangeShowClipped); }

void RenderController::SetDemosaicMethod(int32_t method) { Store(m_demosaicMethod, method, kChangeDemosaic); }

void RenderController::NotifyColorSpaceChanged() {
  Guard guard(m_lock);
  Raise(kChangeColorSpace);
}

void RenderController::SetZoom(float zoom) { Store(m_zoom, zoom, kChangeZoom); }

float RenderController::GetZoom() { return g_zoom; }

void RenderController::SetViewOffset(int32_t x, int32_t y) {
  Guard guard(m_lock);
  m_viewOffsetX = x;
  m_viewOffsetY = y;
  Raise(kChangeViewOffset);
}

void RenderController::GetViewOffset(int32_t& x, int32_t& y) {
  Guard guard(m_lock);
  x = g_viewOffsetX;
  y = g_viewOffsetY;
}

void RenderController::SetCanvasSize(int32_t width, int32_t height) {
  Guard guard(m_lock);
  m_canvasWidth = width;
  m_canvasHeight = height;
  m_bReadOutWanted = false;
  Raise(kChangeCanvasSize);
}

void RenderController::GetCanvasSize(int32_t& width, int32_t& height) {
  width = m_canvasWidth;
  height = m_canvasHeight;
}

float RenderController::GetRotatedImageWidth() { return m_rotatedWidth; }
float RenderController::GetRotatedImageHeight() { return m_rotatedHeight; }

void RenderController::RotateRight90() { Turn(1); }

void RenderController::RotateLeft90() { Turn(-1); }

void RenderController::Turn(int32_t quarters) {
  Guard guard(m_lock);
  if (!HoldViewEdit([this, quarters](RenderWindow&) { ApplyQuarterTurns(quarters); })) {
    m_quarterTurnsPending += quarters;
  }
}

// A drag that begins while a picture loads is kept, to the button's release,
// for that picture's view: the angle or the crop it draws is that picture's.
void RenderController::OnMouseMove(const GLMouseState& state) {
  Guard guard(m_lock);
  m_bReadOutWanted = true;
  m_readOutX = state.x;
  m_readOutY = state.y;
  if (m_bDragHeld && HoldViewEdit([state](RenderWindow& engine) { engine_view::OnMouseDrag(engine, state); })) return;
  m_moveRecord = state;
  Raise(kChangeMouseMove);
}

void RenderController::OnMouseLeftDown(const GLMouseState& state) {
  Guard guard(m_lock);
  m_bDragHeld = HoldViewEdit([state](RenderWindow& engine) { engine_view::OnMouseDown(engine, state); });
  if (m_bDragHeld) return;
  m_leftDownRecord = state;
  Raise(kChangeMouseLeftDown);
}

void RenderController::OnMouseLeftUp(const GLMouseState& state) {
  Guard guard(m_lock);
  const bool held =
      m_bDragHeld && HoldViewEdit([state](RenderWindow& engine) { engine_view::OnMouseUp(engine, state); });
  m_bDragHeld = false;
  if (held) return;
  m_leftUpRecord = state;
  Raise(kChangeMouseLeftUp);
}

void RenderController::OnMouseWheel(const GLMouseState& state) {
  Guard guard(m_lock);
  m_wheelRecords.push_back(state);
  Raise(kChangeMouseWheel);
}

void RenderController::SetCropRatio(float width, float height) {
  Guard guard(m_lock);
  const double ratio = double(width) / double(height);
  if (HoldViewEdit([ratio](RenderWindow& engine) { engine_view::SetCropRatio(engine, ratio); })) return;
  m_cropRatio = ratio;
  Raise(kChangeCropRatio);
}

void RenderController::SetCropRatioFree() {
  Guard guard(m_lock);
  if (HoldViewEdit([](RenderWindow& engine) { engine_view::SetCropRatioFree(engine); })) return;
  Raise(kChangeCropRatioFree);
}

void RenderController::ClearCropSelection() {
  Guard guard(m_lock);
  if (HoldViewEdit([](RenderWindow& engine) { engine_view::ClearCrop(engine, false); })) return;
  Raise(kChangeClearCrop);
}

void RenderController::CopySettings() {
  Guard guard(m_lock);
  m_clipboard.CopyFrom(m_current);
}

void RenderController::PasteSettings() {
  Guard guard(m_lock);
  // An engine row's pass runs again only when the paste changes its value.
#define HALVEX_VALUE_BEFORE(Name, member, ...) m_current.member,
  const float before[] = {HALVEX_ENGINE_ADJUSTMENTS(HALVEX_VALUE_BEFORE)};
#undef HALVEX_VALUE_BEFORE
  auto pasted = std::make_shared<ImageSettings>();
  pasted->CopyFrom(m_clipboard);
  Edit([pasted](ImageSettings& settings) { settings.CopyFrom(*pasted); }, kChangeColor | kChangeAberration);
  const float* value = before;
#define HALVEX_RAISE_CHANGED(Name, member, key, minimum, maximum, initial, beyond, scale, change, ...) \
  if (m_current.member != *value++) Raise(change);
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_RAISE_CHANGED)
#undef HALVEX_RAISE_CHANGED
}

void RenderController::ResetSettings() {
  Guard guard(m_lock);
  if (!m_bSavedIsPreReset) m_saved.CopyFrom(m_current);
  Edit([](ImageSettings& settings) { settings.CopyFrom(ImageSettings()); },
       kChangeColor | kChangeAberration | kChangeSharpen | kChangeNoise | kChangeTemperatureAsShot | kChangeTintAsShot);
  m_bResetDone = true;
  m_bReapplyAllowed = true;
}

void RenderController::ReapplySettings() {
  Guard guard(m_lock);
  if (!m_bReapplyAllowed) return;
  auto saved = std::make_shared<ImageSettings>();
  saved->CopyFrom(m_saved);
  Edit([saved](ImageSettings& settings) { settings.CopyFrom(*saved); },
       kChangeColor | kChangeAberration | kChangeSharpen | kChangeNoise);
}

void RenderController::QueueLoadImage(const wxFileName& file, int32_t stripIndex) {
  QueueLoadImage(PathOf(file), stripIndex);
}

void RenderController::QueueSaveImage(const wxFileName& file) { QueueSaveImage(PathOf(file)); }

void RenderController::QueueLoadImage(const std::filesystem::path& file, int32_t stripIndex) {
  Guard guard(m_lock);
  if (!HoldsAdjustments() && (m_changeFlags & kAdjustmentChanges) != 0) {
    // Made on the picture shown: they go to it before the load starts.
    m_previousSettings.CopyFrom(m_current);
    m_previousChanges |= m_changeFlags & kAdjustmentChanges;
    m_changeFlags &= ~kAdjustmentChanges;
  }
  if (!HoldsViewEdits()) {
    if (ViewEdit edits = TakePendingViewEdits()) {
      m_previousViewEdits = [earlier = std::move(m_previousViewEdits), edits](RenderWindow& engine) {
        if (earlier) earlier(engine);
        edits(engine);
      };
    }
  }
  // A picture loading keeps its own adjustments apart from this one's.
  if (HoldsAdjustments() && m_heldAdjustments.empty()) m_heldAdjustments.emplace_back();
  m_heldAdjustments.emplace_back();
  ++m_queuedLoads;
  m_commands.push_back(std::make_shared<LoadImageCommand>(stripIndex, file, this));
}

void RenderController::QueueSaveImage(const std::filesystem::path& file, bool makeFolder) {
  Guard guard(m_lock);
  {
    std::lock_guard<std::mutex> record(m_saveRecordLock);
    m_savesNotEnded.push_back(file);
  }
  ++m_savesOutstanding;
  m_commands.push_back(std::make_shared<SaveImageCommand>(file, makeFolder, this));
}

void RenderController::SaveFailureShown(const std::string& message) {
  std::lock_guard<std::mutex> record(m_saveRecordLock);
  const auto told = std::find_if(m_savesUntold.begin(), m_savesUntold.end(),
                                 [&](const SaveNotMade& save) { return save.message == message; });
  if (told != m_savesUntold.end()) m_savesUntold.erase(told);
}

std::string RenderController::SavesNotMadeMessage() {
  std::vector<SaveNotMade> saves;
  {
    std::lock_guard<std::mutex> record(m_saveRecordLock);
    saves = m_savesUntold;
    for (const std::filesystem::path& file : m_savesNotEnded)
      saves.push_back({file, ExportFailureMessage(kSaveNotEndedReason)});
  }
  std::string text;
  for (const SaveNotMade& save : saves) {
    if (!text.empty()) text += "\n\n";
    text += save.message;
    // Each names its file, also a refusal whose box did not.
    const std::string name = platform::DisplayName(save.file);
    if (save.message.find(name) == std::string::npos) text += "\n" + name;
  }
  return text;
}

void RenderController::FollowMovedImage(const std::filesystem::path& from, const std::filesystem::path& to,
                                        const platform::FileIdentity& identity) {
  Guard guard(m_lock);
  if (identity.known) m_movedIdentity = identity;
  // A second move before the first was applied goes on from the first's start.
  if (!m_movedTo.empty() && m_movedTo == from) {
    m_movedTo = to;
    return;
  }
  if (!identity.known) m_movedIdentity = {};
  m_movedFrom = from;
  m_movedTo = to;
}

void RenderController::ConfirmShownImage(const std::filesystem::path& image, const platform::FileIdentity& identity) {
  Guard guard(m_lock);
  m_confirmedImage = image;
  m_confirmedIdentity = identity;
}

void RenderController::ForgetDeletedImage(const std::filesystem::path& image) { ForgetImage(image, false); }

void RenderController::ForgetTrashedImage(const std::filesystem::path& image, int32_t load) {
  ForgetImage(image, true, load);
}

void RenderController::FindBackImage(const std::filesystem::path& was, const std::filesystem::path& now,
                                     const platform::FileIdentity& identity) {
  Guard guard(m_lock);
  m_backFrom = was;
  m_backTo = now;
  m_backIdentity = identity;
}

void RenderController::ForgetImage(const std::filesystem::path& image, bool byPhotographer, int32_t load) {
  Guard guard(m_lock);
  m_deletedImage = image;
  m_deletedByPhotographer = byPhotographer;
  m_deletedLoad = load;
  // Deleted at the name of a move the engine has not taken yet: the engine
  // still knows the picture by its name before the move.
  if (!m_movedTo.empty() && m_movedTo == image) {
    m_deletedImage = m_movedFrom;
    m_movedFrom.clear();
    m_movedTo.clear();
    m_movedIdentity = {};
  }
}

void RenderController::FollowImageChanges(RenderWindow& engine) {
  if (!m_deletedImage.empty()) {
    // Edits made before the window found it gone and not stored yet: the
    // close names the picture.
    constexpr uint32_t kEdits = kAdjustmentChanges | kChangeRating | kChangeClearCrop | kChangeCropRatio |
                                kChangeCropRatioFree | kChangeWhiteBalancePick;
    const bool pending = (m_changeFlags & kEdits) != 0 || m_quarterTurnsPending != 0 || m_previousChanges != 0 ||
                         m_previousViewEdits || engine.m_bSidecarDirty;
    // First the load's later read, then a read already made: a read between
    // the two is dropped by the second.
    if (m_deletedByPhotographer) engine.ForgetLoadsSidecar(m_deletedLoad);
    engine.DropSidecar(m_deletedImage, pending && !m_deletedByPhotographer, m_deletedByPhotographer);
    // A picture the photographer threw away has nothing left to save, also
    // where a write of it was held.
    if (m_deletedByPhotographer) NoteUnsavedAdjustments(m_deletedImage, false);
    m_deletedImage.clear();
  }
  // Only the sidecar's document is touched, which the load thread leaves
  // alone once it has read it.
  if (!m_confirmedImage.empty()) {
    engine.ConfirmSidecarImage(m_confirmedImage, m_confirmedIdentity);
    m_confirmedImage.clear();
  }
  // The load thread reads the picture's path until its run ends.
  if (!LoadPipelineEnded(engine)) return;
  // The engine and the next load know the picture under its new name.
  const auto rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (m_loadFile == from) m_loadFile = to;
    if (engine.m_imageFile != from) return false;
    engine.m_imageFile = to;
    std::lock_guard<std::mutex> folders(engine.m_lock);
    engine.m_shownFolder = to.parent_path().native();
    engine.m_loadingFolder = to.parent_path().native();
    return true;
  };
  if (!m_backFrom.empty()) {
    if (rename(m_backFrom, m_backTo)) engine.AdoptSidecar(m_backFrom, m_backTo, m_backIdentity);
    m_backFrom.clear();
    m_backTo.clear();
    m_backIdentity = {};
  }
  if (!m_movedFrom.empty()) {
    if (rename(m_movedFrom, m_movedTo)) engine.FollowMovedSidecar(m_movedFrom, m_movedTo, m_movedIdentity);
    m_movedFrom.clear();
    m_movedTo.clear();
    m_movedIdentity = {};
  }
}

wxString RenderController::GetCurrentImagePath() {
  RenderWindow* engine = m_engine;
  if (engine == nullptr) return wxString();
  return platform::ToWxString(engine->GetShownFolder());
}

Histogram& RenderController::LockHistogram() {
  m_lock.lock();
  return m_histogram;
}

void RenderController::UnlockHistogram() { m_lock.unlock(); }

std::array<float, 4> RenderController::GetPickedColor() {
  Guard guard(m_lock);
  return m_pickedColor;
}

bool RenderController::IsIdle() {
  Guard guard(m_lock);
  return m_commands.empty() && !m_bLoadPending && !m_bSavePending && m_heldAdjustments.empty() &&
         m_viewEditsWhileLoading.empty() && !m_bAwaitingView;
}

size_t RenderController::QueuedCommandCount() {
  Guard guard(m_lock);
  return m_commands.size();
}

uint32_t RenderController::ChangeFlags() {
  Guard guard(m_lock);
  return m_changeFlags;
}

// ---------------------------------------------------------------------------
// Render thread

void RenderController::SetRenderWindow(RenderWindow* engine) {
  Guard guard(m_lock);
  // The engine reads and writes the pictures' sidecars.
  RenderWindow::UseSidecars();
  m_engine = engine;
}

void RenderController::SetInitialCanvasSize(int32_t width, int32_t height) {
  RenderWindow* engine = m_engine;
  if (engine != nullptr) engine->SetViewportSize(width, height);
}

void RenderController::RequestLoad(const std::filesystem::path& file, int32_t stripIndex) {
  Guard guard(m_lock);
  if (m_queuedLoads > 0) --m_queuedLoads;
  m_bResetDone = false;
  m_bSavedIsPreReset = false;
  m_bReapplyAllowed = false;
  m_loadFile = file;
  m_loadArgument = stripIndex;
  m_bLoadPending = true;
}

bool RenderController::LoadWaitsForHeldAdjustments(RenderWindow& engine) {
  if (!m_bAwaitingSettings || m_heldAdjustments.empty() || m_heldAdjustments.front().bits == 0) return false;
  // The end first: the pipeline gives the settings before it ends. One that
  // ended without them (the picture could not be loaded) is not waited for.
  const bool ended = LoadPipelineEnded(engine);
  return engine.m_hasImage || !ended;
}

void RenderController::StartPendingLoad(RenderWindow& engine) {
  // A load whose settings never came back is given up for this one, with
  // the adjustments held for it: none, or of a picture that did not load.
  if (m_bAwaitingSettings && !m_heldAdjustments.empty()) m_heldAdjustments.pop_front();
  const bool heldEdits = !m_heldAdjustments.empty() && m_heldAdjustments.front().bits != 0;
  engine.LoadImage(m_loadFile, m_loadArgument, heldEdits);
  m_bAwaitingSettings = true;
  m_bAwaitingView = true;
  // The panel drops the previous picture's shot details at once.
  PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kRefresh);
  m_bTellStrip = true;
  m_rotatedWidth = engine_view::GetRotatedWidth(engine);
  m_rotatedHeight = engine_view::GetRotatedHeight(engine);
  m_bLoadPending = false;
}

void RenderController::RequestSave(const std::filesystem::path& file, bool makeFolder) {
  Guard guard(m_lock);
  m_bSavePending = true;
  m_saveDeferrals = 0;
  m_exportFile = file;
  m_bMakeExportFolder = makeFolder;
}

void RenderController::ResetChangeFlags() {
  m_changeFlags = 0;
  m_quarterTurnsPending = 0;
  m_wheelRecords.clear();
}

void RenderController::CallFit() {
  if (m_fitCallback.function != nullptr) m_fitCallback.function(m_fitCallback.context);
}

void RenderController::ParkNoiseFilter(bool park) {
  if (park == m_bNoiseFilterParked) return;
  if (park) {
    RequestNoiseFilterPause();
  } else {
    ResumeNoiseFilter();
  }
  m_bNoiseFilterParked = park;
}

void RenderController::RunPendingExport() {
  RenderWindow& engine = *m_engine;
  if (!m_bBusyShown) {
    PostBusyCursor(true);
    m_bBusyShown = true;
  }
  const bool complete = g_bFullVersionInterpolatedAndSharpened;
  const bool filtered = g_bFullVersionNoiseFiltered;
  const bool waitsForNoise = !(m_current.m_noiseFilterLuminance < 0.001f);
  // The pipeline of the last load has ended (or never runs: the load thread
  // ends when the program closes): what is missing now never comes.
  const bool pipelineDone = LoadPipelineEnded(engine);
  // Pictures that get no filtered copy (read through the image library,
  // without a colour filter, or a filter that could not run) are saved
  // without the noise blend.
  const bool noNoiseImage = pipelineDone && complete && !filtered && !g_bNoiseFilterReady && !engine.m_noiseFiltered;
  // Unless the export waits for its result, the background filter is parked
  // while the export waits for its image and while it runs: it gives its
  // work memory back and leaves the cores to the sharpen pass and the export.
  // The luminance may rise once the new image's sidecar is read back, and
  // the filter then goes on.
  ParkNoiseFilter(!waitsForNoise && !filtered);
  if (complete && (!waitsForNoise || filtered || noNoiseImage)) {
    // The output folder is made only for a save that writes.
    const std::filesystem::path folder = m_exportFile.parent_path();
    std::error_code made;
    if (m_bMakeExportFolder && !std::filesystem::is_directory(folder, made) &&
        !std::filesystem::create_directory(folder, made)) {
      EndSave(ExportFailureMessage("The output folder cannot be created: " + made.message() + ": " +
                                   platform::DisplayName(folder)),
              kEngineErrorCaption);
      return;
    }
    std::string failure;
    try {
      failure = engine.ExportImage(m_exportFile, RenderWindow::ExportRows::kDirectWhereItCan, false);
    } catch (const std::bad_alloc&) {
      failure = ExportFailureMessage(std::string(kExportMemoryMessage) + ": " + platform::DisplayName(m_exportFile));
    } catch (const std::exception& e) {
      failure = ExportFailureMessage(platform::DisplayText(e.what()) + ": " + platform::DisplayName(m_exportFile));
    } catch (...) {
      failure = ExportFailureMessage("An unexpected error occurred: " + platform::DisplayName(m_exportFile));
    }
    EndSave(failure, kEngineErrorCaption);
    return;
  }
  // A frame may have taken the full-size image the load finished and not
  // sharpened it yet (adjustments kept it off the screen): it still comes.
  // Only a load that finished none refuses the save.
  const bool failedLoad = pipelineDone && !complete && !g_bFullVersionReady && !engine.m_fullVersionFinished;
  if (failedLoad) EndSave(kSaveWithoutImageMessage, "Warning");
}

void RenderController::EndSave(const std::string& failure, const char* caption) {
  m_bSavePending = false;
  {
    std::lock_guard<std::mutex> record(m_saveRecordLock);
    const auto at = std::find(m_savesNotEnded.begin(), m_savesNotEnded.end(), m_exportFile);
    if (at != m_savesNotEnded.end()) m_savesNotEnded.erase(at);
    // Kept before its box is asked for: the window may show it at once.
    if (!failure.empty()) m_savesUntold.push_back({m_exportFile, failure});
  }
  if (!failure.empty()) ReportEngineMessage(failure, caption);
  // Once told: the close, which waits for this, then finds it named.
  --m_savesOutstanding;
  ParkNoiseFilter(false);
  PostBusyCursor(false);
  m_bBusyShown = false;
}

void RenderController::ReadSettingsBack() {
  RenderWindow& engine = *m_engine;
#define HALVEX_READ_BACK(Name, member, ...) m_current.member = engine.Get##Name();
  HALVEX_ADJUSTMENTS(HALVEX_READ_BACK)
#undef HALVEX_READ_BACK
  m_current.m_temperature = engine.GetTemperature();
  m_current.m_toneCurve = engine.GetToneCurve();
  m_current.m_hueBands = engine.GetHueBands();
  m_current.m_saturationBands = engine.GetSaturationBands();
  m_current.m_luminanceBands = engine.GetLuminanceBands();
  m_current.m_grayscale = engine.GetGrayscale() != 0.0f ? 1 : 0;
  m_rotatedWidth = engine_view::GetRotatedWidth(engine);
  m_rotatedHeight = engine_view::GetRotatedHeight(engine);
  m_bTellStrip = true;
}

void RenderController::PushColorSettings(const ImageSettings& settings) {
  RenderWindow& engine = *m_engine;
  if (m_bResetDone) {
    m_bResetDone = false;
    m_bSavedIsPreReset = true;
  } else {
    m_bSavedIsPreReset = false;
  }
#define HALVEX_PUSH_COLOR(Name, member, ...) engine.Set##Name(settings.member);
  HALVEX_COLOR_ADJUSTMENTS(HALVEX_PUSH_COLOR)
#undef HALVEX_PUSH_COLOR
  engine.SetTemperature(settings.m_temperature);
  engine.SetHueBands(settings.m_hueBands);
  engine.SetSaturationBands(settings.m_saturationBands);
  engine.SetLuminanceBands(settings.m_luminanceBands);
  engine.SetGrayscale(settings.m_grayscale);
  engine.SetToneCurve(settings.m_toneCurve);
  engine.SetSidecarDirty();
}

void RenderController::PushAdjustments(ImageSettings& settings, uint32_t bits) {
  RenderWindow& engine = *m_engine;
  if (bits & kChangeTemperatureAsShot) engine.ResetTemperatureToAsShot(settings.m_temperature);
  if (bits & kChangeTintAsShot) engine.ResetTintToAsShot(settings.m_tint);
  if (bits & kChangeColor) PushColorSettings(settings);
  // The engine's own rows, each with the change it belongs to.
  bool engineRows = false;
#define HALVEX_PUSH_ENGINE(Name, member, key, minimum, maximum, initial, beyond, scale, change, ...) \
  if (bits & (change)) {                                                                             \
    engine.Set##Name(settings.member);                                                               \
    engineRows = true;                                                                               \
  }
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_PUSH_ENGINE)
#undef HALVEX_PUSH_ENGINE
  if (engineRows) engine.SetSidecarDirty();
}

RenderController::ViewEdit RenderController::TakePendingViewEdits() {
  const uint32_t bits = m_changeFlags & kViewEditChanges;
  const int32_t turns = m_quarterTurnsPending;
  m_changeFlags &= ~kViewEditChanges;
  m_quarterTurnsPending = 0;
  if (bits == 0 && turns == 0) return nullptr;
  return [this, bits, turns, rating = m_rating, down = m_leftDownRecord, move = m_moveRecord, up = m_leftUpRecord,
          ratio = m_cropRatio, x = m_readOutX, y = m_readOutY](RenderWindow& engine) {
    if (bits & kChangeWhiteBalancePick) PickGreyAt(engine, x, y);
    if (bits & kChangeRating) {
      engine.SetRating(rating);
      engine.SetSidecarDirty();
    }
    if (bits & kChangeMouseLeftDown) engine_view::OnMouseDown(engine, down);
    if (bits & kChangeMouseMove) engine_view::OnMouseDrag(engine, move);
    if (bits & kChangeMouseLeftUp) engine_view::OnMouseUp(engine, up);
    if (bits & kChangeCropRatioFree) engine_view::SetCropRatioFree(engine);
    if (bits & kChangeClearCrop) engine_view::ClearCrop(engine, false);
    ApplyQuarterTurns(turns);
    if (bits & kChangeCropRatio) engine_view::SetCropRatio(engine, ratio);
  };
}

void RenderController::PickGreyAt(RenderWindow& engine, int32_t x, int32_t y) {
  if (!engine_view::ReadPixel(engine, x, y)) return;
  std::copy(g_pickedColor, g_pickedColor + 4, m_pickedColor.begin());
  PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kPixelReadout);
  PickGrey(engine);
}

void RenderController::PickGrey(RenderWindow& engine) {
  if (g_pickedRed > 100 && g_pickedGreen > 100 && g_pickedBlue > 100) {
    engine_view::PickWhiteBalance(engine, g_pickedRed, g_pickedGreen, g_pickedBlue);
    m_current.m_temperature = engine.GetTemperature();
    engine.SetSidecarDirty();
  }
}

void RenderController::EndViewWait(RenderWindow& engine, bool pipelineDone) {
  if (!m_bAwaitingView || m_queuedLoads > 0 || m_bLoadPending) return;
  const bool viewReady = engine.m_viewGeneration == engine.RequestedGeneration();
  // A run that ended without raising the new picture's size has no view to
  // come: its picture did not load.
  const bool noView = pipelineDone && !viewReady && !g_bImageSizeReady && !engine.m_bNewImage;
  if (!viewReady && !noView) return;
  m_bAwaitingView = false;
  std::vector<ViewEdit> edits;
  edits.swap(m_viewEditsWhileLoading);
  m_bRatingHeld = false;
  m_bDragHeld = false;
  if (noView || edits.empty()) return;
  for (ViewEdit& edit : edits) edit(engine);
  // The panel shows the rating and the crop ratio the edits gave.
  PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kRefresh);
  m_bTellStrip = true;
}

void RenderController::ApplyQuarterTurns(int32_t quarters) {
  RenderWindow& engine = *m_engine;
  const double r = std::fmod(double(engine_view::GetRotation(engine)), 2.0 * M_PI);
  const int32_t n = quarters;
  double target = r;
  if (n >= 1) {
    target = std::floor(n + r * (2.0 / M_PI) + 5e-7) * kQuarterTurn;
  } else if (n < 0) {
    target = std::ceil(n + r * (2.0 / M_PI) - 5e-7) * kQuarterTurn;
  }
  const auto steps = int32_t(std::lround(float(std::fabs((target - r) * (2.0 / M_PI)))));
  for (int32_t i = 0; i < steps; ++i) engine_view::FlipCropOrientation(engine);
  if (n != 0) engine.SetSidecarDirty();
  // Kept as its remainder of a full turn: four turns are the picture as it
  // was, saved and stored as it was.
  engine_view::SetRotation(engine, TurnWithinFullTurn(target));
  m_rotatedWidth = engine_view::GetRotatedWidth(engine);
  m_rotatedHeight = engine_view::GetRotatedHeight(engine);
}

void RenderController::ApplyChanges() { TakeChanges(false); }

void RenderController::WriteLastEdits() {
  RenderWindow* engine = m_engine;
  if (engine == nullptr) return;
  // A frame that fails to take them still leaves the edits the engine holds
  // to write; the failure is told after the write, as a failed frame's is.
  std::exception_ptr failure;
  try {
    TakeChanges(true);
  } catch (...) {
    failure = std::current_exception();
  }
  engine->WriteLastSidecar();
  if (failure) std::rethrow_exception(failure);
}

void RenderController::TakeChanges(bool closing) {
  Guard guard(m_lock);
  RenderWindow* enginePointer = m_engine;
  if (enginePointer == nullptr) return;
  RenderWindow& engine = *enginePointer;
  uint32_t flags = m_changeFlags;
  // The shown picture's own adjustments, made before the next load was
  // asked for: they reach it, and the sidecar the load writes.
  const bool previousPushed = m_previousChanges != 0 || m_previousViewEdits;
  if (m_previousChanges != 0) {
    PushAdjustments(m_previousSettings, m_previousChanges);
    m_previousChanges = 0;
  }
  if (m_previousViewEdits) {
    ViewEdit edits = std::move(m_previousViewEdits);
    m_previousViewEdits = nullptr;
    edits(engine);
  }
  // Adjustments made since a load was asked for wait for its picture's
  // settings; they do not hold up a save of the picture shown.
  uint32_t held = HoldsAdjustments() ? flags & kAdjustmentChanges : 0;

  // The shown picture renamed, moved or deleted by another program.
  FollowImageChanges(engine);
  // 1. At most one command a frame, none while an export or a load waits.
  if (!closing && !m_bSavePending && !m_bLoadPending && !m_commands.empty()) {
    std::shared_ptr<RenderCommand> command = m_commands.front();
    m_commands.pop_front();
    command->Execute();
  }
  // 2. Canvas.
  if (flags & kChangeCanvasSize) engine.SetViewportSize(m_canvasWidth, m_canvasHeight);
  // 3. Export. Changes to the picture asked for in the same frame are pushed
  // further down and sharpened by this frame's render: the export waits a
  // frame for them (a bounded number of frames while they keep coming).
  constexpr uint32_t kPictureChanges = kChangeWhiteBalancePick | kChangeTemperatureAsShot | kChangeTintAsShot |
                                       kChangeSharpen | kChangeNoise | kChangeClearCrop | kChangeColor |
                                       kChangeAberration | kChangeColorSpace | kChangeCropRatio;
  constexpr int32_t kMaxSaveDeferrals = 50;
  if (m_bSavePending && !closing) {
    const bool changes = (flags & ~held & kPictureChanges) != 0 || m_quarterTurnsPending != 0 || previousPushed;
    // The save of a loading picture waits for the edits made on it meanwhile.
    const bool waitsForSettings = (held != 0 && m_bAwaitingSettings && m_queuedLoads == 0) ||
                                  (!m_viewEditsWhileLoading.empty() && m_bAwaitingView && m_queuedLoads == 0);
    if (waitsForSettings) {
    } else if (changes && m_saveDeferrals < kMaxSaveDeferrals) {
      ++m_saveDeferrals;
    } else {
      RunPendingExport();
    }
  }
  // 4. Demosaic method, then reload with it.
  if ((flags & kChangeDemosaic) && !closing) {
    engine.SetDemosaicMethod(m_demosaicMethod);
    // A load asked for and not started yet reads its picture with the new method.
    if (!m_loadFile.empty() && !m_bLoadPending) {
      // The picture's pending adjustments reach its sidecar, which the reload reads.
      if (!HoldsAdjustments()) {
        PushAdjustments(m_current, flags & kAdjustmentChanges);
        flags &= ~kAdjustmentChanges;
      }
      // The same picture: adjustments made while it loads again are its own.
      if (!m_bAwaitingSettings) m_heldAdjustments.emplace_front();
      engine.LoadImage(m_loadFile, m_loadArgument);
      m_bAwaitingSettings = true;
      m_bAwaitingView = true;
    }
  }
  // 5. Load.
  if (m_bLoadPending && !m_bSavePending && !closing && !LoadWaitsForHeldAdjustments(engine)) StartPendingLoad(engine);
  // 6. Settings the pipeline read from the sidecar reach the sliders. The
  // pipeline's end is read first: it sets m_hasImage before it ends.
  bool pipelineDone = LoadPipelineEnded(engine);
  const bool settingsBack = engine.m_hasImage;
  if (settingsBack) {
    ReadSettingsBack();
    engine.m_hasImage = false;
  }
  if (m_bAwaitingSettings && (settingsBack || pipelineDone)) {
    m_bAwaitingSettings = false;
    if (!m_heldAdjustments.empty()) {
      // Adjustments made while the picture loaded apply to it, over its sidecar's.
      HeldAdjustments own = std::move(m_heldAdjustments.front());
      m_heldAdjustments.pop_front();
      for (auto& edit : own.edits) edit(m_current);
      if (own.bits != 0) m_bTellStrip = true;
      if (!m_heldAdjustments.empty()) {
        // Another picture has been asked for since: these reach this one
        // now, and its sidecar as the next load starts; the later ones wait
        // for their own pictures, and show on the panel meanwhile.
        if (settingsBack) PushAdjustments(m_current, own.bits);
        uint32_t later = 0;
        for (HeldAdjustments& held : m_heldAdjustments) {
          later |= held.bits;
          for (auto& edit : held.edits) edit(m_current);
        }
        flags = (flags & ~kAdjustmentChanges) | later;
        // In this frame: the picture that loaded is never drawn under the
        // next one's name.
        if (m_bLoadPending && !m_bSavePending && !closing) {
          StartPendingLoad(engine);
          pipelineDone = LoadPipelineEnded(engine);
        }
      }
    }
  }
  // Edits of the view made while the picture loaded apply to its view once
  // the frames have set it up.
  EndViewWait(engine, pipelineDone);
  // Until then the adjustments wait, for the picture they were made on.
  held = HoldsAdjustments() ? flags & kAdjustmentChanges : 0;
  flags &= ~held;
  // 7. Pixel read-out.
  if (m_bReadOutWanted && engine_view::ReadPixel(engine, m_readOutX, m_readOutY)) {
    std::copy(g_pickedColor, g_pickedColor + 4, m_pickedColor.begin());
    PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kPixelReadout);
    m_bReadOutWanted = false;
  }
  // 8. White-balance pick.
  if (flags & kChangeWhiteBalancePick) PickGrey(engine);
  // 9, 10: with 13 to 17 below.
  // 11. Histogram.
  if (engine.m_bHistogramReady) {
    m_histogram = engine.GetHistogram();
    PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kRefresh);
    engine.m_bHistogramReady = false;
  }
  // 12. Strip.
  if (m_bTellStrip) {
    PostGuiUpdate(g_pThumbnailCanvasHandler, GuiUpdate::kRefresh);
    m_bTellStrip = false;
  }
  // 13 to 17. Adjustments.
  PushAdjustments(m_current, flags & kAdjustmentChanges);
  if (flags & kChangeColorSpace) engine.SetColorSpace(g_nColorSpace);
  // 18. Rating: a rating read from a sidecar reaches the GUI.
  if (flags & kChangeRating) {
    engine.SetRating(m_rating);
    engine.SetSidecarDirty();
  } else if (!m_bRatingHeld && m_rating != engine.GetRating()) {
    // The stars show a rating the engine took from the sidecar, another
    // program's too.
    m_rating = engine.GetRating();
    PostGuiUpdate(g_pGuiCanvasHandler, GuiUpdate::kRefresh);
  }
  // 19.
  engine.GetImageSize(m_imageWidth, m_imageHeight);
  // 20 to 25. Mouse and view.
  if (flags & kChangeMouseLeftDown) engine_view::OnMouseDown(engine, m_leftDownRecord);
  if (flags & kChangeMouseMove) engine_view::OnMouseDrag(engine, m_moveRecord);
  if (flags & kChangeMouseLeftUp) engine_view::OnMouseUp(engine, m_leftUpRecord);
  if (flags & kChangeMouseWheel) {
    for (const GLMouseState& notch : m_wheelRecords) engine_view::OnMouseWheel(engine, notch);
    m_bTellStrip = true;
  }
  if (flags & kChangeViewOffset) engine_view::SetViewOffset(engine, m_viewOffsetX, m_viewOffsetY);
  if (flags & kChangeZoom) {
    engine_view::SetZoom(engine, m_zoom);
    m_bTellStrip = true;
  }
  if (flags & kChangeCropRatioFree) engine_view::SetCropRatioFree(engine);
  if (flags & kChangeShowClipped) engine_view::SetShowClipped(engine, m_bShowClipped);
  if (flags & kChangeClearCrop) engine_view::ClearCrop(engine, false);
  // 26. Quarter turns.
  ApplyQuarterTurns(m_quarterTurnsPending);
  // 27.
  if (flags & kChangeCropRatio) engine_view::SetCropRatio(engine, m_cropRatio);
  // 28.
  ResetChangeFlags();
  m_changeFlags = held;
  // 29. A new rotated size fits the image to the window.
  const float width = engine_view::GetRotatedWidth(engine);
  const float height = engine_view::GetRotatedHeight(engine);
  m_rotatedWidth = width;
  m_rotatedHeight = height;
  if (width != m_appliedRotatedWidth || height != m_appliedRotatedHeight) {
    CallFit();
    m_appliedRotatedWidth = width;
    m_appliedRotatedHeight = height;
  }
}

void RenderController::Render(DisplaySurface* surface) {
  RenderWindow* engine = m_engine;
  if (engine == nullptr) return;
  {
    // The picture whose adjustments a load waits for is not drawn under the
    // name of the next: the frame that takes its settings starts that load.
    Guard guard(m_lock);
    if (m_bLoadPending && g_bImageSizeReady) return;
  }
  if (g_bImageSizeReady) {
    // The fit reads the new image's size: the first frame is drawn fitted,
    // not at the previous image's zoom.
    engine_view::TakeNewImageSize(*engine);
    const float width = engine_view::GetRotatedWidth(*engine);
    const float height = engine_view::GetRotatedHeight(*engine);
    m_rotatedWidth = width;
    m_rotatedHeight = height;
    // Every new image is fitted (when Fit is on), whatever size came before:
    // the view shows no picture, at size 0, while an image loads.
    CallFit();
    m_appliedRotatedWidth = width;
    m_appliedRotatedHeight = height;
    // The zoom and centring the fit asked for apply in this frame already.
    bool zoom = false, offset = false;
    float value = 1.0f;
    int32_t x = 0, y = 0;
    {
      Guard guard(m_lock);
      if (m_changeFlags & kChangeZoom) {
        zoom = true;
        value = m_zoom;
        m_changeFlags &= ~uint32_t(kChangeZoom);
        m_bTellStrip = true;
      }
      if (m_changeFlags & kChangeViewOffset) {
        offset = true;
        x = m_viewOffsetX;
        y = m_viewOffsetY;
        m_changeFlags &= ~uint32_t(kChangeViewOffset);
      }
    }
    if (zoom) engine_view::SetZoom(*engine, value);
    if (offset) engine_view::SetViewOffset(*engine, x, y);
  }
  engine_view::Render(*engine, surface);
}

}  // namespace halvex
