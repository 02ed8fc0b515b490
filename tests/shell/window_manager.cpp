#include "window_manager.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace av::testing {

void set_windows_mapped(bool mapped) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWidget* widget = GTK_WIDGET(l->data);
        GdkWindow* window = gtk_widget_get_window(widget);
        if (!window || !gtk_widget_get_visible(widget)) continue;
        if (mapped) {
            XMapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
        } else {
            XUnmapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
        }
        XFlush(GDK_WINDOW_XDISPLAY(window));
    }
    g_list_free(toplevels);
}

}  // namespace av::testing
