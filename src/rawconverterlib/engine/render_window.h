// The processing engine: one object that owns the image being processed in
// all its forms (decoded, demosaiced, noise-filtered, half-size preview,
// final output), the colour processor, the histogram, the display object and
// the load thread that runs the load-and-process pipeline. It is created and
// driven by the render thread; the pipeline runs on the load thread.
//
// Flags shared between the threads are std::atomic. The load thread writes
// the buffers and the members it fills before it raises the stage flag that
// publishes them; the render thread reads them only after seeing the flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "rawconverterlib/colour/adjustments.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/engine/photograph_fingerprint.h"
#include "rawconverterlib/export/export.h"

namespace halvex {

class ColorProcessor;
class DisplayImage;
class DisplaySurface;
struct GLMouseState;
class PixelBuffer;
class RenderWindow;
struct DecoderState;
struct BlackLevels;

// ---------------------------------------------------------------------------
// Engine variables (one engine per process).

// Stage flags of the pipeline, in the order they rise for one image.
extern std::atomic<bool> g_bShowLoadingImage;  // an image is being decoded
extern std::atomic<bool> g_bPreviewReady;      // the half-size image (raw) or the whole image can be read
extern std::atomic<bool> g_bImageSizeReady;    // m_width, m_height are set; the render thread sizes the display
extern std::atomic<bool> g_bNewImageData;      // the preview is ready for the render thread to take over
extern std::atomic<bool> g_bFullVersionReady;  // the pipeline has finished the full-size image
extern std::atomic<bool> g_bNoiseFilterReady;  // m_denoisedImage exists
// Counts the raw loader's raises of the loading state as it starts to read
// a file (a request raises the state too, uncounted), which a small
// picture's load may lower again before one who looks now and then sees it.
extern std::atomic<uint32_t> g_loadingShownCount;
inline void ShowLoadingImage() {
  g_bShowLoadingImage = true;
  ++g_loadingShownCount;
}
// The full-size image is demosaiced and handed to the sharpen pass; exports wait for it.
extern std::atomic<bool> g_bFullVersionInterpolatedAndSharpened;
// The sharpen pass has run on the noise-filtered full-size image.
extern std::atomic<bool> g_bFullVersionNoiseFiltered;

// Stop request for the pipeline, its filters and the per-frame tile upload;
// also the pipeline's failure mark.
extern std::atomic<bool> g_bAbortProcessing;
// The load thread has finished its run and is idle.
extern std::atomic<bool> g_bLoadDone;
// Wake the idle load thread for a new run.
extern std::atomic<bool> g_bLoadRestart;
// The load thread has not been created yet.
extern std::atomic<bool> g_bLoadThreadNotStarted;
// The display must be redrawn.
extern std::atomic<bool> g_bRedrawDisplay;

// Display state of the per-frame work.
extern std::atomic<bool> g_bShowingFullSize;
extern std::atomic<bool> g_bFullSizePending;
extern std::atomic<bool> g_bThumbnailRefreshPending;

// Pixels hidden on each side of the full-size buffers (8 for raw files, 0
// for images read through the image library).
extern std::atomic<int32_t> g_imageBorder;
extern std::atomic<float> g_zoom;
// View rotation in radians that a new image starts with.
extern std::atomic<float> g_orientationAngle;
// Crop selection read from the sidecar, in full-size image pixels.
extern std::atomic<bool> g_bCropSelection;
extern std::atomic<float> g_sidecarCropCenterX, g_sidecarCropCenterY;
extern std::atomic<float> g_sidecarCropWidth, g_sidecarCropHeight;
// Crop rectangle in window pixels while it is edited.
extern std::atomic<float> g_cropLeft, g_cropTop, g_cropRight, g_cropBottom;
extern std::atomic<int32_t> g_lastMouseX, g_lastMouseY, g_dragStartX, g_dragStartY;
extern std::atomic<bool> g_bDragActive;
extern std::atomic<int32_t> g_viewOffsetX, g_viewOffsetY;
// Image samples and displayed colour under the cursor. The colour is the
// render thread's own; the side panel reads the copy the controller hands
// over (RenderController::GetPickedColor).
extern std::atomic<uint16_t> g_pickedRed, g_pickedGreen, g_pickedBlue;
extern float g_pickedColor[4];
extern std::atomic<int32_t> g_readOutX, g_readOutY;
// Strip index of the image whose thumbnail was last read back.
extern std::atomic<int32_t> g_stripIndex;
extern std::atomic<bool> g_bCropShown;

// The "DemosaicMethod" preference: 0 "Quillan", 1 "Quillan X2", 2 "AHD",
// 3 "PPG", 4 "VNG", 5 "Hybrid".
extern std::atomic<int32_t> g_demosaicMethod;
// The white point the scaling used ("rm" of the statistics overlay).
extern std::atomic<int32_t> g_measuredWhitePoint;

// Stage timings in milliseconds for the statistics overlay.
extern std::atomic<int32_t> g_timeLoad, g_timeDecode, g_timeScale, g_timePreinterpolate, g_timeHalf, g_timeLin,
    g_timeFull, g_timeSharpen, g_timeClut, g_timeConversion;

// Milliseconds of a steady clock (the engine's stage timings).
uint32_t EngineMilliseconds();

// ---------------------------------------------------------------------------
// Histogram of the displayed preview: counts per 8-bit level of red, green
// and blue; the scale is the pixel count of the level the counts describe.
class Histogram {
 public:
  Histogram() = default;
  virtual ~Histogram() = default;
  Histogram(const Histogram&) = default;
  Histogram& operator=(const Histogram&) = default;
  virtual void SetScaleFromSize(int32_t width, int32_t height) { scale = width * height; }
  virtual void SetScale(int32_t value) { scale = value; }
  void Clear();

  int32_t red[256] = {};
  int32_t green[256] = {};
  int32_t blue[256] = {};
  int32_t scale = 1;
};

// ---------------------------------------------------------------------------
// Points at which a test holds the engine's threads, to act while a load or
// a write stands there; null: none.
struct EngineHoldPoints {
  // Once a raw file's bytes are read, before they are decoded.
  void (*rawFileRead)(RenderWindow& engine) = nullptr;
  // Before the picture's sidecar is read.
  void (*sidecarRead)(RenderWindow& engine) = nullptr;
  // Once the full-size image is published, before the noise filter runs.
  void (*fullVersionPublished)(RenderWindow& engine) = nullptr;
  // On the render thread, once a sidecar's new text is on the disk, before
  // the picture's name is checked again and the text takes the sidecar's name.
  void (*sidecarRename)(RenderWindow& engine) = nullptr;
  // Before a sidecar left behind is moved beside the picture followed to
  // its new name.
  void (*sidecarMove)(RenderWindow& engine) = nullptr;
};
extern EngineHoldPoints g_engineHoldPoints;

// Raw frames whose larger of the image and sensor sizes covers more pixels
// are refused right after identification (0: no limit). Headless runs that
// want only small pictures (the fuzz harness) set it.
extern std::atomic<uint64_t> g_maxRawFramePixels;

// Where the pipeline's messages go: the platform message box, whose handler
// the application routes to the GUI thread without blocking the caller;
// headless, the text is printed.
void ReportEngineMessage(const std::string& text, const std::string& caption);

// The image file the window opened for a load, owned by the pipeline.
struct ImageFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OpenedImageFile = std::unique_ptr<FILE, ImageFileCloser>;

// ---------------------------------------------------------------------------
class RenderWindow {
 public:
  RenderWindow();
  virtual ~RenderWindow();
  RenderWindow(const RenderWindow&) = delete;
  RenderWindow& operator=(const RenderWindow&) = delete;

  // --- loading (render thread) ---
  // Stops a running pipeline, releases the previous image and wakes the load
  // thread for this file. With `heldEdits`, adjustments made while it loads
  // wait for its settings: it loads (its file opened by its name) also when
  // another picture has been chosen before it started.
  void LoadImage(const std::filesystem::path& file, int32_t stripIndex, bool heldEdits = false);
  // The load-and-process pipeline (load thread).
  void LoadAndProcess();
  // Generation of the last LoadImage and of the last pipeline run finished.
  uint64_t RequestedGeneration() const { return m_requestGeneration.load(); }
  uint64_t FinishedGeneration() const { return m_doneGeneration.load(); }
  // True once the load thread has ended: the application is closing or the
  // engine stopped it.
  bool LoadThreadEnded() const { return m_bLoadThreadEnded.load(); }
  // Sleeps until the run of the last request has finished or the load
  // thread has ended; the load thread's notify wakes it, so that a headless
  // caller waits without polling.
  void WaitForLoad();
  // The failure message the last finished run ended in; empty when it did
  // not fail. Read it once FinishedGeneration() has reached the request.
  std::string LastFailure() const { return m_lastFailure; }
  // The warning the last finished run gave with its picture (part of the
  // raw data could not be read); empty when none.
  std::string LastWarning() const { return m_lastWarning; }
  // Set while a newer LoadImage waits for the run in progress to give up:
  // that run's failure is not told (its file may be gone by now).
  std::atomic<bool> m_bLoadSuperseded{false};
  // The load asked for last has adjustments waiting for its settings.
  std::atomic<bool> m_bLoadHasHeldEdits{false};

  // --- accessors (render thread) ---
  // Set<Name> and Get<Name> of each colour-table row of the adjustments'
  // list: the colour processor's value, brightness in EV; a set marks the
  // table for a rebuild.
#define HALVEX_ENGINE_ACCESSORS(Name, ...) \
  void Set##Name(float v);                 \
  float Get##Name() const;
  HALVEX_COLOR_ADJUSTMENTS(HALVEX_ENGINE_ACCESSORS)
#undef HALVEX_ENGINE_ACCESSORS
  void SetTemperature(float v);
  float GetTemperature() const;
  void SetGrayscale(int32_t v);
  float GetGrayscale() const;
  void SetToneCurve(ToneCurve curve);
  ToneCurve GetToneCurve() const;
  void SetHueBands(std::shared_ptr<std::vector<float>> bands);
  std::shared_ptr<std::vector<float>> GetHueBands() const;
  void SetSaturationBands(std::shared_ptr<std::vector<float>> bands);
  std::shared_ptr<std::vector<float>> GetSaturationBands() const;
  void SetLuminanceBands(std::shared_ptr<std::vector<float>> bands);
  std::shared_ptr<std::vector<float>> GetLuminanceBands() const;
  void SetColorSpace(int32_t colorSpace);
  void ResetTemperatureToAsShot(float& temperature);
  void ResetTintToAsShot(float& tint);
  // Set<Name> and Get<Name> of each engine row: its engine member; a set
  // raises what the row's change asks of the engine (EngineRowChanged).
#define HALVEX_ENGINE_ROW_ACCESSORS(Name, member, key, initial, change, engineMember, place) \
  void Set##Name(float v);                                                                   \
  float Get##Name() const { return engineMember; }
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_ENGINE_ROW_ACCESSORS, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_ENGINE_ROW_ACCESSORS
  // What an engine row's change asks of the engine: a sharpen pass, a noise
  // pass, or the display's aberration correction and a redraw.
  void EngineRowChanged(uint32_t change);
  // The display takes the aberration values and redraws.
  void ShowAberration();
  void SetDemosaicMethod(int32_t method) { m_demosaicMethod = method; }
  void SetRating(int32_t rating) { m_rating = rating; }
  int32_t GetRating() const { return m_rating; }
  void SetSidecarDirty() { m_bSidecarDirty = true; }
  void SetViewportSize(int32_t width, int32_t height);
  void GetImageSize(int32_t& width, int32_t& height) const;
  const Histogram& GetHistogram() const { return m_histogram; }

  // Folder of the image whose colour table was last built (GUI thread, under m_lock).
  std::string GetShownFolder();

  // What the colour-table build reads of the decoder (camera profile
  // matrices and hue/saturation map), copied by the pipeline before it
  // publishes the preview, so that the render thread never reads the main
  // decoder instance while the load thread rewrites it.
  const DecoderState& ClutDecoderState() const { return *m_clutDecoderState; }

  // --- members (order and meaning as the engine defines them) ---
  std::atomic<bool> m_bHistogramReady{false};
  std::atomic<bool> m_hasImage{false};
  std::filesystem::path m_imageFile;
  // The engine rows' values (m_sharpen, m_noiseLuminance, ...).
#define HALVEX_ENGINE_ROW_MEMBER(Name, member, key, initial, change, engineMember, place) \
  std::atomic<float> engineMember{initial};
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_ENGINE_ROW_MEMBER, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_ENGINE_ROW_MEMBER
  bool m_bSharpenChanged = false;
  bool m_bNoiseChanged = false;
  std::atomic<bool> m_noiseFiltered{false};
  // This load finished its full-size image. Unlike g_bFullVersionReady, which
  // a frame takes, it stays set until the next load.
  std::atomic<bool> m_fullVersionFinished{false};
  Histogram m_histogram;
  bool m_bNewImage = false;
  // The load generation whose picture's view (size, angle, crop) the frames
  // have set up (render thread): edits of the view made while it loaded
  // wait for it.
  uint64_t m_viewGeneration = 0;
  // A frame has taken this load's full-size image (render thread).
  bool m_bFullSizeArrived = false;
  // The full-size level's tiles were last invalidated for the final image as
  // it is now (render thread): the tiles a sweep has uploaded since hold its
  // pixels. A new image and every sharpen pass clear it.
  bool m_fullTilesCurrent = false;
  bool m_bClutDirty = false;
  DisplayImage* m_displayImage = nullptr;
  std::atomic<int32_t> m_width{0}, m_height{0};
  std::atomic<bool> m_isRawImage{true};
  bool m_bCropRatioFixed = false;
  double m_cropRatio = 1.0;
  uint16_t* m_finalImage = nullptr;
  std::shared_ptr<PixelBuffer> m_fullImage;
  PixelBuffer* m_denoisedImage = nullptr;
  PixelBuffer* m_halfImage = nullptr;
  std::atomic<int32_t> m_viewportWidth{0}, m_viewportHeight{0};
  std::atomic<float> m_temperature{6500.0f}, m_tint{0.0f};
  ColorProcessor* m_colorProcessor = nullptr;
  std::atomic<int32_t> m_demosaicMethod{0};
  std::atomic<bool> m_bSidecarDirty{false};
  // Set by LoadImage when a display draws the engine's images: the
  // pipeline's long filters then leave the cores to the render thread now
  // and then. A headless engine (no display used) runs them without pause.
  std::atomic<bool> m_bYieldToDisplay{false};
  std::thread m_loadThread;
  // The parsed sidecar, kept between reads and writes (the sidecar code's type).
  std::shared_ptr<void> m_xmpMeta;
  bool m_bShowClipped = false;
  std::atomic<int32_t> m_rating{0};
  std::atomic<int32_t> m_stripIndex{0};
  std::string m_shownFolder;    // guarded by m_lock
  std::string m_loadingFolder;  // guarded by m_lock
  std::mutex m_lock;

  // ===== Per-frame render, view, crop and mouse (render_window_frame.cpp,
  // ===== render_window_view.cpp): members of the display's work go here.
  // One frame (render thread): sizes the display for a new image, sets it up
  // on its first call with the surface's context, and runs RenderFrame.
  void Render(DisplaySurface* surface);
  void RenderFrame();
  // The display takes the new image's size and angle, so that a fit asked
  // before the frame is drawn already sees them.
  void TakeNewImageSize();
  // The display drops its picture (size 0) until the next image's size comes.
  void ShowNoPicture();
  // Tile conversion of the full-size image and of the half-size preview
  // (buffers of three u16 per pixel with the given row width in pixels).
  void UploadFullTiles(const uint16_t* source, int32_t rowWidth);
  void UploadPreviewTiles(const uint16_t* source, int32_t rowWidth);
  // Invalidates the shown level's tiles when they must be uploaded again (a
  // new preview, a changed final image, or any colour-table change on the
  // fixed-function path), else only asks for a redraw when `redraw` says the
  // screen changes.
  void RefreshShownTiles(bool newPreview, bool redraw);
  // Histogram of the displayed colours of a sparse sample of the preview.
  void ComputeHistogram(const uint16_t* preview, int32_t rowWidth);
  // Sharpening of the full-size image into m_finalImage, with the noise blend
  // when the noise-filtered image is there. False when it did not complete.
  bool RunSharpenPass();
  void RunNoiseSharpenPass();
  // The strip's thumbnail from m_finalImage when framebuffer objects are missing.
  void ReadBackThumbnailSoftware();
  // Samples and displayed colour (RGBA, 0 to 1) at a window position.
  bool ReadPixel(uint16_t& red, uint16_t& green, uint16_t& blue, float* color, int32_t x, int32_t y);
  // Colour temperature from the camera samples of a neutral pixel.
  void PickWhiteBalance(float red, float green, float blue);

  // View, crop and mouse (render_window_view.cpp).
  void SetZoom(float zoom);
  float GetZoom() const;
  void SetViewOffset(int32_t x, int32_t y);
  double GetRotation() const;
  void SetRotation(double rotation);
  float GetRotatedWidth() const;
  float GetRotatedHeight() const;
  void FlipCropOrientation();
  void SetCropRatio(double ratio);
  void SetCropRatioFree();
  void ClearCrop(bool shown);
  void SetShowClipped(bool show);
  void OnMouseDown(const GLMouseState& mouse);
  void OnMouseDrag(const GLMouseState& mouse);
  void OnMouseUp(const GLMouseState& mouse);
  void OnMouseWheel(const GLMouseState& mouse);

  // The 8-bit colour (R, G, B, clip mark) the colour table gives 16-bit samples.
  static void LookupDisplayColor(const ColorProcessor& processor, uint16_t r, uint16_t g, uint16_t b, uint8_t out[4]);
  // Whether engines create and drive a DisplayImage at their next load: the
  // first Render with a surface turns it on (start-up may do so earlier);
  // an engine that is never rendered (the headless driver) stays without.
  static void UseDisplay(bool use);
  static bool UsesDisplay();
  // Whether engines read and write the pictures' sidecars: the controller
  // turns it on; a bare engine reads and writes none.
  static void UseSidecars();
  static bool UsesSidecars();
  // ===== end of the per-frame members

  // ===== Export and sidecar (render_window_export.cpp,
  // ===== render_window_sidecar.cpp): members of the controller's work go here.
  using ExportView = halvex::ExportView;
  // The display's view when one exists, else m_exportView.
  ExportView CurrentExportView();
  // The view without a display (headless): set by the sidecar read and the
  // controller's quarter turns; guarded by m_exportViewLock.
  ExportView m_exportView;
  std::mutex m_exportViewLock;
  // Guards m_xmpMeta (read on the load thread, written on the render thread)
  // and the load generation whose sidecar it holds.
  std::mutex m_sidecarLock;
  uint64_t m_sidecarGeneration = ~uint64_t(0);
  // The image's sidecar (render_window_sidecar.cpp): true when a file was read.
  bool ReadSidecar();
  // Whether the last read found this program's own temperature and tint;
  // without them the camera's as-shot white balance applies.
  bool m_bSidecarTemperature = false;
  bool m_bSidecarTint = false;
  // Writes only while the picture's name holds the file that was loaded.
  // Where it does not, nothing is written, the picture is noted as unsaved
  // and the window is asked to look for it (it hands the engine the new name,
  // or says the picture is gone). The last write of a picture (`last`:
  // another picture loads, or the engine ends), which no window follows any
  // more, looks for it itself: the write goes where it is now, or the
  // picture is said to be gone.
  void WriteSidecar(bool last = false);
  // The engine ends (render thread): an edit not written yet, or held, is
  // written as the picture's last.
  void WriteLastSidecar();
  // A write found the picture's name not holding it (deleted, renamed, or
  // another file under the name, not followed yet) and wrote nothing, so
  // that no sidecar is left beside no picture or beside another one; a
  // follow to its new name writes it there.
  std::atomic<bool> m_bSidecarWriteHeld{false};
  // Another program renamed or moved the picture: the sidecar read for `from`
  // is written beside `to` from now on, at once when a write was held or the
  // sidecar did not move with the picture (render thread). A known identity
  // is the file's from now on.
  void FollowMovedSidecar(const std::filesystem::path& from, const std::filesystem::path& to,
                          const platform::FileIdentity& identity = {});
  // The name holds the picture after all (or the file another program wrote
  // over it, which is the picture from now on): a held write is made.
  void ConfirmSidecarImage(const std::filesystem::path& image, const platform::FileIdentity& identity);
  // Another program deleted the picture: the sidecar read for it is dropped,
  // and nothing is written for it again; an edit held for it stays noted as
  // unsaved, and so does one still pending (`editPending`) (render thread).
  // Every later edit of it is noted as unsaved too, unless the photographer
  // deleted it (`trashed`): nothing of it is left to save.
  void DropSidecar(const std::filesystem::path& image, bool editPending = false, bool trashed = false);
  // The photographer deleted the picture of the load numbered `load` (the
  // window's number of it) before that load read its sidecar (the Delete key
  // pressed as soon as the picture was chosen): the sidecar that load reads
  // is not taken, so nothing is written for the picture, nor said unsaved
  // (render thread).
  void ForgetLoadsSidecar(int32_t load);
  // The picture whose sidecar was dropped is there again, at `now` (its old
  // name or another): its sidecar is the one beside it (followed there as
  // after a move), whose other programs' properties are kept, and the
  // adjustments as they are now are written into it (render thread).
  void AdoptSidecar(const std::filesystem::path& was, const std::filesystem::path& now,
                    const platform::FileIdentity& identity);
  // The picture whose sidecar was dropped by another program's deletion, for
  // the load in force: its later edits are noted as unsaved. Guarded by
  // m_sidecarLock; empty while a sidecar is held, and for a new load.
  std::filesystem::path m_droppedImage;
  // The load whose sidecar is not taken (ForgetLoadsSidecar); guarded by
  // m_sidecarLock.
  std::optional<int32_t> m_forgottenLoad;
  // The window's number of the load asked for last (set before the load
  // thread wakes), and of the load the load thread runs (load thread only;
  // none for a read made without a load).
  std::atomic<int32_t> m_requestedLoad{0};
  std::optional<int32_t> m_runLoad;
  using ExportRows = halvex::ExportRows;
  // Writes the processed image (render_window_export.cpp); render thread,
  // complete image only. The message of a file not written (empty when it
  // was), which it reports unless the caller does.
  std::string ExportImage(std::filesystem::path file, ExportRows rows = ExportRows::kDirectWhereItCan,
                          bool report = true);
  // ===== end of the export members

 private:
  void LoadThreadMain();
  void ReleaseImageBuffers();
  // Pipeline paths (load_pipeline.cpp), each from the file the window
  // opened when it holds one (closed once read), else from the path.
  bool LoadEightBitImage(OpenedImageFile& file);
  bool LoadFloatImage(OpenedImageFile& file);
  bool LoadRawImage(OpenedImageFile& file);
  void FinishLoad();
  // What a picture read through the image library starts from, whatever was
  // opened before it: no border, no rotation or crop, no measured white
  // point, its own size.
  void StartLibraryImage(int32_t width, int32_t height);
  void SetUpLibraryImageColor();
  // The values a sidecar would carry, neutral: for images read without one.
  void ClearSidecarValues();
  void ScaleImageChannels(int32_t white, const BlackLevels& blacks);
  void MakeHalfSizeImage(uint16_t* out);
  void SnapshotClutSource(const DecoderState& decoder);
  void SnapshotLibraryClutSource();
  // The full-size demosaic; true when the engine's own refinement follows.
  bool Demosaic(PixelBuffer* decoderResult);
  // A load's message box, naming the file; none for a superseded load.
  void ReportLoadMessage(const std::string& message, const char* caption);
  // Shows a failure message and remembers it for LastFailure().
  void ReportFailure(const std::string& message);
  // The same for a warning that comes with a picture (LastWarning()).
  void ReportWarning(const std::string& message);
  // Leaves no buffer, size, rotation, crop or EXIF of a failed image behind.
  void ClearFailedImage();
  // Both of the above; false, for the loader to return.
  bool FailLoad(const std::string& message);

  std::string m_lastFailure;
  std::string m_lastWarning;
  uint32_t m_loadStart = 0;
  // The file this run loads, as it was opened (load thread): the sidecar
  // read for it is written only beside that file.
  std::filesystem::path m_openedImage;
  platform::FileIdentity m_openedIdentity;
  // The photograph this run loaded (load thread), by which a file is told
  // to be the picture or another photograph.
  PhotographFingerprint m_openedPhotograph;
  // The photograph of the sidecar's document (under m_sidecarLock).
  PhotographFingerprint m_documentPhotograph;
  // A sidecar of another photograph said at a picture's load (load thread):
  // a box says it once for each picture in a run, until that sidecar
  // changes or would be kept under another name.
  struct OtherPhotographSaid {
    platform::FileIdentity picture;
    SidecarFileState sidecar;
    std::filesystem::path keptAs;
  };
  std::vector<OtherPhotographSaid> m_otherPhotographsSaid;
  // Whether the read's box about the sidecar of another photograph is to
  // come for this load: not where it came for the same picture and sidecar.
  bool OtherPhotographToBeSaid(const SidecarDocument& document);

  std::unique_ptr<DecoderState> m_clutDecoderState;
  // Load generations: LoadImage waits for the run of the generation it
  // aborted, never for a stale "done" of an earlier one.
  std::atomic<uint64_t> m_requestGeneration{0};
  std::atomic<uint64_t> m_doneGeneration{0};
  // Set by the destructor: the load thread ends even when the application
  // is not closing (tests and the headless driver make and drop engines).
  std::atomic<bool> m_bStopLoadThread{false};
  std::atomic<bool> m_bLoadThreadEnded{false};
  // The load thread sleeps on m_loadWake until a request or a stop; LoadImage
  // sleeps on m_loadDone until the run it superseded has given up. Flags are
  // set under m_loadWakeLock before a notify, so that no wake-up is lost.
  std::mutex m_loadWakeLock;
  std::condition_variable m_loadWake;
  std::condition_variable m_loadDone;
  // Wakes the load thread after a request or a stop flag was set.
  void WakeLoadThread();
};

// Creates the engine; DestroyRenderWindow deletes one and accepts null.
RenderWindow* CreateRenderWindow();
void DestroyRenderWindow(RenderWindow* engine);

// The noise level that the noise filter and the noise blend scale with,
// from the camera's noise figures, the ISO speed and the image size of the
// main decoder instance.
float EstimateNoiseLevel();
float EstimateNoiseLevel(const DecoderState& decoder);

}  // namespace halvex
