// Process-wide state that the engine and the controls share with the
// application: the GUI scale, the modes and drag flags the engine reads, the
// engine handshakes, and the GUI update event with which any thread asks the
// side panel or the thumbnail strip to refresh. The application's own windows,
// paths and layout are in raw_converter/app_state.h.
//
// Everything is written on the main thread unless its comment says otherwise.
// Flags that another thread reads or writes are std::atomic: writers store
// with release order, readers load with acquire order.
#pragma once

#include <wx/event.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

class wxEvtHandler;

namespace halvex {

// Destinations of the GUI update event (the side panel's and the strip's).
extern wxEvtHandler* g_pGuiCanvasHandler;
extern wxEvtHandler* g_pThumbnailCanvasHandler;

// The interface scale (1.0) the controls and the image view draw at.
extern float g_uiScale;

// Interaction state.
// A ToolMode; read by the engine.
extern std::atomic<int> g_iToolMode;
// A crop edge or the whole rectangle was grabbed; the engine clears them.
extern std::atomic<bool> g_bDragCropLeft;
extern std::atomic<bool> g_bDragCropRight;
extern std::atomic<bool> g_bDragCropTop;
extern std::atomic<bool> g_bDragCropBottom;
extern std::atomic<bool> g_bDragCropMove;
extern std::atomic<bool> g_bFitMode;         // true
extern std::atomic<int> g_bShowDiagnostics;  // 0 or 1
extern std::atomic<bool> g_bHoldPreview;

// Engine handshakes. Set once when the program closes; every worker loop ends.
extern std::atomic<bool> g_bApplicationClosing;
// The image file the main window opened for the load it asked for, and the
// path it opened; the load pipeline of that path takes the file and closes
// it. Both only under g_imageFileLock, which nothing takes twice on one
// thread. The path stays when the file is taken (a reload of the same image
// reads it by its path again).
extern FILE* g_pOpeningImageFile;
extern std::filesystem::path g_openingImagePath;
extern std::mutex g_imageFileLock;

// The window hands over the file it opened for `path`. The file of the
// choice before, if its load has not taken it, is kept for that load alone
// (see below); one of an earlier choice is closed. An empty path closes both.
void HandOverOpeningImageFile(FILE* file, const std::filesystem::path& path);

// What the load of an image finds of the window's file.
enum class OpeningImageFile {
  kTaken,       // the window's file of this image: the caller reads and closes it
  kByPath,      // none handed over for it (headless, or taken by an earlier run): open the path
  kSuperseded,  // the window has chosen another image since: end the load quietly
};
// With `superseded` (a load that must run though the window has chosen
// another image since: its picture was adjusted while it waited), the file
// of the choice before the last is taken for it when that was this image.
OpeningImageFile TakeOpeningImageFile(const std::filesystem::path& path, FILE** file, bool superseded = false);

// The GUI update event: a thread event of this type, identifier 0, with the
// payload in its int. Bind handlers with wxThreadEvent&.
wxDECLARE_EVENT(g_guiUpdateEventType, wxThreadEvent);

// The payloads. The side panel flips the crop ratio's orientation for
// kCropFlipped and reloads its controls for every other value; the strip
// has the shown picture looked for on kLookForShownPicture (sent to it
// alone) and repaints for every other value.
enum class GuiUpdate {
  kRefresh = 0,       // new histogram, tool mode, thumbnails
  kDragEnded = 1,     // a drag in the image view ended
  kCropFlipped = 2,   // crop width and height were swapped
  kPixelReadout = 5,  // a pixel read-out is ready
  // The shown picture's name no longer holds the file the engine loaded: a
  // sidecar write is held until the window has looked for it.
  kLookForShownPicture = 6,
};

// Queues a GUI update event with the given payload to the handler; returns at
// once from any thread. The handler runs it on the main thread, in posting
// order. Does nothing when the handler is null (a canvas not made yet).
void PostGuiUpdate(wxEvtHandler* handler, GuiUpdate payload);
// The payload of a received GUI update event.
inline GuiUpdate GuiUpdateOf(const wxThreadEvent& event) { return static_cast<GuiUpdate>(event.GetInt()); }

}  // namespace halvex
