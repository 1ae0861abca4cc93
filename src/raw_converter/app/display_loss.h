// The X server going away (the session ends, a remote display drops) with
// the program running: it stores what closing stores and ends with status 1,
// by no signal, whatever its threads are doing. Left to the toolkits, the
// loss ended the process through exit(), whose static destructors ran under
// the threads still working (a render thread destroyed while it ran, the
// load thread's buffers freed under it), and dumped a core. In the first
// moments of the start it ended the process as each toolkit's own start met
// it: a crash inside the GL library, an abort of Qt's that suggests
// reinstalling, or several lines of the toolkits'.
#pragma once

namespace halvex {

// First in main, on the thread that becomes the GUI thread, before any
// toolkit opens the display: opens it once to see that it can be and has
// what the program needs (false, with the reason in one line on the error
// stream, when not: display_needs.h) and
// keeps that connection for the run as the witness of the server's end;
// takes the loss of every X connection of the process, Qt's messages and
// the window toolkit's assertions (each said in one line, once for each
// place, never in the toolkit's box); and turns a crash of a library (the GL
// library's, asking a server that has gone) into the loss's end when the
// witness says the server has gone. Until StartIsOver, the witness's end
// ends the process at once, Qt's messages are held (said at StartIsOver),
// and a fatal one of Qt's start ends the start in one line.
bool HandleDisplayLossFromTheStart();

// A toolkit's start sets its own handler for the loss of its X connection
// (the window toolkit's, Qt's): the program's is set again after each.
void TakeDisplayLossBack();
// Before the window toolkit's start: the handler its display library sets
// once, in the middle of that start, is set now, and the program's after it.
void TakeDisplayLossBeforeTheWindowToolkit();

// A failure the server's end explains (the GL toolkit or the window toolkit
// could not start, the image view's GL context cannot be made current): when
// the witness says the server has gone, the loss's end; otherwise nothing,
// the failure is its own.
void EndIfTheServerHasGone();

// The window is up: from here the loss ends the program as it does when the
// program runs, storing what closing stores.
void StartIsOver();

// True once any connection to the X server was found lost: nothing is drawn
// or asked of the server any more.
bool DisplayLost();

}  // namespace halvex
