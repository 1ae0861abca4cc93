// Opening an image in the view, fitting it to the window, and the image
// view's mouse and size traffic towards the engine's controller.
#pragma once

#include <cstdint>

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace halvex {

// Titles the window, queues the load and resets the tools; the first image
// replaces the start page by the image view. A file that cannot be read is
// reported and nothing else changes.
void OpenImage(const wxString& path);
// The number OpenImage gave its last load (0 before the first). The engine
// carries it with the load and publishes it with each thumbnail read-back
// (g_stripIndex), so that the strip knows which image a read-back shows.
int32_t LastLoadNumber();
// Gives the keyboard to the image view once it has replaced the start page,
// so that the keys of the main window work at once.
void FocusImageView();
void FitImageToWindow();
// The strip toolbar's Fit toggle: the view follows the window's size while it
// is on; a zoom preset, the zoom slider and the wheel turn it off.
extern bool g_bFitToggle;
// The controller's callback when the rotated image size changed.
void OnFitToWindowRequest(void* context);

// The image view's client size changed.
void CanvasSizeChanged(const wxSize& size);
void MouseOverImageView(wxWindow* view, wxMouseEvent& event);
void WheelOverImageView(wxMouseEvent& event);

// The image view's cursor over a shown crop rectangle.
enum class CropCursor { kTool, kResizeNwSe, kResizeNeSw, kResizeWe, kResizeNs, kMove };

struct CropDragFlags {
  bool left = false, right = false, top = false, bottom = false, move = false;
};

// Hit test of the crop rectangle (window pixels, y downwards) at (x, y):
// a left press grabs the edges within 2.9 px (the whole rectangle inside it
// in the crop tool) by setting their flags in *drag; a grabbed edge keeps
// its cursor outside its band.
CropCursor CropHitTest(float x, float y, float left, float top, float right, float bottom, int tool_mode,
                       bool left_press, CropDragFlags* drag);

void CopySettingsCommand();
void PasteSettingsCommand();

}  // namespace halvex
