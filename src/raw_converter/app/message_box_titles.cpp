#include "raw_converter/app/message_box_titles.h"

#include <gtk/gtk.h>
#include <wx/msgdlg.h>

namespace halvex {

namespace {

// Runs as each widget is made real, before it is shown: the title is there
// when the window manager first sees the box.
gboolean GiveMessageBoxItsCaption(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  constexpr gboolean kForEveryBox = TRUE;
  if (count == 0 || !G_VALUE_HOLDS_OBJECT(&values[0])) return kForEveryBox;
  gpointer widget = g_value_get_object(&values[0]);
  if (!GTK_IS_MESSAGE_DIALOG(widget)) return kForEveryBox;
  // GTK makes its boxes with an empty title, and the toolkit sets any
  // caption but its default one.
  const gchar* title = gtk_window_get_title(GTK_WINDOW(widget));
  if (title == nullptr || *title == '\0') gtk_window_set_title(GTK_WINDOW(widget), wxMessageBoxCaptionStr);
  return kForEveryBox;
}

}  // namespace

void TitleUntitledMessageBoxes() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, GiveMessageBoxItsCaption, nullptr,
                             nullptr);
}

}  // namespace halvex
