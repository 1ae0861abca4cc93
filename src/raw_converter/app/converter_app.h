// The application object and start-up of the main window.
#pragma once

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

#include "rawconverterlib/settings/preferences.h"

namespace halvex {

class ConverterApp : public wxApp {
 public:
  // The window toolkit's start, after which the display's loss is the
  // program's again.
  bool Initialize(int& argc, wxChar** argv) override;
  bool OnInit() override;
  int OnExit() override;

  // Closing writes every preference back once, with the frame's placement;
  // the warning to show when they could not be written (the file kept as it
  // was), else empty.
  std::string SavePreferences(wxFrame* frame);

 private:
  void OnTick(wxTimerEvent& event);
  void OnTerminateTick(wxTimerEvent& event);
  static constexpr int kStripTimerId = 1;
  static constexpr int kTerminateTimerId = 2;
  std::unique_ptr<PreferencesStore> m_pPreferences;
  wxTimer m_terminateTimer;
  PreferenceValues m_preferences;
};

ConverterApp* GetConverterApp();

// Shows a message in a box of the main window and returns once it is closed
// (GUI thread; nothing while the program closes): the text wrapped and cut
// to fit the screen, a name in it shown as UTF-8. One that comes while a
// mouse button is held, or while another box asks, is kept and shown once
// the button is released or the box answered.
void ShowMessageBox(const std::string& text, const std::string& caption);
// Shows the box at once, whatever else is up: where its turn has come.
void ShowMessageBoxNow(const std::string& text, const std::string& caption);

// The process entry after the platform set-up of main(): records the image
// the command line names (as an absolute path, before anything changes the
// current folder) and runs the toolkit.
int RunConverterApp(int argc, char** argv, const std::string& image);

}  // namespace halvex
