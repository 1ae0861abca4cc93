// What a person asks of the main window while a box or a dialog asks
// something of them: a key and the window manager's close given to the main
// window wait for the answer and are then carried out, in the order given.
// A key given to the main window before the box was there (its question
// still on its way) never answers the box, as the window toolkit's modal
// boxes would have it; nor does one given to the box itself before it was
// drawn or in the first half second after, before a person can have read it:
// it is the main window's too.
#pragma once

namespace halvex {

// From this call on every modal box and dialog of the window toolkit holds
// the main window's keys and close until it is answered. Once, on the GUI
// thread, after the window toolkit has started.
void HoldWindowInputDuringBoxes();

// Whether a box or dialog of the window toolkit is up, asking (GUI thread).
bool ABoxAsks();

// Holds the main window's keys while a dialog of the other toolkit runs (GUI
// thread), and its close too where the disabled window would drop it.
class WindowInputHeld {
 public:
  explicit WindowInputHeld(bool closeWaits);
  ~WindowInputHeld();
  WindowInputHeld(const WindowInputHeld&) = delete;
  WindowInputHeld& operator=(const WindowInputHeld&) = delete;
};

}  // namespace halvex
