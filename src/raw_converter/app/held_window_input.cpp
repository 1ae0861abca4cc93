#include "raw_converter/app/held_window_input.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/app_state.h"
#include "raw_converter/app/main_frame.h"
#include "raw_converter/state/app_state.h"

// Last: X11's macros would break the toolkit's headers.
#include <gdk/gdkx.h>

namespace halvex {

namespace {

// A box or dialog that asks; `box` is none for a dialog of the other
// toolkit, whose keys never pass through the window toolkit.
struct Asking {
  wxDialog* box = nullptr;
  bool closeWaits = true;
  // The X server's time once the box was first drawn (0 before): a key it
  // was given before then was pressed before it was on the screen.
  guint32 drawnAt = 0;
};

std::vector<Asking> g_asking;
// What was held, oldest first (copies the event queue gave up).
std::deque<GdkEvent*> g_held;
bool g_replayQueued = false;
// A key held down for long repeats: beyond this many the rest are dropped.
constexpr size_t kMostHeld = 256;
// A key pressed this soon after a box came on the screen was not pressed in
// answer to it: a person sees a box and reads it before answering. A key
// given "at once" after a click that brings a box comes within this, however
// quickly the box came.
constexpr guint32 kFirstLookMs = 500;
// Set on a box's window, 1 once the box takes its keys (0 before): the
// window tests wait for it before they answer a box.
constexpr const char* kTakesKeysProperty = "_HALVEX_TAKES_KEYS";

GtkWidget* WidgetOf(const wxWindow* window) {
  return window != nullptr ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
}

GdkWindow* WindowOf(const wxWindow* window) {
  GtkWidget* widget = WidgetOf(window);
  return widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
}

// The top-level window the event was given to by the X server: for a key,
// the window that had the keys when it was pressed.
GdkWindow* ToplevelOf(const GdkEvent* event) {
  GdkWindow* window = event->any.window;
  if (window == nullptr || gdk_window_is_destroyed(window)) return nullptr;
  return gdk_window_get_toplevel(window);
}

bool IsKey(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

bool IsHeldKind(const GdkEvent* event) { return IsKey(event) || event->type == GDK_DELETE; }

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

// A key given to a box before the box was on the screen, or in the first
// moment a person looks at it: the X server gives the keys to a box once it
// is mapped, before it is drawn, and the key was meant for the main window,
// whatever it would do in the box. So too for a box another came over: the
// key, held for it, would answer it once it is on top again.
bool PressedBeforeTheBoxShowed(const GdkEvent* event) {
  if (!IsKey(event)) return false;
  GdkWindow* target = ToplevelOf(event);
  const auto given = std::find_if(g_asking.begin(), g_asking.end(), [target](const Asking& a) {
    return a.box != nullptr && target != nullptr && WindowOf(a.box) == target;
  });
  if (given == g_asking.end()) return false;
  // Server times wrap around after 49 days.
  return given->drawnAt == 0 || static_cast<int32_t>(event->key.time - (given->drawnAt + kFirstLookMs)) < 0;
}

// Whether an event held before the one at `end` was given to the same window.
bool HeldBeforeFor(GdkWindow* target, size_t end) {
  return std::any_of(g_held.begin(), g_held.begin() + static_cast<std::ptrdiff_t>(end),
                     [target](const GdkEvent* held) { return ToplevelOf(held) == target; });
}

void Hold(GdkEvent* copy) {
  if (g_held.size() < kMostHeld) g_held.push_back(copy);
  else gdk_event_free(copy);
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
    GdkWindow* main = WindowOf(g_pMainFrame);
    if (main != nullptr && PressedBeforeTheBoxShowed(event)) {
      GdkEvent* copy = gdk_event_copy(event);
      g_object_unref(copy->any.window);
      copy->any.window = GDK_WINDOW(g_object_ref(main));
      Hold(copy);
      return;
    }
    GdkWindow* target = ToplevelOf(event);
    // An event keeps its place behind those held for its window.
    if (target != nullptr && (TakenFromItsWindow(event) || HeldBeforeFor(target, g_held.size()))) {
      Hold(gdk_event_copy(event));
      return;
    }
  }
  gtk_main_do_event(event);
}

void SayWhetherTheBoxTakesKeys(GtkWidget* box, bool takes) {
  GdkWindow* window = gtk_widget_get_realized(box) ? gtk_widget_get_window(box) : nullptr;
  if (window == nullptr) return;
  // Format 32 is given as longs.
  const long value = takes ? 1 : 0;
  gdk_property_change(window, gdk_atom_intern_static_string(kTakesKeysProperty),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(&value), 1);
}

gboolean TheBoxTakesKeys(gpointer box) {
  SayWhetherTheBoxTakesKeys(static_cast<GtkWidget*>(box), true);
  return G_SOURCE_REMOVE;
}

// The box's first drawing is the moment it is on the screen.
gboolean NoteTheBoxDrawn(GtkWidget* widget, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(NoteTheBoxDrawn), nullptr);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return FALSE;
  const guint32 now = gdk_x11_get_server_time(window);
  for (Asking& asking : g_asking)
    if (WidgetOf(asking.box) == widget && asking.drawnAt == 0) asking.drawnAt = now != 0 ? now : 1;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kFirstLookMs, TheBoxTakesKeys, g_object_ref(widget), g_object_unref);
  return FALSE;
}

// Said as the box is mapped, before the window manager lists it.
void NoteTheBoxMapped(GtkWidget* widget, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(NoteTheBoxMapped), nullptr);
  SayWhetherTheBoxTakesKeys(widget, false);
}

void WatchForTheFirstDrawing(GtkWidget* widget) {
  if (widget == nullptr) return;
  for (const auto handler : {reinterpret_cast<gpointer>(NoteTheBoxMapped), reinterpret_cast<gpointer>(NoteTheBoxDrawn)})
    g_signal_handlers_disconnect_by_func(widget, handler, nullptr);
  g_signal_connect(widget, "map", G_CALLBACK(NoteTheBoxMapped), nullptr);
  g_signal_connect_after(widget, "draw", G_CALLBACK(NoteTheBoxDrawn), nullptr);
}

// A box made as it is shown (a message box) is watched once it is made real,
// before it is drawn.
gboolean WatchABoxMadeReal(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  constexpr gboolean kForEveryWidget = TRUE;
  if (count == 0 || !G_VALUE_HOLDS_OBJECT(&values[0]) || g_asking.empty()) return kForEveryWidget;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (widget != nullptr && widget == WidgetOf(g_asking.back().box)) WatchForTheFirstDrawing(widget);
  return kForEveryWidget;
}

void BeginAsking(wxDialog* box, bool closeWaits) {
  // Set at each question: the toolkit's own yield puts GTK's handler back.
  gdk_event_handler_set(TakeEvent, nullptr, nullptr);
  g_asking.push_back({box, closeWaits});
  // A dialog made before (a file dialog) is drawn anew as it is shown.
  WatchForTheFirstDrawing(WidgetOf(box));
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

bool ABoxAsks() {
  return std::any_of(g_asking.begin(), g_asking.end(), [](const Asking& a) { return a.box != nullptr; });
}

void HoldWindowInputDuringBoxes() {
  static BoxesHoldWindowInput* hook = nullptr;
  if (hook != nullptr) return;
  hook = new BoxesHoldWindowInput;  // never destroyed: boxes come up to the last moment
  hook->Register();
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, WatchABoxMadeReal, nullptr, nullptr);
}

WindowInputHeld::WindowInputHeld(bool closeWaits) { BeginAsking(nullptr, closeWaits); }

WindowInputHeld::~WindowInputHeld() { EndAsking(); }

}  // namespace halvex
