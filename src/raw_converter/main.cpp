// Halvex: process entry. --help and --version answer before anything opens
// the display; then the GL driver's shader cache is kept off a disk that
// cannot take it, X11 is made thread-safe, the display's loss is taken
// before any toolkit opens the display, GLUT is set up once for the bitmap
// text the display draws, and the window toolkit takes over.
#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/test_hold.h"
#include "raw_converter/app/command_line.h"
#include "raw_converter/app/converter_app.h"
#include "raw_converter/app/display_loss.h"
#include "raw_converter/app/gl_shader_cache.h"
#include "raw_converter/app/toolkits_on_x.h"

namespace {

// The GL toolkit's start fails when it cannot open the display the start
// has just opened, or cannot ask it: the server has gone meanwhile.
void OnGlToolkitError(const char* format, va_list arguments) {
  halvex::EndIfTheServerHasGone();
  std::fprintf(stderr, "freeglut (halvex): ");
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const halvex::CommandLine command_line = halvex::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const int status = halvex::AnswerCommandLine(command_line); status >= 0) return status;
  // On a Wayland desktop too, before a toolkit reads its variables.
  if (!halvex::PutTheToolkitsOnX()) return 1;
  // The GL driver reads its cache's settings once it is loaded, by the GL
  // toolkit's start.
  halvex::KeepTheShaderCacheOffADiskThatCannotTakeIt();
  halvex::HoldForTest("start");
  XInitThreads();
  if (!halvex::HandleDisplayLossFromTheStart()) return 1;
  static int glut_argc = 1;
  static char glut_name[] = "halvex";
  static char* glut_argv[] = {glut_name, nullptr};
  glutInitErrorFunc(&OnGlToolkitError);
  glutInit(&glut_argc, glut_argv);
  glutInitErrorFunc(nullptr);
  halvex::HoldForTest("gl-toolkit-started");
  return halvex::RunConverterApp(argc, argv, command_line.image);
}
