// The GL toolkit's start (GLUT, set up once for the bitmap text the display
// draws), which reads the window manager's check window as it starts: a
// manager replaced or ended in that moment failed the read, and the toolkit
// ends the process on any failure of its start.
#pragma once

namespace halvex {

// Starts the GL toolkit on the display the start has opened. Where its
// start failed on a window that went meanwhile (the window manager's), it
// waits a while for the window manager the display names to be there, or for
// none to be named, and starts again. Any other failure, or a manager that
// stays gone, ends the start with one line (status 1). A test may hold the
// start at "window-manager-awaited" as the wait begins.
void StartTheGlToolkit();

}  // namespace halvex
