#include "raw_converter/app/window_placement.h"

#include <gtk/gtk.h>
#include <wx/frame.h>

#include <atomic>

#include "raw_converter/app/desktop_scale.h"

// Last: X11's macros (None, Bool, Status) would break the headers after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace halvex {

namespace {

wxFrame* g_frame = nullptr;
// Read by the close, which the X server's loss runs from wherever it is met.
std::atomic<bool> g_shown{false};
std::atomic<bool> g_managed{false};
std::atomic<bool> g_maximizePending{false};

GdkWindow* FrameWindow() {
  GtkWidget* widget = g_frame != nullptr ? g_frame->GetHandle() : nullptr;
  return widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
}

// A manager that says it maximises windows answers a maximise by reporting
// the window maximised.
bool ManagerMaximizes() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr && GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
}

// Where no work area is published, the frame the manager put around the
// window is kept within the screen, now that it is known: one larger than
// the screen is maximised, which the manager fits to the room it keeps free
// of its panels; one that stands out of it is moved in (a manager that places
// its windows itself, as weston does, may keep its own place).
void KeepTheFrameWithinTheScreen() {
  GdkWindow* window = FrameWindow();
  if (window == nullptr || DesktopPublishesWorkArea()) return;
  if (g_frame->IsMaximized() || g_frame->IsFullScreen() || g_maximizePending) return;
  // The manager's frame around the window (a frame drawn with a shadow takes
  // the shadow's room too), in the toolkit's units.
  GdkRectangle frame = {};
  gdk_window_get_frame_extents(window, &frame);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (monitor == nullptr) return;
  GdkRectangle screen = {};
  gdk_monitor_get_geometry(monitor, &screen);
  const wxRect framed(frame.x, frame.y, frame.width, frame.height);
  const wxRect area(screen.x, screen.y, screen.width, screen.height);
  if (area.IsEmpty() || area.Contains(framed)) return;
  if (framed.width > area.width || framed.height > area.height) {
    MaximizeMainWindow();
    return;
  }
  const wxRect placed = PlaceWithin(framed, area);
  g_frame->Move(g_frame->GetPosition() + (placed.GetTopLeft() - framed.GetTopLeft()));
}

// The manager has put the window on the screen (without one, the server).
gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_shown.exchange(true)) KeepTheFrameWithinTheScreen();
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

bool DesktopPublishesWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
  ::Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom work_area = XInternAtom(x, "_NET_WORKAREA", True);
  if (work_area == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  const bool published = XGetWindowProperty(x, DefaultRootWindow(x), work_area, 0, 4, False, XA_CARDINAL, &type,
                                            &format, &items, &left, &data) == Success &&
                         type == XA_CARDINAL && format == 32 && items >= 4;
  if (data != nullptr) XFree(data);
  return published;
}

}  // namespace halvex
