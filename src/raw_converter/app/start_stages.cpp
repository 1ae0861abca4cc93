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
  // A toolkit's start in a system call goes on; the request is taken between stages.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before = {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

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
