#include "raw_converter/app/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <QString>
#include <QtGlobal>
#include <wx/thread.h>

#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/main_frame.h"
// Last: its macros (None, Bool, Status) break the toolkits' headers.
#include <X11/Xlib.h>

namespace halvex {

namespace {

std::atomic<bool> g_bDisplayLost{false};
QtMessageHandler g_previousQtMessages = nullptr;

// The thread that met the loss never returns into the connection it met it
// on, nor into the drawing around it. The GUI thread stores what closing
// stores and ends the process; the render thread first writes its engine's
// last edits; any other thread waits for that end.
[[noreturn]] void EndOnDisplayLoss() {
  g_bDisplayLost = true;
  if (wxIsMainThread()) EndWithoutDisplay();
  if (OnRenderThread()) EndRenderThreadWithoutDisplay();
  for (;;) pause();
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
