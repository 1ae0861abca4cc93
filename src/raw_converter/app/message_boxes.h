// What a message box shows, and when: a box fits the screen whatever its
// text, and one that comes while a mouse button is held (a slider dragged,
// whose write brought it) waits for the release, so that the drag reaches
// its end.
#pragma once

#include <string>

namespace halvex {

// The text as a box shows it: valid UTF-8, no run of characters longer than
// a line, and cut with "..." where it would make the box taller than the
// screen.
std::string MessageBoxText(const std::string& text);

// Keeps the box to be shown once no mouse button is held, after those kept
// before it; false when it is to be shown now (GUI thread).
bool KeptUntilTheButtonsAreUp(const std::string& text, const std::string& caption);

}  // namespace halvex
