// The thread-safe facade between the GUI thread and the engine. Every
// slider, button, key and mouse event of the image view stores its value here
// under the controller's lock and raises a change flag; once per frame the
// render thread's ApplyChanges pushes the flagged changes into the engine,
// runs at most one queued load or save, and copies back what the engine
// produced (settings read from a sidecar, the histogram, the pixel read-out).
#pragma once

#include <wx/filename.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "rawconverterlib/colour/adjustments.h"
#include "rawconverterlib/engine/mouse_state.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/settings/image_settings.h"

namespace halvex {

class DisplaySurface;
class RenderController;

// A queued load or save.
class RenderCommand {
 public:
  virtual ~RenderCommand() = default;
  virtual void Execute() = 0;
};

class LoadImageCommand : public RenderCommand {
 public:
  LoadImageCommand(int32_t stripIndex, std::filesystem::path file, RenderController* owner)
      : m_stripIndex(stripIndex), m_file(std::move(file)), m_owner(owner) {}
  void Execute() override;

 private:
  int32_t m_stripIndex;
  std::filesystem::path m_file;
  RenderController* m_owner;
};

class SaveImageCommand : public RenderCommand {
 public:
  SaveImageCommand(std::filesystem::path file, bool makeFolder, RenderController* owner)
      : m_file(std::move(file)), m_makeFolder(makeFolder), m_owner(owner) {}
  void Execute() override;

 private:
  std::filesystem::path m_file;
  bool m_makeFolder;
  RenderController* m_owner;
};

// The change flags that ApplyChanges acts on.
enum ChangeFlag : uint32_t {
  kChangeMouseMove = 0x1,
  kChangeMouseLeftUp = 0x2,
  kChangeMouseLeftDown = 0x4,
  kChangeMouseWheel = 0x8,
  kChangeCanvasSize = 0x10,
  kChangeWhiteBalancePick = 0x20,
  kChangeTemperatureAsShot = 0x40,
  kChangeTintAsShot = 0x80,
  kChangeShowClipped = 0x100,
  kChangeSharpen = 0x200,
  kChangeNoise = 0x400,
  kChangeZoom = 0x800,
  kChangeViewOffset = 0x1000,
  kChangeRating = 0x2000,
  kChangeClearCrop = 0x4000,
  kChangeColor = 0x8000,
  kChangeAberration = 0x10000,
  kChangeColorSpace = 0x20000,
  kChangeDemosaic = 0x40000,
  kChangeCropRatio = 0x80000,
  kChangeCropRatioFree = 0x100000,
};

// The changes that adjust the picture itself: they belong to one picture and
// reach its sidecar.
inline constexpr uint32_t kAdjustmentChanges =
    kChangeTemperatureAsShot | kChangeTintAsShot | kChangeSharpen | kChangeNoise | kChangeColor | kChangeAberration;
// The edits of one picture made on its view (with the quarter turns): its
// rating, the crop and the angle the mouse drags, the crop's ratio and its
// clearing, and a grey picked on it.
inline constexpr uint32_t kViewEditChanges = kChangeRating | kChangeMouseLeftDown | kChangeMouseMove |
                                             kChangeMouseLeftUp | kChangeCropRatioFree | kChangeClearCrop |
                                             kChangeCropRatio | kChangeWhiteBalancePick;

// Busy cursor of the shell (arrow with hourglass over the strip and the side
// panel). The controller hands each change to the GUI thread (the
// application's CallAfter); without an application it is not called.
extern void (*g_pShowBusyCursor)(bool busy);

// The message shown when a queued save cannot run: the image did not load,
// or it will never reach the state the export needs.
extern const char* const kSaveWithoutImageMessage;

class RenderController {
 public:
  struct FitCallback {
    void* context = nullptr;
    void (*function)(void* context) = nullptr;
  };

  RenderController();
  ~RenderController();
  RenderController(const RenderController&) = delete;
  RenderController& operator=(const RenderController&) = delete;

  void SetFitCallback(void* context, void (*function)(void*));

  // --- adjustments (GUI thread) ---
  // Set<Name> and Get<Name> of each row of the adjustments' list (brightness in EV).
#define HALVEX_ADJUSTMENT_ACCESSORS(Name, ...) \
  void Set##Name(float v);                     \
  float Get##Name();
  HALVEX_ADJUSTMENTS(HALVEX_ADJUSTMENT_ACCESSORS)
#undef HALVEX_ADJUSTMENT_ACCESSORS
  // The same by row.
  void SetAdjustment(Adjustment id, float v);
  float GetAdjustment(Adjustment id);
  void SetTemperature(float v);
  float GetTemperature();
  void SetGrayscale(int32_t v);
  uint8_t GetGrayscale();

  // Shared vectors: the setters install the caller's vector, the getters
  // hand out a new reference to the one in force.
  void SetToneCurve(ToneCurve curve);
  ToneCurve GetToneCurve();
  void SetColorBandArray1(std::shared_ptr<std::vector<float>> bands);
  void SetColorBandArray2(std::shared_ptr<std::vector<float>> bands);
  void SetColorBandArray3(std::shared_ptr<std::vector<float>> bands);
  std::shared_ptr<std::vector<float>> GetColorBandArray1();
  std::shared_ptr<std::vector<float>> GetColorBandArray2();
  std::shared_ptr<std::vector<float>> GetColorBandArray3();

  // --- other operations (GUI thread) ---
  void ResetTemperatureToAsShot();
  void ResetTintToAsShot();
  void RequestWhiteBalancePick();
  void SetRating(int32_t rating);
  int32_t GetRating();
  void SetShowClippedColors(bool show);
  void SetDemosaicMethod(int32_t method);
  void NotifyColorSpaceChanged();
  void SetZoom(float zoom);
  float GetZoom();
  void SetViewOffset(int32_t x, int32_t y);
  void GetViewOffset(int32_t& x, int32_t& y);
  void SetCanvasSize(int32_t width, int32_t height);
  void GetCanvasSize(int32_t& width, int32_t& height);
  float GetRotatedImageWidth();
  float GetRotatedImageHeight();
  void RotateRight90();
  void RotateLeft90();
  void OnMouseMove(const GLMouseState& state);
  void OnMouseLeftDown(const GLMouseState& state);
  void OnMouseLeftUp(const GLMouseState& state);
  void OnMouseWheel(const GLMouseState& state);
  void SetCropRatio(float width, float height);
  void SetCropRatioFree();
  void ClearCropSelection();
  void CopySettings();
  void PasteSettings();
  void ResetSettings();
  void ReapplySettings();
  void QueueLoadImage(const wxFileName& file, int32_t stripIndex);
  void QueueSaveImage(const wxFileName& file);
  void QueueLoadImage(const std::filesystem::path& file, int32_t stripIndex);
  // With makeFolder, the file's folder (one level) is made when the save
  // writes, not before: a save refused (the picture did not load) leaves no
  // empty folder behind.
  void QueueSaveImage(const std::filesystem::path& file, bool makeFolder = false);
  // Another program renamed or moved the picture shown from `from` to `to`:
  // its sidecar goes with it (written beside it from now on, a write held
  // for it too), and a reload reads it there. Applied once the picture's
  // load has ended. The identity, when known, is the file's as the window
  // knows it.
  void FollowMovedImage(const std::filesystem::path& from, const std::filesystem::path& to,
                        const platform::FileIdentity& identity = {});
  // The name holds the picture shown: the file opened, or the file another
  // program wrote over it, which is the picture from now on. A write held
  // because the name seemed to hold another file is made.
  void ConfirmShownImage(const std::filesystem::path& image, const platform::FileIdentity& identity);
  // Another program deleted the picture shown: nothing is written for it
  // again, and an edit not stored yet is named at the close.
  void ForgetDeletedImage(const std::filesystem::path& image);
  // The photographer deleted the picture shown (the Delete key), opened by
  // the load numbered `load`: nothing is written for it again, and nothing of
  // it counts as unsaved, also where that load reads its sidecar only later.
  void ForgetTrashedImage(const std::filesystem::path& image, int32_t load);
  // The picture shown, found gone before (ForgetDeletedImage at `was`), is
  // there again at `now` (back at its name, or found elsewhere): its sidecar
  // is the one beside it again, and the adjustments as they are now, edits
  // made meanwhile too, are stored there.
  void FindBackImage(const std::filesystem::path& was, const std::filesystem::path& now,
                     const platform::FileIdentity& identity);
  wxString GetCurrentImagePath();
  // Enters the lock; the caller reads the histogram and calls UnlockHistogram.
  Histogram& LockHistogram();
  void UnlockHistogram();
  // The displayed colour (RGBA, 0 to 1) of the last pixel read-out.
  std::array<float, 4> GetPickedColor();

  // --- render thread ---
  void SetRenderWindow(RenderWindow* engine);
  void SetInitialCanvasSize(int32_t width, int32_t height);
  void ApplyChanges();
  void Render(DisplaySurface* surface);
  // The program's last frame: the edits and the Delete the window gave up to
  // its close reach the engine as a frame takes them, nothing new starts (no
  // load, no save), and the picture's last edits are written, or named at the
  // close as not stored; a failure to take the changes is thrown after the
  // write.
  void WriteLastEdits();
  // Run by the queued commands (inside ApplyChanges).
  void RequestLoad(const std::filesystem::path& file, int32_t stripIndex);
  void RequestSave(const std::filesystem::path& file, bool makeFolder);
  void ResetChangeFlags();

  // Nothing waits in the queue, no load or save is pending and the last
  // picture's view is set up, with the edits made while it loaded (headless
  // driver): an edit made now is the shown picture's at once.
  bool IsIdle();
  // A save has been asked for and has not ended (written or reported); read
  // without the lock, which a running export holds.
  bool SaveOutstanding() const { return m_savesOutstanding.load() > 0; }
  // The window showed this message in its box: a save it refuses is told.
  void SaveFailureShown(const std::string& message);
  // Every save asked for that was not made and not told (its box could not
  // be shown: the window was closing), and every save not ended yet (the
  // close stopped waiting for it), each with why and its file; empty when
  // there are none. The close names them.
  std::string SavesNotMadeMessage();
  size_t QueuedCommandCount();
  uint32_t ChangeFlags();

 private:
  void Raise(uint32_t bits);
  // An adjustment applied to the current settings and its change raised,
  // under the lock. Made while a picture loads, it is kept and made again
  // on the settings the picture's sidecar gives.
  void Edit(std::function<void(ImageSettings&)> edit, uint32_t bits);
  // An adjustment of one setting, through Edit.
  template <class T, class V>
  void Adjust(T ImageSettings::*member, V&& value, uint32_t bits) {
    Edit([member, v = T(std::forward<V>(value))](ImageSettings& settings) { settings.*member = v; }, bits);
  }
  // A setting stored, and its change raised, under the lock; read likewise.
  template <class T, class V>
  void Store(T& member, V&& value, uint32_t bits) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    member = std::forward<V>(value);
    Raise(bits);
  }
  template <class T>
  T Load(const T& member) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return member;
  }
  void RunPendingExport();
  // The pending save has ended: written (no message), or refused or failed
  // with the message, which is reported and kept until the window shows it.
  void EndSave(const std::string& failure, const char* caption);
  // Parks the background noise filter (at its next tile) or lets it go on.
  void ParkNoiseFilter(bool park);
  void ReadSettingsBack();
  // A load has been asked for and its picture's settings have not come back:
  // adjustments wait for them.
  bool HoldsAdjustments() const { return m_queuedLoads > 0 || m_bLoadPending || m_bAwaitingSettings; }
  // The adjustments of the picture asked for last, while they wait.
  struct HeldAdjustments;
  HeldAdjustments& LatestHeld();
  // The picture loading has adjustments that wait for its settings, which
  // may still come: the next load waits for them, so that they reach that
  // picture's sidecar.
  bool LoadWaitsForHeldAdjustments(RenderWindow& engine);
  // Starts the load asked for (its picture replaces the one loading).
  void StartPendingLoad(RenderWindow& engine);
  // A load has been asked for and its picture's view is not set up yet:
  // edits of the view wait for it.
  bool HoldsViewEdits() const { return m_queuedLoads > 0 || m_bLoadPending || m_bAwaitingView; }
  using ViewEdit = std::function<void(RenderWindow&)>;
  // An edit of the view, kept while a picture loads (true), else left to
  // the caller to raise.
  bool HoldViewEdit(ViewEdit edit);
  void Turn(int32_t quarters);
  // The shown picture's view edits not yet applied, as one edit that
  // applies them as a frame does; none when there are none.
  ViewEdit TakePendingViewEdits();
  // Ends the wait for the view once it is set up (the held edits apply) or
  // will never be (the load failed: they are dropped).
  void EndViewWait(RenderWindow& engine, bool pipelineDone);
  // The adjustments of `bits` (kAdjustmentChanges) to the engine.
  void PushAdjustments(ImageSettings& settings, uint32_t bits);
  void PushColorSettings(const ImageSettings& settings);
  void ApplyQuarterTurns(int32_t quarters);
  // The white balance from the grey last read out of the view (a grey
  // enough to tell its colour).
  void PickGrey(RenderWindow& engine);
  // The same from the grey shown at (x, y) of the view, when a picture is
  // shown there.
  void PickGreyAt(RenderWindow& engine, int32_t x, int32_t y);
  void CallFit();

  FitCallback m_fitCallback;
  double m_cropRatio = 0.0;
  std::deque<std::shared_ptr<RenderCommand>> m_commands;
  Histogram m_histogram;
  std::array<float, 4> m_pickedColor = {0.0f, 0.0f, 0.0f, 0.0f};
  std::filesystem::path m_loadFile;
  GLMouseState m_moveRecord, m_leftDownRecord, m_leftUpRecord;
  // Every notch turned since the last frame, in order: each zooms by its own
  // step, so notches that come faster than frames are never lost.
  std::vector<GLMouseState> m_wheelRecords;
  bool m_bLoadPending = false;
  int32_t m_quarterTurnsPending = 0;
  bool m_bReadOutWanted = false;
  bool m_bTellStrip = false;
  bool m_bShowClipped = false;
  uint32_t m_changeFlags = 0;
  bool m_bResetDone = false;
  bool m_bSavedIsPreReset = false;
  bool m_bReapplyAllowed = false;
  float m_zoom = 1.0f;
  int32_t m_viewOffsetX = 0, m_viewOffsetY = 0;
  std::atomic<float> m_rotatedWidth{0.0f}, m_rotatedHeight{0.0f};
  bool m_bSavePending = false;
  std::atomic<int32_t> m_savesOutstanding{0};
  // Frames the pending save has waited for adjustments asked for with it.
  int32_t m_saveDeferrals = 0;
  std::filesystem::path m_exportFile;
  bool m_bMakeExportFolder = false;
  // The saves asked for and not ended, in order, and those that ended
  // without their file and whose box the window has not shown yet, with
  // their messages: taken under m_saveRecordLock alone (GUI and render
  // thread), never while waiting.
  struct SaveNotMade {
    std::filesystem::path file;
    std::string message;
  };
  std::mutex m_saveRecordLock;
  std::vector<std::filesystem::path> m_savesNotEnded;
  std::vector<SaveNotMade> m_savesUntold;
  // A picture renamed or moved elsewhere, waiting for its load to end; one
  // deleted elsewhere.
  std::filesystem::path m_movedFrom, m_movedTo;
  platform::FileIdentity m_movedIdentity;
  std::filesystem::path m_deletedImage;
  bool m_deletedByPhotographer = false;
  int32_t m_deletedLoad = 0;
  // The picture the window confirmed under its name, with its identity.
  std::filesystem::path m_confirmedImage;
  platform::FileIdentity m_confirmedIdentity;
  // A picture said gone that is there again, waiting for its load to end.
  std::filesystem::path m_backFrom, m_backTo;
  platform::FileIdentity m_backIdentity;
  // Applies them (render thread, under the lock).
  void FollowImageChanges(RenderWindow& engine);
  // A frame's changes; `closing`: the last frame's, which starts nothing.
  void TakeChanges(bool closing);
  // Either deletion, for the next frame.
  void ForgetImage(const std::filesystem::path& image, bool byPhotographer, int32_t load = 0);
  ImageSettings m_current;
  // Loads queued and not yet started; a started load whose settings have not
  // come back (read from its sidecar, or its pipeline ended without them).
  int32_t m_queuedLoads = 0;
  bool m_bAwaitingSettings = false;
  // The adjustments made since, one group for each picture asked for whose
  // settings have not come back, the picture loading first: each group's
  // edits are replayed in order on its own picture's settings, and its bits
  // are the changes they raised.
  struct HeldAdjustments {
    std::vector<std::function<void(ImageSettings&)>> edits;
    uint32_t bits = 0;
  };
  std::deque<HeldAdjustments> m_heldAdjustments;
  // Adjustments of the shown picture not yet pushed when the next load was
  // queued: they go to it (and its sidecar) before that load starts.
  ImageSettings m_previousSettings;
  uint32_t m_previousChanges = 0;
  ViewEdit m_previousViewEdits;
  // A load has started and its picture's view is not set up yet.
  bool m_bAwaitingView = false;
  // The view edits made since a load was asked for, applied in order on
  // its picture's view.
  std::vector<ViewEdit> m_viewEditsWhileLoading;
  // A held edit sets the rating: the engine's is not read back meanwhile.
  bool m_bRatingHeld = false;
  // A drag that began while a picture loaded goes on into the held edits.
  bool m_bDragHeld = false;
  ImageSettings m_clipboard;
  ImageSettings m_saved;
  std::atomic<int32_t> m_canvasWidth{0}, m_canvasHeight{0};
  int32_t m_imageWidth = 0, m_imageHeight = 0;
  int32_t m_readOutX = 0, m_readOutY = 0;
  std::recursive_mutex m_lock;
  std::atomic<RenderWindow*> m_engine{nullptr};
  int32_t m_rating = 0;
  int32_t m_loadArgument = 0;
  int32_t m_demosaicMethod = 0;
  // The rotated size last seen by ApplyChanges and by Render.
  float m_appliedRotatedWidth = 0.0f, m_appliedRotatedHeight = 0.0f;
  // Load generation whose pipeline a pending save waits for.
  bool m_bBusyShown = false;
  // A pending save has parked the background noise filter.
  bool m_bNoiseFilterParked = false;
};

// The view operations of the engine that live with the display (its
// rotation, crop, zoom, pan, mouse, pixel read-out and frame). Without a
// display (headless) the engine keeps the rotation and crop itself for the
// export and the sidecar.
namespace engine_view {
void OnMouseDown(RenderWindow& engine, const GLMouseState& state);
void OnMouseDrag(RenderWindow& engine, const GLMouseState& state);
void OnMouseUp(RenderWindow& engine, const GLMouseState& state);
void OnMouseWheel(RenderWindow& engine, const GLMouseState& state);
bool ReadPixel(RenderWindow& engine, int32_t x, int32_t y);
void PickWhiteBalance(RenderWindow& engine, uint16_t red, uint16_t green, uint16_t blue);
void SetZoom(RenderWindow& engine, float zoom);
void SetViewOffset(RenderWindow& engine, int32_t x, int32_t y);
void SetCropRatio(RenderWindow& engine, double ratio);
void SetCropRatioFree(RenderWindow& engine);
void SetShowClipped(RenderWindow& engine, bool show);
void ClearCrop(RenderWindow& engine, bool shown);
float GetRotation(RenderWindow& engine);
void SetRotation(RenderWindow& engine, float angle);
void FlipCropOrientation(RenderWindow& engine);
float GetRotatedWidth(RenderWindow& engine);
float GetRotatedHeight(RenderWindow& engine);
void Render(RenderWindow& engine, DisplaySurface* surface);
// A new image's size and angle, taken before its first frame.
void TakeNewImageSize(RenderWindow& engine);
}  // namespace engine_view

}  // namespace halvex
