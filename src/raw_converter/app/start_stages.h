// The program's start, from the first line of main until the main window is
// on the screen: how a close asked for by a signal and a start that cannot go
// on end it. Until the window is on the screen nothing of the photographer's
// is open, so neither end has anything to store.
#pragma once

#include <string>

namespace halvex {

// First in main: SIGTERM, SIGINT (Ctrl+C in the terminal) and SIGHUP (a
// logout) ask the program to close, as they do all through its run; a
// signal the program's parent set to be ignored (nohup) stays ignored.
void HandleTerminateSignals();

// A stage of the start reached on the GUI thread before the main window
// exists: a test may hold the start here (HoldForTest), and a close asked for
// meanwhile ends the program here with status 0. Once the window exists, the
// window's close takes such a request, and ends the start as here until the
// window manager has put the window on the screen.
void ReachStartStage(const char* stage);

// A close asked for in the start: status 0, nothing written.
[[noreturn]] void EndTheStartAsAsked();

// A start that cannot go on: the line (one, without its newline) on the
// error stream, and status 1, by no signal and without running the static
// destructors of half-started toolkits.
[[noreturn]] void EndTheStart(const std::string& line);

}  // namespace halvex
