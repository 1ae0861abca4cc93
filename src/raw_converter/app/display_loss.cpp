#include "raw_converter/app/display_loss.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QtGlobal>
#include <wx/debug.h>
#include <wx/string.h>

#include "core/atomic_file.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/display_needs.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/app/start_stages.h"
// Last: its macros (None, Bool, Status) break the toolkits' headers.
#include <X11/Xlib.h>

namespace halvex {

namespace {

std::atomic<bool> g_bDisplayLost{false};
std::atomic<bool> g_bGuiThreadEnding{false};
QtMessageHandler g_previousQtMessages = nullptr;
pthread_t g_guiThread;

// The line that says the loss, made before it comes: a crash handler writes
// it as it is.
char g_lossLine[256] = "Halvex: the connection to the X server was lost.\n";

// A connection of the program's own to the server that asks nothing of it
// (the witness): its socket ends when the server does, whatever the
// toolkits' connections are doing then. During the start a thread waits on
// it and ends the process at once, before a toolkit that met the loss says
// it in lines of its own; nothing is stored yet that the loss could take.
xcb_connection_t* g_witness = nullptr;
std::atomic<int> g_witnessSocket{-1};
std::atomic<bool> g_bStarting{false};
int g_startOver[2] = {-1, -1};  // written to end the wait
// Never destroyed while it runs: an end of the start through exit() (a
// library's) would else abort in its destructor.
std::thread* g_witnessThread = nullptr;

// Qt's messages in the start, said once the window is up: a start that
// ends says one line, not the toolkit's lines before it.
struct HeldQtMessage {
  QtMsgType type;
  std::string file;
  int line;
  std::string function;
  std::string category;
  QString message;
};
std::mutex g_heldQtMessagesLock;
std::vector<HeldQtMessage> g_heldQtMessages;

// The places of the window toolkit's failed checks said so far.
std::mutex g_saidChecksLock;

// The crashes a library may die of when its server goes (the GL library
// asking a server that has gone), and what they did before.
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGABRT};
struct sigaction g_crashBefore[std::size(kCrashes)];

bool OnGuiThread() { return pthread_equal(pthread_self(), g_guiThread) != 0; }

// Says the loss once, from any thread and from a signal handler. A thread
// that finds another saying it waits until it has: the process it may end
// next would otherwise end unsaid.
void SayTheLoss() {
  static std::atomic<bool> said{false};
  if (g_bDisplayLost.exchange(true)) {
    const timespec step = {0, 1000 * 1000};
    for (int steps = 0; steps < 1000 && !said; ++steps) nanosleep(&step, nullptr);
    return;
  }
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, g_lossLine, strlen(g_lossLine));
  said = true;
}

[[noreturn]] void EndAtOnce() {
  SayTheLoss();
  RemoveUnfinishedTemporaryFiles();
  _exit(1);
}

// Whether the witness's socket says the server has gone, waiting up to
// `wait` for it: a toolkit that failed because the server went may fail a
// moment before that socket's end. What the server sends unasked (a notice
// to every client) is read and dropped. Async-signal-safe.
bool ServerHasGone(std::chrono::milliseconds wait) {
  const int socket = g_witnessSocket;
  if (socket < 0) return false;
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd events = {socket, POLLIN, 0};
    if (poll(&events, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
    char bytes[256];
    const ssize_t read = recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
    if (read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

void WatchTheWitness() {
  for (;;) {
    pollfd events[2] = {{g_witnessSocket, POLLIN, 0}, {g_startOver[0], POLLIN, 0}};
    if (poll(events, 2, -1) < 0 && errno != EINTR) return;
    if (events[1].revents != 0) return;
    if (events[0].revents != 0 && ServerHasGone(std::chrono::milliseconds(0))) EndAtOnce();
  }
}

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
  SayTheLoss();
  if (OnGuiThread()) {
    g_bGuiThreadEnding = true;
    EndWithoutDisplay();
  }
  if (OnRenderThread()) StoreLastEditsWithoutDisplay();
  AwaitTheEnd();
}

// Inside the Xlib call that met the loss, on its thread, with the
// connection unlocked; Xlib would call exit() on return.
int OnConnectionLost(Display*) { EndOnDisplayLoss(); }

// A toolkit or library failed in a way the server's end explains: during
// the start the process ends at once, later as the loss ends it.
void EndIfGone(std::chrono::milliseconds wait) {
  if (!ServerHasGone(wait)) return;
  if (g_bStarting) EndAtOnce();
  EndOnDisplayLoss();
}

void SayQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previousQtMessages != nullptr) {
    g_previousQtMessages(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

// Qt calls exit() once it finds its own connection broken, and says so just
// before. In the start, its display plugin says what failed and aborts,
// suggesting a new installation, when it cannot connect.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) EndOnDisplayLoss();
  // Waiting for the server's end only in the start and before an abort: a
  // warning of a running program is not held up.
  if (type != QtDebugMsg && type != QtInfoMsg)
    EndIfGone(std::chrono::milliseconds(g_bStarting || type == QtFatalMsg ? 200 : 0));
  if (type == QtFatalMsg && g_bStarting) {
    EndTheStart("Halvex: the dialogs' toolkit could not start on the display " + std::string(XDisplayName(nullptr)) +
                ".");
  }
  {
    std::lock_guard<std::mutex> lock(g_heldQtMessagesLock);
    if (g_bStarting) {
      g_heldQtMessages.push_back({type, context.file != nullptr ? context.file : "", context.line,
                                  context.function != nullptr ? context.function : "",
                                  context.category != nullptr ? context.category : "", message});
      return;
    }
  }
  SayQtMessage(type, context, message);
}

// Says a failed check of the window toolkit (an assertion) in one line,
// once for each place it fails at, from any thread. The toolkit's own
// handler showed a programmer's box whose Stop, or a Return meant for
// another box, ended the program by a trap, as did a second failed check
// while that box was up.
void SayFailedCheck(const wxString& file, int line, const wxString& function, const wxString& condition,
                    const wxString& message) {
  const std::string place = file.utf8_string() + "(" + std::to_string(line) + ")";
  {
    std::lock_guard<std::mutex> lock(g_saidChecksLock);
    // Never destroyed: a check may fail while the process ends.
    static auto* said = new std::set<std::string>;
    if (!said->insert(place + " " + function.utf8_string()).second) return;
  }
  // A check that returns (wxCHECK) names its condition quoted already.
  std::string tested = condition.utf8_string();
  if (tested.size() < 2 || tested.front() != '"' || tested.back() != '"') tested = '"' + tested + '"';
  std::string text = place + ": assert " + tested + " failed in " + function.utf8_string() + "()";
  if (!message.empty()) text += ": " + message.utf8_string();
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  std::fprintf(stderr, "Halvex: a check of the window toolkit failed; the program goes on: %s\n", text.c_str());
}

// The window toolkit asserts that the GL context it asked the server for was
// made, and says so, when the server has gone meanwhile. Any other failed
// check is said and the program goes on.
void OnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
              const wxString& message) {
  EndIfGone(std::chrono::milliseconds(g_bStarting ? 200 : 0));
  SayFailedCheck(file, line, function, condition, message);
}

// A library crashed (the GL library inside the GL toolkit's start, or
// setting up the image view's context): when its server has gone, that was
// the loss. Ended at once in the start or on the GUI thread, which cannot
// store from here; another thread stays here while the GUI thread, meeting
// the loss on its own connection, stores what closing stores and ends the
// process, as the loss's AwaitTheEnd, and ends it itself after that wait.
// Otherwise the crash goes on to what handled it before: a fault comes
// again on return, and a signal another process (or abort()) sent is sent
// again, which would else be lost and leave the program running.
// Async-signal-safe.
extern "C" void OnCrash(int signal_number, siginfo_t* info, void*) {
  if (ServerHasGone(std::chrono::milliseconds(200))) {
    SayTheLoss();
    if (g_bStarting || OnGuiThread()) EndAtOnce();
    const timespec step = {0, 100 * 1000 * 1000};
    for (int steps = 0; steps < 100 && !g_bGuiThreadEnding; ++steps) nanosleep(&step, nullptr);
    if (!g_bGuiThreadEnding) EndAtOnce();
    for (;;) pause();
  }
  for (size_t i = 0; i < std::size(kCrashes); ++i)
    if (kCrashes[i] == signal_number) sigaction(signal_number, &g_crashBefore[i], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

}  // namespace

bool HandleDisplayLossFromTheStart() {
  g_guiThread = pthread_self();
  const char* name = XDisplayName(nullptr);
  int screen = 0;
  g_witness = xcb_connect(nullptr, &screen);
  if (const int error = xcb_connection_has_error(g_witness); error != 0) {
    xcb_disconnect(g_witness);
    g_witness = nullptr;
    if (name == nullptr || name[0] == 0) {
      std::fprintf(stderr, "Halvex: no display to open: DISPLAY is not set.\n");
    } else if (error == XCB_CONN_CLOSED_INVALID_SCREEN) {
      std::fprintf(stderr, "Halvex: cannot open the display %s: its X server has no screen %d.\n", name, screen);
    } else {
      std::fprintf(stderr, "Halvex: cannot connect to the X server %s.\n", name);
    }
    return false;
  }
  if (const std::string lacks = WhatTheDisplayLacks(g_witness, screen, name); !lacks.empty()) {
    std::fprintf(stderr, "Halvex: %s\n", lacks.c_str());
    xcb_disconnect(g_witness);
    g_witness = nullptr;
    return false;
  }
  std::snprintf(g_lossLine, sizeof g_lossLine, "Halvex: the connection to the X server %s was lost.\n", name);
  g_witnessSocket = xcb_get_file_descriptor(g_witness);
  g_bStarting = true;
  if (pipe2(g_startOver, O_CLOEXEC) == 0) g_witnessThread = new std::thread(&WatchTheWitness);
  XSetIOErrorHandler(&OnConnectionLost);
  g_previousQtMessages = qInstallMessageHandler(&OnQtMessage);
  wxSetAssertHandler(&OnAssert);
  struct sigaction crash = {};
  crash.sa_sigaction = &OnCrash;
  // On the thread's own stack for a crash, where a sanitizer gave it one.
  crash.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&crash.sa_mask);
  for (size_t i = 0; i < std::size(kCrashes); ++i) sigaction(kCrashes[i], &crash, &g_crashBefore[i]);
  return true;
}

void TakeDisplayLossBack() { XSetIOErrorHandler(&OnConnectionLost); }

void TakeDisplayLossBeforeTheWindowToolkit() {
  // GDK sets its handler when the class of its X display is first made, a
  // few requests into its connection; it ends the process at once, its line
  // lost in the window toolkit's log. The class is made here instead.
  using TypeOfDisplay = unsigned long (*)();
  using MakeClass = void* (*)(unsigned long);
  const auto type_of_display = reinterpret_cast<TypeOfDisplay>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_type"));
  const auto make_class = reinterpret_cast<MakeClass>(dlsym(RTLD_DEFAULT, "g_type_class_ref"));
  if (type_of_display != nullptr && make_class != nullptr) make_class(type_of_display());
  TakeDisplayLossBack();
}

void EndIfTheServerHasGone() { EndIfGone(std::chrono::milliseconds(200)); }

void StartIsOver() {
  if (g_witnessThread != nullptr) {
    [[maybe_unused]] const ssize_t written = write(g_startOver[1], "", 1);
    g_witnessThread->join();
    delete g_witnessThread;
    g_witnessThread = nullptr;
  }
  for (int& end : g_startOver) {
    if (end >= 0) close(end);
    end = -1;
  }
  std::vector<HeldQtMessage> held;
  {
    std::lock_guard<std::mutex> lock(g_heldQtMessagesLock);
    g_bStarting = false;
    held.swap(g_heldQtMessages);
  }
  for (const HeldQtMessage& said : held) {
    const QMessageLogContext context(said.file.c_str(), said.line, said.function.c_str(), said.category.c_str());
    SayQtMessage(said.type, context, said.message);
  }
}

bool DisplayLost() { return g_bDisplayLost; }

}  // namespace halvex
