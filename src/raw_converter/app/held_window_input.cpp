#include "raw_converter/app/held_window_input.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "core/app_state.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/state/app_state.h"

namespace halvex {

namespace {

// A box or dialog that asks; `box` is none for a dialog of the other
// toolkit, whose keys never pass through the window toolkit.
struct Asking {
  wxDialog* box = nullptr;
  bool closeWaits = true;
};

std::vector<Asking> g_asking;
// What was held, oldest first (copies the event queue gave up).
std::deque<GdkEvent*> g_held;
bool g_replayQueued = false;
// A key held down for long repeats: beyond this many the rest are dropped.
constexpr size_t kMostHeld = 256;

GdkWindow* WindowOf(const wxWindow* window) {
  if (window == nullptr || window->GetHandle() == nullptr) return nullptr;
  return gtk_widget_get_window(window->GetHandle());
}

// The top-level window the event was given to by the X server: for a key,
// the window that had the keys when it was pressed.
GdkWindow* ToplevelOf(const GdkEvent* event) {
  GdkWindow* window = event->any.window;
  if (window == nullptr || gdk_window_is_destroyed(window)) return nullptr;
  return gdk_window_get_toplevel(window);
}

bool IsHeldKind(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE || event->type == GDK_DELETE;
}

// Whether the event, given now, would be taken from the window it was given
// to: a modal box takes every key of the application's windows, and the
// toolkit drops the main window's close while a box is up or the window is
// disabled.
bool TakenFromItsWindow(const GdkEvent* event) {
  GdkWindow* target = ToplevelOf(event);
  if (target == nullptr || g_asking.empty()) return false;
  const bool main = target == WindowOf(g_pMainFrame);
  if (event->type == GDK_DELETE)
    return main && std::any_of(g_asking.begin(), g_asking.end(), [](const Asking& a) { return a.closeWaits; });
  // The box on top takes what was given to it.
  if (g_asking.back().box != nullptr && WindowOf(g_asking.back().box) == target) return false;
  if (main) return true;
  // A box that another box came over waits for it.
  return std::any_of(g_asking.begin(), g_asking.end(),
                     [target](const Asking& a) { return a.box != nullptr && WindowOf(a.box) == target; });
}

// Whether an event held before the one at `end` was given to the same window.
bool HeldBeforeFor(GdkWindow* target, size_t end) {
  return std::any_of(g_held.begin(), g_held.begin() + static_cast<std::ptrdiff_t>(end),
                     [target](const GdkEvent* held) { return ToplevelOf(held) == target; });
}

void ReplayHeld();

void QueueReplay() {
  if (g_replayQueued || g_held.empty() || wxTheApp == nullptr) return;
  g_replayQueued = true;
  // After the handler that asked has acted on the answer: a step taken
  // before a save it confirmed is queued would give the save the next picture.
  wxTheApp->CallAfter([] { ReplayHeld(); });
}

// Each held event goes to its window once nothing takes it from there any
// more, after those held before it for the same window.
void ReplayHeld() {
  g_replayQueued = false;
  // A closing program takes no more requests: its close is under way.
  if (g_bApplicationClosing) {
    for (GdkEvent* event : g_held) gdk_event_free(event);
    g_held.clear();
    return;
  }
  for (size_t i = 0; i < g_held.size();) {
    GdkEvent* event = g_held[i];
    GdkWindow* target = ToplevelOf(event);
    if (target != nullptr && (TakenFromItsWindow(event) || HeldBeforeFor(target, i))) {
      ++i;
      continue;
    }
    g_held.erase(g_held.begin() + static_cast<std::ptrdiff_t>(i));
    // A window gone (a box answered) takes nothing.
    if (target != nullptr) gtk_main_do_event(event);
    gdk_event_free(event);
    // The event may have asked anew, or replayed the rest in a box's loop.
    i = 0;
  }
}

void TakeEvent(GdkEvent* event, gpointer) {
  if (IsHeldKind(event)) {
    GdkWindow* target = ToplevelOf(event);
    // An event keeps its place behind those held for its window.
    if (target != nullptr && (TakenFromItsWindow(event) || HeldBeforeFor(target, g_held.size()))) {
      if (g_held.size() < kMostHeld) g_held.push_back(gdk_event_copy(event));
      return;
    }
  }
  gtk_main_do_event(event);
}

void BeginAsking(wxDialog* box, bool closeWaits) {
  // Set at each question: the toolkit's own yield puts GTK's handler back.
  gdk_event_handler_set(TakeEvent, nullptr, nullptr);
  g_asking.push_back({box, closeWaits});
}

void EndAsking() {
  if (!g_asking.empty()) g_asking.pop_back();
  QueueReplay();
}

class BoxesHoldWindowInput : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* box) override {
    BeginAsking(box, true);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { EndAsking(); }
};

}  // namespace

void HoldWindowInputDuringBoxes() {
  static BoxesHoldWindowInput* hook = nullptr;
  if (hook != nullptr) return;
  hook = new BoxesHoldWindowInput;  // never destroyed: boxes come up to the last moment
  hook->Register();
}

WindowInputHeld::WindowInputHeld(bool closeWaits) { BeginAsking(nullptr, closeWaits); }

WindowInputHeld::~WindowInputHeld() { EndAsking(); }

}  // namespace halvex
