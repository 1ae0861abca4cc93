// The single top-level window, its three splitters, keys, file drop,
// full-screen modes, picture deletion and closing.
#pragma once

#include <string>

#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/splitter.h>

namespace halvex {

// A splitter whose sash only the program moves.
class FixedSplitter : public wxSplitterWindow {
 public:
  explicit FixedSplitter(wxWindow* parent);

 private:
  void OnMouse(wxMouseEvent& event);
  wxDECLARE_EVENT_TABLE();
};

class MainFrame : public wxFrame {
 public:
  MainFrame(const wxPoint& position, const wxSize& size);

  void OnKey(wxKeyEvent& event);
  bool OnDropFiles(const wxArrayString& paths);

  // What every close does that needs no window: the thumbnail cache pruned,
  // the preferences written, the strip's timer stopped, the closing flag
  // raised, the thumbnail loader joined and the render thread stopped (its
  // last frame writes the picture's pending edits). The warning of
  // preferences that could not be written, empty when they were.
  std::string StoreAndStopThreads();

 private:
  void OnSize(wxSizeEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnActivate(wxActivateEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnShow(wxShowEvent& event);
  void OnAbout(wxCommandEvent& event);
  wxDECLARE_EVENT_TABLE();
};

// The X server is gone (GUI thread, inside the X call that met the loss):
// closing's stores are made without a window, and the program ends with
// status 1. Once the close had stored them, it only ends.
[[noreturn]] void EndWithoutDisplay();

// Where a wheel turn over the image view or the side panel goes: to the
// strip while one of its sliders or a slider of the panel holds the wheel
// (the zoom slider apart), else the panel's list under the pointer scrolls,
// else the picture zooms.
void RouteWheel(wxMouseEvent& event);

// The panes' places follow from the window's client size alone: the strip
// at the bottom, the side column at the right, the folder tree under the
// tab row. Every size the window takes is laid out afresh, also the passing
// sizes a new window goes through before the window manager's own, so the
// last size decides and nothing of an earlier one stays. Nothing while the
// image-only view has the panes out of sight.
void LayOutPanes();

void ToggleFullScreen();
void TogglePlainFullScreen();
void FullScreenCommand();
void DeleteCurrentPicture();
// Opens the entry next to the selected one (step -1 or +1) when there is one.
void StepToNeighbour(int step);
// The O key: the folder in the desktop's file manager; a message says when
// no file manager took it.
void OpenFolderInFileManager(const wxString& folder);

}  // namespace halvex
