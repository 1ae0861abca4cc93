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

void HandOverOpeningImageFile(FILE* file, const std::filesystem::path& path) {
  FILE* untaken = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_imageFileLock);
    untaken = g_pOpeningImageFile;
    g_pOpeningImageFile = file;
    g_openingImagePath = path;
  }
  if (untaken != nullptr) std::fclose(untaken);
}

OpeningImageFile TakeOpeningImageFile(const std::filesystem::path& path, FILE** file) {
  *file = nullptr;
  std::lock_guard<std::mutex> guard(g_imageFileLock);
  if (g_openingImagePath.empty()) return OpeningImageFile::kByPath;
  if (g_openingImagePath != path) return OpeningImageFile::kSuperseded;
  if (g_pOpeningImageFile == nullptr) return OpeningImageFile::kByPath;
  *file = g_pOpeningImageFile;
  g_pOpeningImageFile = nullptr;
  return OpeningImageFile::kTaken;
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
