// The thumbnail strip along the bottom of the main window: one thumbnail per
// raw file of the browsed folder, magnified near the pointer, a click opens
// the image; it carries the image view's toolbar. Thumbnails are made one at
// a time by a loader thread and uploaded here when the strip paints.
#pragma once

#include "rawconverterlib/opengl/gl.h"
// After GLEW.
#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controls/gl_buttons.h"
#include "controls/gl_control.h"
#include "controls/gl_slider.h"
#include "controls/wx_host_window.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/browse/thumbnail_cache.h"
#include "raw_converter/strip/strip_captions.h"

namespace halvex {

// A finished thumbnail waiting for its upload, tied to the entry it was made
// for by name (a rescan or a deletion may move the entry meanwhile).
struct PendingThumbnail {
  wxString name;
  std::vector<uint8_t> rgba;  // empty when nothing could be made
  ThumbnailJpeg jpeg;         // the same, compressed; null when nothing
  FileStamp stamp;            // the file when the loader began with it
  bool gone = false;          // the file is no longer there
  wxString folder;            // the strip's folder it was read from
};

// Strip height / 123; the loader reads it to find the visible entries.
extern std::atomic<float> g_stripScale;
extern uint32_t g_placeholderTexture;
extern std::atomic<bool> g_bThumbnailUploadPending;
extern std::atomic<int> g_loadingEntryIndex;
extern std::mutex g_thumbnailPixelsLock;
extern std::unique_ptr<PendingThumbnail> g_pendingThumbnail;
extern GLSlider* g_pStripScrollBar;
extern GLPlainSlider* g_pZoomSlider;
extern GLToggleButton* g_pFitButton;
extern std::vector<GLControl*> g_imageControls;
extern std::atomic<int> g_jpegDecodeTime;
extern std::atomic<int> g_thumbnailScaleTime;

class ThumbnailCanvas : public wxGLCanvas {
 public:
  ThumbnailCanvas(wxWindow* parent, const wxGLAttributes& attributes, const wxString& name);
  ~ThumbnailCanvas() override;

  // Lists the folder into the browsed folder's list (g_browseList),
  // restarts the loader thread and watches the folder.
  void SetThumbnailFolder(const wxString& folder);
  // The watcher's rescan: new files join, deleted ones leave, changed ones
  // get their thumbnails made again.
  void FollowFolderChanges();
  // The browsed folder was renamed, moved or deleted by another program.
  // Moved (moved_to given): the strip and the tree show it where its watcher
  // found it resting, if it is still there, the picture shown staying shown
  // and followed there; said in one box at a time, which later moves update.
  // Deleted: said, and the nearest folder still there is shown instead.
  // Nothing when the strip and the tree show it already (a rename in the
  // tree, a move back).
  void FollowFolderGone(const wxString& folder, const wxString& moved_to);
  // Selects the entry of that name (the selection stays when none has it)
  // and scrolls it into view.
  void SelectThumbnailByPath(const wxString& name);
  void ScrollToSelection();
  // Drops the entry of a file that left the folder (a deletion) with its
  // thumbnail; the entry that took its place is selected.
  void RemoveEntryNamed(const wxString& name);
  // Lists the folder the tree selects when it changed and opens its first image.
  void FollowFolderTree();
  void UpdateScrollBar();
  void DrawStrip(int w, int h);
  // Stops and joins the loader thread (closing, folder switch).
  void StopLoader();

  // The loader thread's body.
  void LoaderThreadMain();

  static void OnScrollBarChanged(void* context, GLControl* control);
  // Every mouse event of the strip; the main window's wheel routing hands it
  // the wheel turns that belong to the strip's scroll bar.
  void OnMouse(wxMouseEvent& event);

  float m_mouseX = 0;
  float m_mouseY = -1000;
  // Written on the GUI thread, read by the loader to serve visible entries first.
  std::atomic<float> m_scrollOffset{0};
  float m_itemSize = 100;
  // What the last paint showed: where the thumbnails stood and whose they
  // were. A click opens the thumbnail shown under the pointer, also when a
  // key or the folder changed the selection or the list since.
  float m_drawnScrollOffset = 0;
  float m_drawnDistance = 0;
  int m_drawnFirst = 0;
  std::vector<wxString> m_drawnNames;
  bool m_bSkipPreviewRefresh = false;
  WxHostWindow m_host{this};
  GLPanel m_toolbar;
  CaptionTextures m_captions;

 private:
  void OnSize(wxSizeEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnCaptureChanged(wxMouseCaptureChangedEvent&) {}
  void OnEraseBackground(wxEraseEvent&) {}
  void OnGuiUpdate(wxThreadEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void BuildToolbar();
  void MakePlaceholder();
  void UploadPendingThumbnail();
  // Keeps textures for the entries near the view only: deletes the others',
  // and makes those near it lacks from their held thumbnails, a few per
  // paint so that scrolling stays smooth.
  void UpdateTextures(int first, int end);
  // Whether the strip's context can be made current: the toolkit refuses a
  // hidden canvas (the image-only full screen hides the strip), and one never
  // shown has no window yet.
  bool CanBeCurrent() const;
  // Makes the strip's context current and releases what was let go while it
  // could not be; false before its first paint and while the strip is hidden.
  bool MakeCurrent();
  void ReleaseLetGo();
  // Deletes the textures, at once or, while the strip is hidden, once it can
  // be made current again.
  void DeleteTextures(const std::vector<uint32_t>& textures);
  void RefreshProcessedPreview();
  void FollowFolderMoved();
  // The browsed folder is at this path now: the strip goes on with its
  // entries there, and the picture shown is followed along (said by the caller).
  void MoveStripTo(const wxString& folder);

  std::unique_ptr<wxGLContext> m_glContext;
  // Let go while the strip was hidden: deleted once it can be made current.
  std::vector<uint32_t> m_texturesLetGo;
  bool m_bCaptionsLetGo = false;
  // GLEW, the toolbar and the placeholder are set up at the first paint.
  bool m_bGLReady = false;
  // The OpenGL found cannot draw the program: it ends after its message.
  bool m_bGLTooOld = false;
  std::thread m_loaderThread;
  ThumbnailCacheWriter m_cacheWriter;
  wxString m_lastTreeFolder;
  // The folders whose changes were said to be beyond following.
  std::set<std::string> m_toldUnwatched;

  wxDECLARE_EVENT_TABLE();
};

// The toolbar's commands.
void SaveToOutputFolder(void* context, GLControl* control);
void SaveImageAs(void* context, GLControl* control);
bool ConfirmOverwrite(const wxString& target);
void SaveOptionsCommand(void* context, GLControl* control);
void RotateLeftCommand(void* context, GLControl* control);
void RotateRightCommand(void* context, GLControl* control);
void FitToggleCommand(void* context, GLControl* control);
void ZoomFullCommand(void* context, GLControl* control);
void ZoomHalfCommand(void* context, GLControl* control);
void HandToolCommand(void* context, GLControl* control);
void OnZoomSlider(void* context, GLControl* control);

inline constexpr const char* kOpenGLTooOldMessage =
    "Quillan Halvex requires OpenGL 1.2 support. Updating your graphics drivers may solve the problem.";
inline constexpr const char* kOutdatedAtiDriverMessage =
    "Your graphics drivers seem to be outdated. Quillan Halvex is known to have problems with some earlier "
    "versions of ATI Catalyst. Please download and install the latest drivers!";

struct StripOpenGLCheck {
  // Below 1.2 (or no version at all): the program cannot run.
  bool too_old = false;
  // An ATI driver older than build 8494: framebuffers are left unused.
  bool outdated_ati_driver = false;
};
// Checks the strip's OpenGL by its GL_VENDOR and GL_VERSION strings.
StripOpenGLCheck CheckStripOpenGL(const char* vendor, const char* version);

// The status line's exposure text of the open image: focal length, f-number,
// exposure time and ISO speed, leaving out each value the file does not give;
// empty when it gives none.
std::string ExposureStatusLine(float focal_length, float f_number, float exposure_time, float iso_speed);

}  // namespace halvex
