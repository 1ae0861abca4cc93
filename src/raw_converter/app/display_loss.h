// The X server going away (the session ends, a remote display drops) with
// the program running: it stores what closing stores and ends with status 1,
// by no signal, whatever its threads are doing. Left to the toolkits, the
// loss ended the process through exit(), whose static destructors ran under
// the threads still working (a render thread destroyed while it ran, the
// load thread's buffers freed under it), and dumped a core.
#pragma once

namespace halvex {

// Takes the loss of every X connection of the process (the toolkits' and the
// image view's own) and Qt's own end on it; once the toolkits have set up
// theirs, on the GUI thread.
void HandleDisplayLoss();

// True once any connection to the X server was found lost: nothing is drawn
// or asked of the server any more.
bool DisplayLost();

}  // namespace halvex
