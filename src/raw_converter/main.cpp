// Halvex: process entry. --help and --version answer before anything opens
// the display; then the GL driver's shader cache is kept off a disk that
// cannot take it, X11 is made thread-safe, the display's loss is taken
// before any toolkit opens the display, GLUT is set up once for the bitmap
// text the display draws, and the window toolkit takes over.
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "raw_converter/app/command_line.h"
#include "raw_converter/app/converter_app.h"
#include "raw_converter/app/display_loss.h"
#include "raw_converter/app/gl_shader_cache.h"
#include "raw_converter/app/gl_toolkit_start.h"
#include "raw_converter/app/start_stages.h"
#include "raw_converter/app/toolkits_on_x.h"

int main(int argc, char** argv) {
  // A close asked for by a signal is the program's from its first moment.
  halvex::HandleTerminateSignals();
  const halvex::CommandLine command_line = halvex::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const int status = halvex::AnswerCommandLine(command_line); status >= 0) return status;
  // On a Wayland desktop too, before a toolkit reads its variables.
  if (!halvex::PutTheToolkitsOnX()) return 1;
  // The GL driver reads its cache's settings once it is loaded, by the GL
  // toolkit's start.
  halvex::KeepTheShaderCacheOffADiskThatCannotTakeIt();
  halvex::ReachStartStage("start");
  XInitThreads();
  if (!halvex::HandleDisplayLossFromTheStart()) return 1;
  halvex::StartTheGlToolkit();
  halvex::ReachStartStage("gl-toolkit-started");
  return halvex::RunConverterApp(argc, argv, command_line.image);
}
