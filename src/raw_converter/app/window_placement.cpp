#include "raw_converter/app/window_placement.h"

#include <gtk/gtk.h>
#include <wx/frame.h>

#include <atomic>

// Last: X11's macros (None, Bool, Status) would break the headers after it.
#include <gdk/gdkx.h>

namespace halvex {

namespace {

wxFrame* g_frame = nullptr;
// Read by the close, which the X server's loss runs from wherever it is met.
std::atomic<bool> g_shown{false};
std::atomic<bool> g_managed{false};
std::atomic<bool> g_maximizePending{false};

// A manager that says it maximises windows answers a maximise by reporting
// the window maximised.
bool ManagerMaximizes() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr && GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
}

// The manager has put the window on the screen (without one, the server).
gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer) {
  g_shown = true;
  return FALSE;
}

// WM_STATE is written by a window manager alone, as it takes the window up.
gboolean OnPropertyChanged(GtkWidget*, GdkEventProperty* event, gpointer) {
  if (event->state == GDK_PROPERTY_NEW_VALUE && event->atom == gdk_atom_intern_static_string("WM_STATE"))
    g_managed = true;
  return FALSE;
}

gboolean OnStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer) {
  if ((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) g_maximizePending = false;
  return FALSE;
}

}  // namespace

void FollowMainWindowPlacement(wxFrame* frame) {
  g_frame = frame;
  GtkWidget* widget = frame->GetHandle();
  if (widget == nullptr) return;
  gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(widget, "map-event", G_CALLBACK(OnMapped), nullptr);
  g_signal_connect(widget, "property-notify-event", G_CALLBACK(OnPropertyChanged), nullptr);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(OnStateChanged), nullptr);
}

bool MainWindowShown() { return g_shown; }

bool MainWindowPlacedByItsManager() { return g_shown && g_managed && !g_maximizePending; }

void MaximizeMainWindow() {
  if (g_frame == nullptr) return;
  // Answered by the state the window is reported in: by the toolkit at once
  // while the window is not yet shown to the server (the state then goes
  // with its map), else by the manager, later.
  if (!g_frame->IsMaximized() && ManagerMaximizes()) g_maximizePending = true;
  g_frame->Maximize();
}

}  // namespace halvex
