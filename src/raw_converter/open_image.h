// Opening an image in the view, fitting it to the window, and the image
// view's mouse and size traffic towards the engine's controller.
#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace halvex {

// Titles the window, queues the load and resets the tools; the first image
// replaces the start page by the image view. A file that cannot be read is
// reported and nothing else changes.
void OpenImage(const wxString& path, int strip_index);
void FitImageToWindow();
// The controller's callback when the rotated image size changed.
void OnFitToWindowRequest(void* context);

// The image view's client size changed.
void CanvasSizeChanged(const wxSize& size);
void MouseOverImageView(wxWindow* view, wxMouseEvent& event);
void WheelOverImageView(wxMouseEvent& event);

void CopySettingsCommand();
void PasteSettingsCommand();

}  // namespace halvex
