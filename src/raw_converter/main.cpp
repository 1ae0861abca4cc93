// Halvex: process entry. X11 is made thread-safe before anything opens the
// display, GLUT is set up once for the bitmap text the display draws, and the
// window toolkit takes over from there.
#include <X11/Xlib.h>
#include <GL/freeglut.h>

#include "raw_converter/converter_app.h"

int main(int argc, char** argv) {
  XInitThreads();
  static int glut_argc = 1;
  static char glut_name[] = "halvex";
  static char* glut_argv[] = {glut_name, nullptr};
  glutInit(&glut_argc, glut_argv);
  return halvex::RunConverterApp(argc, argv);
}
