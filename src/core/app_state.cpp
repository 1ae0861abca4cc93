#include "core/app_state.h"

#include "core/tool_mode.h"

namespace halvex {

wxEvtHandler* g_pGuiCanvasHandler = nullptr;
wxEvtHandler* g_pThumbnailCanvasHandler = nullptr;

float g_uiScale = 1.0f;

std::atomic<int> g_iToolMode{kToolHand};
std::atomic<bool> g_bDragCropLeft{false};
std::atomic<bool> g_bDragCropRight{false};
std::atomic<bool> g_bDragCropTop{false};
std::atomic<bool> g_bDragCropBottom{false};
std::atomic<bool> g_bDragCropMove{false};
std::atomic<bool> g_bFitMode{true};
std::atomic<int> g_bShowDiagnostics{0};
std::atomic<bool> g_bHoldPreview{false};

std::atomic<bool> g_bApplicationClosing{false};
FILE* g_pOpeningImageFile = nullptr;
std::filesystem::path g_openingImagePath;
std::mutex g_imageFileLock;

namespace {
// The file of the choice before the last, untaken: a picture adjusted while
// it waited to load still reads the photograph that was chosen.
FILE* g_pSupersededImageFile = nullptr;
std::filesystem::path g_supersededImagePath;
}  // namespace

void HandOverOpeningImageFile(FILE* file, const std::filesystem::path& path) {
  FILE* closed[2] = {};
  {
    std::lock_guard<std::mutex> guard(g_imageFileLock);
    closed[0] = g_pSupersededImageFile;
    g_pSupersededImageFile = nullptr;
    if (path.empty()) {
      closed[1] = g_pOpeningImageFile;
    } else {
      g_pSupersededImageFile = g_pOpeningImageFile;
      g_supersededImagePath = g_openingImagePath;
    }
    g_pOpeningImageFile = file;
    g_openingImagePath = path;
  }
  for (FILE* untaken : closed)
    if (untaken != nullptr) std::fclose(untaken);
}

OpeningImageFile TakeOpeningImageFile(const std::filesystem::path& path, FILE** file, bool superseded) {
  *file = nullptr;
  FILE* closed = nullptr;
  OpeningImageFile result = OpeningImageFile::kByPath;
  {
    std::lock_guard<std::mutex> guard(g_imageFileLock);
    if (g_openingImagePath.empty()) return OpeningImageFile::kByPath;
    if (g_openingImagePath != path) {
      result = OpeningImageFile::kSuperseded;
      if (g_pSupersededImageFile != nullptr && g_supersededImagePath == path) {
        // That picture's load takes its file, or gives it up.
        if (superseded) {
          *file = g_pSupersededImageFile;
          result = OpeningImageFile::kTaken;
        } else {
          closed = g_pSupersededImageFile;
        }
        g_pSupersededImageFile = nullptr;
      }
    } else if (g_pOpeningImageFile != nullptr) {
      *file = g_pOpeningImageFile;
      g_pOpeningImageFile = nullptr;
      result = OpeningImageFile::kTaken;
      // The last choice loads: the one before it is over.
      closed = g_pSupersededImageFile;
      g_pSupersededImageFile = nullptr;
    }
  }
  if (closed != nullptr) std::fclose(closed);
  return result;
}

wxDEFINE_EVENT(g_guiUpdateEventType, wxThreadEvent);

void PostGuiUpdate(wxEvtHandler* handler, GuiUpdate payload) {
  if (handler == nullptr) return;
  // wxQueueEvent takes ownership and never runs the handler here, so a worker
  // thread never waits on the main thread.
  auto* event = new wxThreadEvent(g_guiUpdateEventType, 0);
  event->SetInt(static_cast<int>(payload));
  wxQueueEvent(handler, event);
}

}  // namespace halvex
