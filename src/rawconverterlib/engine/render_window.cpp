/*
 * Starts, replaces and stops image loads on one long-lived load thread, and passes adjustment
 * values on to the colour processor and the display. A request raises m_requestGeneration and sets
 * g_bLoadRestart; the load thread takes it, runs LoadAndProcess and then copies that generation
 * into m_doneGeneration, which is what waiting callers compare. A new load first makes the old run
 * give up, and only then clears the flags and buffers the two threads share. The setters do no
 * image work: they store a value and leave a mark or a redraw request for the frame.
 */
#include "rawconverterlib/engine/render_window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/app_state.h"
#include "core/current_extension.h"
#include "core/parallel_loops.h"
#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/image_blocks.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/pixel_buffer.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/opengl/display_image.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex {

std::atomic<bool> g_bShowLoadingImage{false};
std::atomic<uint32_t> g_loadingShownCount{0};
std::atomic<bool> g_bPreviewReady{false};
std::atomic<bool> g_bImageSizeReady{false};
std::atomic<bool> g_bNewImageData{false};
std::atomic<bool> g_bFullVersionReady{false};
std::atomic<bool> g_bNoiseFilterReady{false};
std::atomic<bool> g_bFullVersionInterpolatedAndSharpened{false};
std::atomic<bool> g_bFullVersionNoiseFiltered{false};
std::atomic<bool> g_bAbortProcessing{false};
std::atomic<bool> g_bLoadDone{false};
std::atomic<bool> g_bLoadRestart{false};
// False only while a load thread exists: LoadImage lowers it after creating the thread, the
// destructor raises it again after the join.
std::atomic<bool> g_bLoadThreadNotStarted{true};
std::atomic<bool> g_bRedrawDisplay{false};
std::atomic<bool> g_bShowingFullSize{false};
std::atomic<bool> g_bFullSizePending{false};
std::atomic<bool> g_bThumbnailRefreshPending{false};
std::atomic<int32_t> g_imageBorder{8};
std::atomic<float> g_zoom{1.0f};
std::atomic<float> g_orientationAngle{0.0f};
std::atomic<bool> g_bCropSelection{false};
std::atomic<float> g_sidecarCropCenterX{0}, g_sidecarCropCenterY{0};
std::atomic<float> g_sidecarCropWidth{0}, g_sidecarCropHeight{0};
std::atomic<float> g_cropLeft{0}, g_cropTop{0}, g_cropRight{0}, g_cropBottom{0};
std::atomic<int32_t> g_lastMouseX{0}, g_lastMouseY{0}, g_dragStartX{0}, g_dragStartY{0};
std::atomic<bool> g_bDragActive{false};
std::atomic<int32_t> g_viewOffsetX{0}, g_viewOffsetY{0};
std::atomic<uint16_t> g_pickedRed{0}, g_pickedGreen{0}, g_pickedBlue{0};
float g_pickedColor[4] = {};
std::atomic<int32_t> g_readOutX{0}, g_readOutY{0};
std::atomic<int32_t> g_stripIndex{0};
std::atomic<bool> g_bCropShown{false};
std::atomic<int32_t> g_demosaicMethod{0};
std::atomic<int32_t> g_measuredWhitePoint{0};
std::atomic<int32_t> g_timeLoad{0}, g_timeDecode{0}, g_timeScale{0}, g_timePreinterpolate{0}, g_timeHalf{0},
    g_timeLin{0}, g_timeFull{0}, g_timeSharpen{0}, g_timeClut{0}, g_timeConversion{0};

EngineHoldPoints g_engineHoldPoints;
std::atomic<uint64_t> g_maxRawFramePixels{0};

namespace {

std::atomic<bool> g_bEnginesUseDisplay{false};
std::atomic<bool> g_bEnginesUseSidecars{false};

}  // namespace

// Takes effect at the next LoadImage, where the display object is made. Turning it off does not
// remove a display an engine already has.
void RenderWindow::UseDisplay(bool use) { g_bEnginesUseDisplay = use; }
bool RenderWindow::UsesDisplay() { return g_bEnginesUseDisplay; }

// The namespaces are registered before the flag rises, so whoever sees the flag set finds them
// ready.
void RenderWindow::UseSidecars() {
  RegisterSidecarNamespaces();
  g_bEnginesUseSidecars = true;
}
bool RenderWindow::UsesSidecars() { return g_bEnginesUseSidecars; }

// The clock's start is arbitrary, so only differences mean anything. The count wraps after about
// 49.7 days, yet an unsigned subtraction stays right across one wrap: 5 - 4294967290 gives 11.
uint32_t EngineMilliseconds() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ReportEngineMessage(const std::string& text, const std::string& caption) {
  platform::show_message_box(text, caption);
}

// Zeroes the counts only; scale keeps its value until it is set again.
void Histogram::Clear() {
  std::memset(red, 0, sizeof red);
  std::memset(green, 0, sizeof green);
  std::memset(blue, 0, sizeof blue);
}

// ---------------------------------------------------------------------------
// RenderWindow

RenderWindow::RenderWindow() {
  main_decoder().image = nullptr;
  g_bFullVersionInterpolatedAndSharpened = false;
  g_bFullVersionNoiseFiltered = false;
  m_demosaicMethod = g_demosaicMethod.load();
  m_clutDecoderState = std::make_unique<DecoderState>();
  m_colorProcessor = new RenderColorProcessor();
}

// The thread is joined before anything is freed, because the pipeline writes these buffers. The
// abort flag ends a run in progress and the stop flag ends the idle wait, so both are set before
// the wake. A pending sidecar edit is not written here; that is the work of WriteLastSidecar.
RenderWindow::~RenderWindow() {
  if (m_loadThread.joinable()) {
    g_bAbortProcessing = true;
    m_bStopLoadThread = true;
    WakeLoadThread();
    m_loadThread.join();
    g_bLoadThreadNotStarted = true;
  }
  delete m_displayImage;
  m_displayImage = nullptr;
  ReleaseImageBuffers();
  m_fullImage.reset();
  delete m_halfImage;
  m_halfImage = nullptr;
  delete m_colorProcessor;
  m_colorProcessor = nullptr;
}

RenderWindow* CreateRenderWindow() { return new RenderWindow(); }

void DestroyRenderWindow(RenderWindow* engine) { delete engine; }

// Call it only while no pipeline runs. The pointers are nulled because LoadImage and the
// destructor can both come here for the same engine. The final image goes back through
// ReturnImageBlock, not delete.
void RenderWindow::ReleaseImageBuffers() {
  delete m_denoisedImage;
  m_denoisedImage = nullptr;
  ReturnImageBlock(m_finalImage);
  m_finalImage = nullptr;
}

void RenderWindow::LoadImage(const std::filesystem::path& file, int32_t stripIndex, bool heldEdits) {
  g_imageBorder = 8;
  m_isRawImage = true;
  g_timeLoad = g_timeDecode = g_timeScale = g_timeHalf = g_timeLin = g_timeFull = g_timeSharpen = 0;
  g_timeClut = g_timeConversion = 0;

  m_stripIndex = stripIndex;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_loadingFolder = file.parent_path().native();
  }

  // Stop a running pipeline: wait for the run of the last request, never
  // for an earlier run's "done".
  if (m_loadThread.joinable()) {
    // Set before the abort, so that a run failing because of the abort already finds its message
    // unwanted.
    m_bLoadSuperseded = true;
    g_bAbortProcessing = true;
    {
      std::unique_lock<std::mutex> lock(m_loadWakeLock);
      // The request generation has not been raised yet, so it still names the old request. With
      // request 2 and done 1 this sleeps until run 2 ends, even if that run had not begun; with 2
      // and 2 it returns at once. The ended flag keeps it from sleeping forever once the thread is
      // gone.
      m_loadDone.wait(
          lock, [this] { return m_doneGeneration.load() == m_requestGeneration.load() || m_bLoadThreadEnded.load(); });
    }
    m_bLoadSuperseded = false;
  }

  set_current_extension(platform::LowerExtension(file));
  g_bShowLoadingImage = true;

  // The picture's last write: held ones too, wherever it is now.
  if (m_bSidecarDirty || m_bSidecarWriteHeld) {
    // Done while m_imageFile still names the old picture. With sidecars off, the mark is simply
    // dropped.
    if (UsesSidecars()) WriteSidecar(true);
    m_bSidecarDirty = false;
  }
  m_bSidecarWriteHeld = false;
  m_imageFile = file;

  // These marks are cleared only after the old run has ended; cleared earlier, that run could
  // raise them again and its stages would pass for the new picture's.
  m_bSharpenChanged = false;
  m_bNoiseChanged = false;
  m_bFullSizeArrived = false;
  m_fullTilesCurrent = false;
  g_bNoiseFilterReady = false;
  g_bFullVersionInterpolatedAndSharpened = false;
  g_bFullVersionNoiseFiltered = false;
  g_bImageSizeReady = false;
  g_bFullVersionReady = false;
  g_bPreviewReady = false;
  g_bNewImageData = false;
  m_hasImage = false;
  m_noiseFiltered = false;
  m_fullVersionFinished = false;
  // Until the pipeline reads this picture's shot, the panel shows none,
  // never the previous picture's.
  PublishShotDetails(ShotDetails());

  ReleaseImageBuffers();
  // The pipeline replaces these; until it does, no earlier image is left.
  m_fullImage.reset();
  // The engine alone owns the half-size image and frees it, whereas resetting the shared full
  // image just drops the engine's reference: another holder keeps those pixels alive.
  delete m_halfImage;
  m_halfImage = nullptr;
  m_width = 0;
  m_height = 0;
  // Lowered after the old run has given up, or it would carry on, and before the wake below, or
  // the new run would stop at once.
  g_bAbortProcessing = false;
  m_bYieldToDisplay = UsesDisplay();
  // Before the load thread wakes: its sidecar read looks at the display.
  if (!m_displayImage && UsesDisplay()) {
    m_displayImage = new DisplayImage();
    m_displayImage->SetViewportSize(m_viewportWidth, m_viewportHeight);
  }
  // The view shows no picture until this one's preview is ready: the earlier
  // picture is not shown under this one's name, before the preview or after
  // a failed load.
  ShowNoPicture();

  // The load's number and held-edits mark are stored before g_bLoadRestart rises, since the load
  // thread reads them once it sees that flag.
  m_requestedLoad = stripIndex;
  m_bLoadHasHeldEdits = heldEdits;
  // From here the generations differ, so WaitForLoad blocks until this request has been run.
  ++m_requestGeneration;
  // Only the first load creates the thread; later ones reuse it. It may start before the restart
  // flag is set and then just sleeps until it is.
  if (!m_loadThread.joinable()) {
    m_bStopLoadThread = false;
    m_bLoadThreadEnded = false;
    m_loadThread = std::thread([this] { LoadThreadMain(); });
    g_bLoadThreadNotStarted = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_loadWakeLock);
    g_bLoadRestart = true;
  }
  m_loadWake.notify_all();
}

// Returns at once when nothing was ever requested, as both generations are then 0. It returns
// after failed runs too, so the result must be asked for separately. Calling it on the load thread
// would wait for itself.
void RenderWindow::WaitForLoad() {
  std::unique_lock<std::mutex> lock(m_loadWakeLock);
  m_loadDone.wait(
      lock, [this] { return m_doneGeneration.load() == m_requestGeneration.load() || m_bLoadThreadEnded.load(); });
}

// The empty lock closes a gap: the load thread holds this mutex from testing its flags until it
// sleeps. Once the lock has been had here, the thread either has yet to test and will see the
// flag, or is asleep and gets the notify.
void RenderWindow::WakeLoadThread() {
  { std::lock_guard<std::mutex> lock(m_loadWakeLock); }
  m_loadWake.notify_all();
}

void RenderWindow::LoadThreadMain() {
  auto stopping = [this] { return g_bApplicationClosing.load() || m_bStopLoadThread.load(); };
  // Marks the end under the lock and wakes the waiters, who would otherwise sleep on for a
  // generation that no run will finish.
  auto ended = [this] {
    {
      std::lock_guard<std::mutex> lock(m_loadWakeLock);
      m_bLoadThreadEnded = true;
    }
    m_loadDone.notify_all();
  };
  while (!stopping()) {
    {
      // Requests and the engine's own stop notify; the application's
      // closing flag is set elsewhere without a notify, so it is looked at
      // now and then as well.
      std::unique_lock<std::mutex> lock(m_loadWakeLock);
      while (!g_bLoadRestart.load()) {
        if (stopping()) {
          // ended() takes the same mutex, which is not recursive, so holding it here would
          // deadlock.
          lock.unlock();
          ended();
          return;
        }
        m_loadWake.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    // Read before the run, so that the value published afterwards names the request this run
    // served.
    const uint64_t generation = m_requestGeneration.load();
    m_runLoad = m_requestedLoad.load();
    // Lowered before the run, not after it: as soon as m_doneGeneration is published LoadImage may
    // raise it for the next picture, and a later reset would lose that request.
    g_bLoadRestart = false;
    g_bLoadDone = false;
    LoadAndProcess();
    {
      std::lock_guard<std::mutex> lock(m_loadWakeLock);
      // Published for failed and aborted runs as well, since LoadImage waits for just that.
      m_doneGeneration = generation;
    }
    m_loadDone.notify_all();
    // Rises after the waiters are woken, so a woken caller may still read false here; the
    // generations are the value to wait on.
    g_bLoadDone = true;
  }
  ended();
}

std::string RenderWindow::GetShownFolder() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_shownFolder;
}

// ---------------------------------------------------------------------------
// Accessors

#define HALVEX_ENGINE_ACCESSORS(Name, member, key, minimum, maximum, initial, beyond, scale, ...) \
  void RenderWindow::Set##Name(float v) {                                                         \
    m_colorProcessor->member = ProcessorValue(AdjustmentScale::scale, v);                         \
    m_bClutDirty = true;                                                                          \
  }                                                                                               \
  float RenderWindow::Get##Name() const { return SettingValue(AdjustmentScale::scale, m_colorProcessor->member); }
// Each row's setter converts the setting to the processor's scale and its getter converts back.
// Several sets in a row leave a single mark for the table.
HALVEX_COLOR_ADJUSTMENTS(HALVEX_ENGINE_ACCESSORS)
#undef HALVEX_ENGINE_ACCESSORS

void RenderWindow::SetTemperature(float v) {
  m_colorProcessor->m_temperature = v;
  m_bClutDirty = true;
}
float RenderWindow::GetTemperature() const { return m_colorProcessor->m_temperature; }

void RenderWindow::SetGrayscale(int32_t v) {
  // Any non-zero value is stored as 1, so 5 and -1 both read back as 1.
  m_colorProcessor->m_grayscale = uint8_t(v != 0);
  m_bClutDirty = true;
}
float RenderWindow::GetGrayscale() const { return float(m_colorProcessor->m_grayscale); }

void RenderWindow::SetToneCurve(ToneCurve curve) {
  m_colorProcessor->m_toneCurve = std::move(curve);
  m_bClutDirty = true;
}
ToneCurve RenderWindow::GetToneCurve() const { return m_colorProcessor->m_toneCurve; }

// The vector is shared, not copied. Changing its contents through a pointer kept elsewhere does
// not mark the table, so changes must come through the setter.
void RenderWindow::SetHueBands(std::shared_ptr<std::vector<float>> bands) {
  m_colorProcessor->m_hueBands = std::move(bands);
  m_bClutDirty = true;
}
std::shared_ptr<std::vector<float>> RenderWindow::GetHueBands() const { return m_colorProcessor->m_hueBands; }
void RenderWindow::SetSaturationBands(std::shared_ptr<std::vector<float>> bands) {
  m_colorProcessor->m_saturationBands = std::move(bands);
  m_bClutDirty = true;
}
std::shared_ptr<std::vector<float>> RenderWindow::GetSaturationBands() const {
  return m_colorProcessor->m_saturationBands;
}
void RenderWindow::SetLuminanceBands(std::shared_ptr<std::vector<float>> bands) {
  m_colorProcessor->m_luminanceBands = std::move(bands);
  m_bClutDirty = true;
}
std::shared_ptr<std::vector<float>> RenderWindow::GetLuminanceBands() const {
  return m_colorProcessor->m_luminanceBands;
}

void RenderWindow::SetColorSpace(int32_t colorSpace) {
  m_colorProcessor->SetColorSpace(colorSpace);
  m_bClutDirty = true;
}

// Gives the as-shot value to the caller and to the processor alike, so the control and the colour
// table agree.
void RenderWindow::ResetTemperatureToAsShot(float& temperature) {
  temperature = m_temperature;
  m_colorProcessor->m_temperature = m_temperature;
  m_bClutDirty = true;
}

void RenderWindow::ResetTintToAsShot(float& tint) {
  tint = m_tint;
  m_colorProcessor->m_tint = m_tint;
  m_bClutDirty = true;
}

#define HALVEX_ENGINE_ROW_SETTER(Name, member, key, initial, change, engineMember, place) \
  void RenderWindow::Set##Name(float v) {                                                 \
    engineMember = v;                                                                     \
    EngineRowChanged(change);                                                             \
  }
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_ENGINE_ROW_SETTER, __VA_ARGS__)
HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_ENGINE_ROW_SETTER

void RenderWindow::EngineRowChanged(uint32_t change) {
  // The change is a bit mask, so one row can ask for several things. Sharpen and noise only leave
  // marks for a later frame, while aberration reaches the display at once.
  if (change & kChangeSharpen) m_bSharpenChanged = true;
  if (change & kChangeNoise) m_bNoiseChanged = true;
  if (change & kChangeAberration) ShowAberration();
}

void RenderWindow::ShowAberration() {
  if (m_displayImage) {
    m_displayImage->m_caRed = m_caRedGreen.load();
    m_displayImage->m_caBlue = m_caGreenBlue.load();
  }
  g_bRedrawDisplay = true;
}

void RenderWindow::SetViewportSize(int32_t width, int32_t height) {
  // Kept even without a display: LoadImage hands the stored size to the one it creates later.
  m_viewportWidth = width;
  m_viewportHeight = height;
  if (m_displayImage) m_displayImage->SetViewportSize(width, height);
}

// Both are 0 from the start of a load until the pipeline sets them. They include the hidden
// border: a width of 6016 with a border of 8 shows 6000 pixels.
void RenderWindow::GetImageSize(int32_t& width, int32_t& height) const {
  width = m_width;
  height = m_height;
}

}  // namespace halvex
