// Shows what the launcher's window redraws while its page sits still: the real
// shell and core with the compiled-in page, and, once the start-up sequence has
// settled and the entry animations have ended, every redraw of the webview
// (the regions the web process sent as changed, which GTK draws) for a number
// of seconds: per distinct region, how many times it was drawn and its area.
// A script given as a file is evaluated in the page first (to try a change of
// the stylesheet without a rebuild). Tooling only (bench/README.md).
//
//   repaint_host [--seconds S] [--script FILE.js] [--hide]
//
// --hide: unmaps the window from outside, as a window manager does when the
// player minimises it, before counting.

#include "app/app.hpp"
#include "lib/config.hpp"
#include "settled_page.hpp"
#include "shell/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cairo.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

namespace {

const std::string kSettle = std::string(kWaitUntilSettled) + R"JS(
return document.getAnimations().filter((a) => a.playState === "running").map((a) => {
  const target = a.effect.target;
  return a.animationName + " on " + (target.id || target.className || target.tagName);
});
)JS";

// What the page says of itself once the counting is over.
const char* kState = R"JS(
return {
  visibility: document.visibilityState,
  animations: document.getAnimations().map((a) => a.animationName + " " + a.playState),
};
)JS";

using Rect = std::tuple<int, int, int, int>;

struct Counter {
    std::map<std::vector<Rect>, int> regions;
    int draws = 0;
    long long pixels = 0;
    bool counting = false;
    std::function<void()> finish;
};

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto& counter = *static_cast<Counter*>(data);
    if (!counter.counting) return FALSE;
    std::unique_ptr<cairo_rectangle_list_t, decltype(&cairo_rectangle_list_destroy)> list(
        cairo_copy_clip_rectangle_list(cr), &cairo_rectangle_list_destroy);
    std::vector<Rect> rects;
    if (list && list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const auto& r = list->rectangles[i];
            rects.emplace_back(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                               static_cast<int>(r.height));
            counter.pixels += static_cast<long long>(r.width * r.height);
        }
    }
    ++counter.draws;
    ++counter.regions[rects];
    return FALSE;
}

GtkWidget* webview_widget() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l && !found; l = l->next) {
        if (GTK_IS_BIN(l->data)) found = gtk_bin_get_child(GTK_BIN(l->data));
    }
    g_list_free(toplevels);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::string script;
    bool hide = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else if (arg == "--script" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            std::stringstream text;
            text << in.rdbuf();
            script = text.str();
        } else if (arg == "--hide") {
            hide = true;
        } else {
            std::cerr << "usage: repaint_host [--seconds S] [--script FILE.js] [--hide]\n";
            return 2;
        }
    }
    av::shell::Options shell_options;
    shell_options.config = av::compiled_config();
    shell_options.paths = av::app::program_paths();
    auto app = av::app::make_app(shell_options.config, shell_options.paths);
    const av::CommandTable commands = av::app::command_table(*app);
    shell_options.host = av::app::host_of(*app);
    shell_options.commands = &commands;
    auto counter = std::make_shared<Counter>();
    shell_options.on_page_loaded = [counter, seconds, script, hide](av::shell::Probe& probe) {
        probe.eval(kSettle, [probe, counter, seconds, script, hide](std::expected<std::string, std::string> running) {
            if (!running) {
                std::cerr << "repaint_host: " << running.error() << "\n";
                probe.quit(3);
                return;
            }
            std::printf("running endless animations: %s\n", running->c_str());
            GtkWidget* view = webview_widget();
            g_signal_connect(view, "draw", G_CALLBACK(on_draw), counter.get());
            auto count = [probe, counter, seconds, hide] {
                if (hide) {
                    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(webview_widget()));
                    XUnmapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
                }
                counter->counting = true;
                std::printf("counting\n");
                std::fflush(stdout);
                counter->finish = [probe]() mutable {
                    probe.eval(kState, [probe](std::expected<std::string, std::string> state) mutable {
                        std::printf("at the end: %s\n", state ? state->c_str() : state.error().c_str());
                        probe.quit(0);
                    });
                };
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000),
                    [](gpointer data) -> gboolean {
                        auto& c = *static_cast<Counter*>(data);
                        c.counting = false;
                        c.finish();
                        return G_SOURCE_REMOVE;
                    },
                    counter.get(), nullptr);
            };
            if (script.empty()) {
                count();
                return;
            }
            probe.eval(script, [probe, count](std::expected<std::string, std::string> done) {
                if (!done) {
                    std::cerr << "repaint_host: the script failed: " << done.error() << "\n";
                    probe.quit(3);
                    return;
                }
                std::printf("script: %s\n", done->c_str());
                count();
            });
        });
    };
    const int code = av::shell::run(std::move(shell_options));
    std::printf("%d redraws in %.1f s (%.1f a second), %.0f pixels a second\n", counter->draws, seconds,
                counter->draws / seconds, static_cast<double>(counter->pixels) / seconds);
    for (const auto& [rects, times] : counter->regions) {
        std::printf("%5d x", times);
        for (const auto& [x, y, w, h] : rects) std::printf(" %dx%d+%d+%d", w, h, x, y);
        std::printf("\n");
    }
    return code;
}
