#include "raw_converter/app/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QString>
#include <QtGlobal>
#include <wx/thread.h>

#include "core/atomic_file.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/main_frame.h"
// Last: its macros (None, Bool, Status) break the toolkits' headers.
#include <X11/Xlib.h>

namespace halvex {

namespace {

std::atomic<bool> g_bDisplayLost{false};
std::atomic<bool> g_bGuiThreadEnding{false};
QtMessageHandler g_previousQtMessages = nullptr;

// Another thread than the GUI thread met the loss. The GUI thread, whose
// own connection is lost as well, ends the process once it meets that;
// should it not begin to within a while (held in a long step, or waiting
// for a lock the thread that met the loss holds), the process ends from
// here, with what was stored by then.
[[noreturn]] void AwaitTheEnd() {
  constexpr auto kStep = std::chrono::milliseconds(100);
  for (int steps = 0; steps < 100 && !g_bGuiThreadEnding; ++steps) std::this_thread::sleep_for(kStep);
  if (!g_bGuiThreadEnding) {
    std::fprintf(stderr, "Halvex: ending without saving the preferences: the window does not answer.\n");
    RemoveUnfinishedTemporaryFiles();
    std::fflush(nullptr);
    _exit(1);
  }
  for (;;) pause();
}

// The thread that met the loss never returns into the connection it met it
// on, nor into the drawing around it. The GUI thread stores what closing
// stores and ends the process; the render thread first writes its engine's
// last edits.
[[noreturn]] void EndOnDisplayLoss() {
  g_bDisplayLost = true;
  if (wxIsMainThread()) {
    g_bGuiThreadEnding = true;
    EndWithoutDisplay();
  }
  if (OnRenderThread()) StoreLastEditsWithoutDisplay();
  AwaitTheEnd();
}

// Inside the Xlib call that met the loss, on its thread, with the
// connection unlocked; Xlib would call exit() on return.
int OnConnectionLost(Display* display) {
  if (!g_bDisplayLost.exchange(true))
    std::fprintf(stderr, "Halvex: the connection to the X server %s was lost.\n",
                 display != nullptr ? DisplayString(display) : "");
  EndOnDisplayLoss();
}

// Qt calls exit() once it finds its own connection broken, and says so just
// before.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previousQtMessages != nullptr) {
    g_previousQtMessages(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) EndOnDisplayLoss();
}

}  // namespace

void HandleDisplayLoss() {
  // One handler for the whole process: it replaces the toolkits' own.
  XSetIOErrorHandler(&OnConnectionLost);
  g_previousQtMessages = qInstallMessageHandler(&OnQtMessage);
}

bool DisplayLost() { return g_bDisplayLost; }

}  // namespace halvex
