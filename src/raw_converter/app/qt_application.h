// The dialogs' toolkit (Qt) beside wxWidgets. Qt code stays in its own source
// files: its headers clash with X11's macros.
#pragma once

class QDialog;

namespace halvex {

struct ScreenGeometry {
  int width = 0;
  int height = 0;
  int device_pixel_ratio = 1;
};

// Creates the QApplication with high-DPI scaling; its argc and argv live for
// the whole run. Call once on the GUI thread, after the window toolkit.
void CreateQtApplication();
// The primary screen's usable size (the smaller of its available and full
// geometry) in device pixels.
ScreenGeometry PrimaryScreenGeometry();

// Runs a dialog kept for the whole run modally, at the place where the
// person left it the last time (the first time where Qt puts it); its result.
int ExecWhereLeft(QDialog* dialog);

}  // namespace halvex
