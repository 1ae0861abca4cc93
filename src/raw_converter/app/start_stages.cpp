#include "raw_converter/app/start_stages.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/atomic_file.h"
#include "core/test_hold.h"
#include "raw_converter/app/shell_state.h"

namespace halvex {

namespace {

extern "C" void OnTerminateSignal(int) { g_bTerminateRequested = true; }

}  // namespace

void HandleTerminateSignals() {
  struct sigaction action = {};
  action.sa_handler = OnTerminateSignal;
  // A toolkit's start in a system call goes on; the request is taken between
  // stages. No test can tell this from its absence: the start's own waits
  // (the holds' sleeps, the witness's poll) and those of Xlib, XCB, GLib and
  // Qt go on after a signal by themselves, at every stage and at any moment
  // of the start; it is kept for a library's call that would fail instead.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before = {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

// Both ends of the start leave by _exit: exit() would run the static
// destructors and exit handlers of the toolkits started so far, beside the
// threads they and the start began. No test can tell the two apart: ended by
// a signal at each stage or by a start that failed, exit() gave the same
// status and the same lines; _exit keeps the end from depending on that.
void ReachStartStage(const char* stage) {
  HoldForTest(stage);
  if (g_bTerminateRequested) EndTheStartAsAsked();
}

void EndTheStartAsAsked() {
  RemoveUnfinishedTemporaryFiles();
  std::fflush(nullptr);
  _exit(0);
}

void EndTheStart(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  RemoveUnfinishedTemporaryFiles();
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace halvex
