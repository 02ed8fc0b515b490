// The yardstick of the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1
// program does to show a page. One window of the launcher's size, one webview
// in the default web context, a one-line page. It prints the same start-up
// milestones as the launcher does with AV_STARTUP_TRACE set, on standard
// error, as "startup MILESTONE NANOSECONDS" (CLOCK_REALTIME), and runs until
// it is ended by a signal.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "shell/startup_trace.hpp"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr const char* kPage = "<!doctype html><html><body><p>Ashen Vigil</p></body></html>";

void milestone(const char* name, long long ns) {
    std::fprintf(stderr, "startup %s %lld\n", name, ns);
    std::fflush(stderr);
}

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void mark(const char* name) { milestone(name, now_ns()); }

void on_first_paint(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value && jsc_value_is_number(value)) {
        milestone("first-paint", static_cast<long long>(jsc_value_to_double(value) * 1e6));
    } else {
        std::fprintf(stderr, "bare-window: no paint timing: %s\n", error ? error->message : "not a number");
    }
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) mark("load-committed");
    if (event != WEBKIT_LOAD_FINISHED) return;
    mark("load-finished");
    webkit_web_view_call_async_javascript_function(view, av::shell::kFirstPaintScript, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_first_paint, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bare-window: the display cannot be opened\n", stderr);
        return 1;
    }
    mark("display");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    mark("view");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
