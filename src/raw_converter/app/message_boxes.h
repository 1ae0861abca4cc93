// What a message box shows, and when: a box fits the screen whatever its
// text, and one that comes while a mouse button is held (a slider dragged,
// whose write brought it) waits for the release, so that the drag reaches
// its end. One that comes while another box or dialog asks waits for its
// answer: a box shown over it would take its keys, and it could not be
// answered before the one on top.
#pragma once

#include <functional>
#include <string>

namespace halvex {

// The text as a box shows it: valid UTF-8, no run of characters longer than
// a line, and cut with "..." where it would make the box taller than the
// screen.
std::string MessageBoxText(const std::string& text);

// Runs `show`, which shows a box, now, or once no mouse button is held and
// no other box asks, after those kept before it (GUI thread).
void ShowWhenFree(std::function<void()> show);

}  // namespace halvex
