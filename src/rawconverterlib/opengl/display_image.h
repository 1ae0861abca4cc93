// The display of the processed image in the image view: the image as a grid
// of 1024 x 1024 tile textures at full and half size, the 128^3 colour table
// as a 3-D texture, and fragment shaders that look every texel up in that
// table, so that an adjustment only re-uploads the table. Everything here runs
// on the render thread, which owns the view's GL context, except the flags
// named as shared below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rawconverterlib/opengl/critical_section_lock.h"
#include "rawconverterlib/opengl/gl.h"

namespace halvex {

// ---------------------------------------------------------------- shared state

// Shader path in use: 16-bit tiles mapped through the table on the card. Render
// thread only.
extern bool g_bUseShaders;
// Framebuffer objects are unavailable (set once by the start-up GL check).
extern std::atomic<bool> g_bNoFramebuffer;
// The display's one-time set-up is done.
extern std::atomic<bool> g_bDisplayInitialised;
// The display must be drawn again at the next frame (an engine flag).
extern std::atomic<bool> g_bRedrawDisplay;
// Draw the loading bitmap: a load is running and has no preview yet (an
// engine flag).
extern std::atomic<bool> g_bShowLoadingImage;
// Resize handshake with the GUI thread: it raises the request, waits for
// paused, resizes, raises the resume delay and clears the request. Paused
// starts raised, so a resize before the first frame does not wait.
extern std::atomic<bool> g_bDisplayPauseRequest;
extern std::atomic<bool> g_bDisplayPaused;
extern std::atomic<bool> g_bDisplayResumeDelay;

// The 256 x 256 copy of the image for the thumbnail strip: one 32-bit word per
// pixel with red in the most significant byte, bottom row first. Written by
// the render thread and read by the GUI thread, both under the lock.
inline constexpr int kPreviewReadBackSize = 256;
extern uint32_t g_previewReadBack[kPreviewReadBackSize * kPreviewReadBackSize];
extern std::atomic<bool> g_bPreviewReadBackReady;
extern CriticalSection g_previewReadBackLock;

// ---------------------------------------------------------------- errors

// GL faults go to the GUI thread through this handler; the render thread never
// shows a window. `fatal` marks faults the program cannot go on from (a context
// that cannot be made current): the handler ends the program with an error
// status. Shaders that do not compile are no such fault: the display draws
// without them.
// Without a handler the text goes to the standard error stream and a fatal
// fault ends the process with status 1.
using DisplayErrorHandler = std::function<void(const std::string& message, bool fatal)>;
// Installs a handler (null restores the default) and returns the previous one.
DisplayErrorHandler SetDisplayErrorHandler(DisplayErrorHandler handler);
void ReportDisplayError(const std::string& message, bool fatal);

// ---------------------------------------------------------------- surface

// The window the display draws into, as the image view hands it over: makes
// the display's context current on the render thread (once, at set-up) and
// shows a drawn frame.
class DisplaySurface {
 public:
  virtual ~DisplaySurface() = default;
  // Makes the display's context current on the calling thread; false when it
  // cannot be made.
  virtual bool MakeCurrent() = 0;
  virtual void SwapBuffers() = 0;
  // The framebuffer that stands for the window (0, the window's own).
  virtual GLuint WindowFramebuffer() const { return 0; }
};

// ---------------------------------------------------------------- tiles

inline constexpr int kTileSize = 1024;

struct TileTexture {
  GLuint texture = 0;
  bool uploaded = false;
  // The part of the texture the last upload filled.
  int width = 0;
  int height = 0;
};

struct TileLevel {
  std::vector<TileTexture> tiles;  // only ever grows; the first tileCount are in use
  int tileCount = 0;
  int width = 0;
  int height = 0;
  int TilesAcross() const { return (width + kTileSize - 1) / kTileSize; }
  int TilesDown() const { return (height + kTileSize - 1) / kTileSize; }
};

class DisplayImage;

// One tile upload: the engine writes the tile's pixels where Map points
// (row stride 1024 pixels; four u16 R, G, B, A per pixel on the shader path,
// four bytes otherwise) and calls the upload that fits the path.
class PboTile {
 public:
  uint8_t* Map() const { return m_pixels; }
  int GetX() const { return m_x; }
  int GetY() const { return m_y; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetStride() const { return kTileSize; }
  int GetMaxWidth() const { return kTileSize; }
  int GetMaxHeight() const { return kTileSize; }
  // 8-bit colours, `height` rows.
  void Upload();
  // 16-bit samples; also the row below a bottom-edge tile, which the mapping
  // shader reads as the lower neighbour.
  void Upload16();

  uint8_t* m_pixels = nullptr;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  GLuint m_texture = 0;
  DisplayImage* m_owner = nullptr;
};

// ---------------------------------------------------------------- statistics

// The engine's diagnostics, as the statistics overlay prints them. The frame
// step fills them before drawing.
struct DisplayStatistics {
  int blackLevel = 0;
  int channelBlack[4] = {0, 0, 0, 0};
  int isoPosition = 0;
  int scanCounter = 0;
  int frame = 0;
  double baselineExposure = 0.0;
  int gainControl = 0;
  int poolCounters[2] = {0, 0};
  int rm = 0;
  float ca[2] = {0.0f, 0.0f};
  int timeNoiseFilter = 0;
  int timeSharpen = 0;
  int timeSave = 0;
  int readOutSamples[3] = {0, 0, 0};
  float readOutColor[3] = {0.0f, 0.0f, 0.0f};
  int readOutX = 0, readOutY = 0;
  int timeLoad = 0, timeDecode = 0, timeScale = 0, timePreinterpolate = 0;
  int timeQuickDemosaic = 0, timeLinearise = 0, timeFull = 0, timeHalf = 0;
  int timeClut = 0, timeConversion = 0;
  int jpegDecodeTime = 0;
  int flip = 0;
  int exifToolCounter = 0;
};

// ---------------------------------------------------------------- display

class DisplayImage {
 public:
  DisplayImage();
  ~DisplayImage();
  DisplayImage(const DisplayImage&) = delete;
  DisplayImage& operator=(const DisplayImage&) = delete;

  // Called at the start of every frame: one-time set-up on the first call
  // (context, loading bitmap, read-back target, shaders, colour table), and
  // tile textures for new level sizes whenever a re-layout is pending.
  void Init(DisplaySurface* surface);
  // Replaces the colour-table texture from g_pColorTableBytes.
  void UploadColorTable();

  // Tiles.
  void SetImageSize(int width, int height);
  void RestartTileUpload() { m_tileCursor = 0; }
  void InvalidateTiles();
  // The next tile of the current level to fill, or null when the sweep is over.
  std::unique_ptr<PboTile> NextTileUpload();
  void FreeStagingBuffer();

  // View.
  void SetViewportSize(int width, int height);
  void SetZoom(float zoom);
  float GetZoom() const { return m_zoom; }
  void Pan(int dx, int dy);
  void ScreenToImage(int x, int y, float* imageX, float* imageY) const;
  void ScreenToImage(float x, float y, float* imageX, float* imageY) const;
  void SetCropFromScreen(int x1, int y1, int x2, int y2);
  void SetCropFromScreenF(float x1, float y1, float x2, float y2);
  void GetCropScreenRect(float* left, float* top, float* right, float* bottom) const;
  void RotateByDrag(float x1, float y1, float x2, float y2);

  // Drawing and read-back. The level drawn is the current one, or the
  // half-size level whenever the zoom is below 0.5.
  int DrawnLevel() const { return m_zoom < 0.5f ? 1 : m_level; }
  void Draw();
  void ReadBackPreview();
  void RenderTiles(bool readBack);
  void CreateReadBackFramebuffer();

  // The GL objects, for tests and the frame step.
  GLuint ColorTableTexture() const { return m_colorTableTexture; }
  GLuint ReadBackTexture() const { return m_readBackTexture; }
  int SwapCount() const { return m_swapCount; }
  // Tile uploads handed out at a level so far.
  int TileUploadCount(int level) const { return m_tileUploads[level]; }

  // Fields the engine reads and writes directly (raising g_bRedrawDisplay).
  TileLevel m_levels[2];
  int m_level = 0;
  float m_panX = 0.0f, m_panY = 0.0f;
  double m_rotation = 0.0;
  float m_zoom = 1.0f;
  // Set from the load thread (a sidecar's values) as well as the render thread.
  std::atomic<float> m_caRed{0.0f}, m_caBlue{0.0f};
  int m_tileCursor = 0;
  int m_viewportWidth = 1280, m_viewportHeight = 720;
  bool m_relayout = false;
  bool m_initialised = false;
  bool m_showClipped = false;
  bool m_navigator = false;
  bool m_cropMode = false;
  float m_cropCentreX = 0.0f, m_cropCentreY = 0.0f, m_cropWidth = 0.0f, m_cropHeight = 0.0f;
  int m_downscaleFactor = 2;
  // The statistics overlay: drawn when set, with the values below.
  bool m_showDiagnostics = false;
  DisplayStatistics m_statistics;

 private:
  void CompilePrograms();
  void DrawTilePass(const TileTexture& tile, int column, int row, int drawLevel, float rotation, float zoom,
                    float caScale, const float mask[3]);
  void DrawCropOverlay();
  void DrawLoadingImage();
  void DrawNavigator();
  void DrawStatistics();
  void SetOrthographicView();
  bool CheckFramebufferStatus();

  DisplaySurface* m_surface = nullptr;
  std::unique_ptr<uint8_t[]> m_staging;
  std::unique_ptr<uint8_t[]> m_colorTableBytes;  // what g_pColorTableBytes points at
  GLuint m_loadingTexture = 0;
  GLuint m_readBackFramebuffer = 0, m_readBackTexture = 0;
  GLuint m_colorTableTexture = 0;
  // [0] plain mapping, [1] clipped colours painted red.
  GLuint m_programs[2] = {0, 0};
  struct ProgramParameters {
    GLint texture0 = -1, texture1 = -1, color = -1, textureSize = -1, textureSizeRec = -1;
  } m_parameters[2];
  int m_boundProgram = -1;
  int m_swapCount = 0;
  int m_tileUploads[2] = {0, 0};
};

}  // namespace halvex
