// The application object and start-up of the main window.
#pragma once

#include <memory>

#include <wx/app.h>
#include <wx/timer.h>

#include "rawconverterlib/preferences.h"

namespace halvex {

class ConverterApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

  // Closing writes every preference back once, with the frame's placement.
  void SavePreferences(wxFrame* frame);

 private:
  void OnTick(wxTimerEvent& event);
  std::unique_ptr<PreferencesStore> m_pPreferences;
  PreferenceValues m_preferences;
};

ConverterApp* GetConverterApp();

// The process entry after the platform set-up of main(): records the image
// named on the command line (as an absolute path, before anything changes the
// current folder) and runs the toolkit.
int RunConverterApp(int argc, char** argv);

}  // namespace halvex
