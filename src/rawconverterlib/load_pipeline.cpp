/*
 * Defines a RenderWindow member function whose body does nothing when called.
 */
#include "rawconverterlib/render_window.h"

namespace halvex {

void RenderWindow::LoadAndProcess() {}

}  // namespace halvex
