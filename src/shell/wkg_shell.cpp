// The window shell on GTK 3 and WebKitGTK 4.1.

#include "shell/page_channel.hpp"
#include "shell/page_files.hpp"
#include "shell/shell.hpp"
#include "shell/startup_trace.hpp"

#include "platform/data_dir.hpp"
#include "platform/own_program.hpp"
#include "platform/os_error.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace av::shell {

extern const char* const bridge_script;

namespace {

// Work posted from any thread to the window's thread: queued, then run there
// by an idle source of the default main context, never in the caller (GLib's
// invoke runs it in the caller when no thread owns the context, as once the
// loop has ended, while the window is being destroyed). The shell owns it
// and every poster shares it, so that a late post finds it closed rather
// than gone.
class MainQueue {
public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue() { close(); }

    // Once the window's loop has ended: drops what was not run yet; later
    // posts are refused.
    void close() {
        std::deque<std::function<void()>> dropped;
        guint drain = 0;
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
            dropped.swap(work_);
            drain = std::exchange(drain_, 0);
        }
        if (drain != 0) g_source_remove(drain);
    }
    bool post(std::function<void()> work) {
        std::scoped_lock lock(mutex_);
        if (closed_) return false;
        work_.push_back(std::move(work));
        // One drain at a time; it runs what is queued when it starts, and
        // what comes meanwhile schedules the next, so the window's own events
        // are handled between two.
        if (drain_ == 0) drain_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_pending, this, nullptr);
        return true;
    }

private:
    // A drain that has not run is removed by close(), at the latest when the
    // queue goes: `this` outlives it.
    static gboolean run_pending(gpointer data) {
        auto& queue = *static_cast<MainQueue*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::scoped_lock lock(queue.mutex_);
            queue.drain_ = 0;
            batch.swap(queue.work_);
        }
        for (auto& work : batch) work();
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    bool closed_ = false;
    guint drain_ = 0;  // the scheduled drain's source, 0 when none is
    std::deque<std::function<void()>> work_;
};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";

// The shell lives for the whole of run(); work from other threads reaches it
// through the page channel it owns.
struct Shell {
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    std::shared_ptr<PageChannel> channel;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;

    const Options& options() const { return channel->options; }
};

// GTK and WebKit are used on the window's thread only. A primitive called
// from another thread is a fault of its caller: it touches nothing and says
// so in the log (the window's tests look for the line). One comparison of
// thread ids when all is well.
bool on_window_thread(const Shell& shell, std::string_view what) {
    if (std::this_thread::get_id() == shell.channel->main_thread) return true;
    log_line(*shell.channel->host, "window: " + std::string(what) + " asked off the window's thread, refused");
    return false;
}

// What the window does for the page channel. It does not hide while an
// installer starts.
WindowPrimitives primitives(Shell& shell) {
    WindowPrimitives window;
    window.post = [queue = shell.queue](std::function<void()> work) { return queue->post(std::move(work)); };
    window.run_script = [&shell](const std::string& script) {
        if (!on_window_thread(shell, "a script") || !shell.view) return;
        webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    };
    window.navigate = [&shell](const std::string& url) -> std::expected<void, std::string> {
        if (!on_window_thread(shell, "a navigation")) return std::unexpected(std::string("not on the window's thread"));
        if (shell.view) webkit_web_view_load_uri(shell.view, url.c_str());
        return {};
    };
    window.end_loop = [&shell] {
        if (!on_window_thread(shell, "the end of the loop")) return;
        if (gtk_main_level() > 0) gtk_main_quit();
    };
    return window;
}

bool from_own_page(const Shell& shell) {
    const char* uri = webkit_web_view_get_uri(shell.view);
    return uri && on_own_origin(*shell.channel, uri);
}

// The window shows the launcher's page and nothing else. A file or link
// dropped on the window, a script or link that leads to another origin, or a
// request for a new window would replace the page (after which every command
// is refused): such navigations are refused and the page stays. Its own
// documents (a reload) load as usual, and a drop into one of its fields is
// handled by the page without any navigation.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto& shell = *static_cast<const Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && on_own_origin(*shell.channel, uri)) return FALSE;  // the default: go on
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Only the launcher's own page may call the core.
    if (!from_own_page(shell)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    std::unique_ptr<char, GFree> text(jsc_value_to_string(value));
    receive_page_message(*shell.channel, text ? text.get() : "");
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageFile* file = lookup_page_file(page_files(), path ? path : "/");
    if (!file) {
        ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page files are missing"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    std::string mime(file->mime);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(file->bytes.size()).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPagePolicy).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void trace_first_paint(WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, kFirstPaintScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            if (value && jsc_value_is_number(value.get())) {
                trace_startup_at("first-paint", static_cast<long long>(jsc_value_to_double(value.get()) * 1e6));
            }
        },
        nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    PageChannel& channel = *static_cast<Shell*>(data)->channel;
    if (event == WEBKIT_LOAD_COMMITTED) document_committed(channel);
    if (!channel.page_loaded_once) {
        if (event == WEBKIT_LOAD_COMMITTED) trace_startup("load-committed");
        if (event == WEBKIT_LOAD_FINISHED) trace_startup("load-finished");
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (!channel.page_loaded_once && startup_trace_enabled()) trace_first_paint(view);
    document_loaded(channel);
}

void install_probe(Shell& shell) {
    Probe& probe = shell.channel->probe;
    probe.eval = [&shell](const std::string& script,
                          std::function<void(std::expected<std::string, std::string>)> done) {
        auto boxed = std::make_unique<std::function<void(std::expected<std::string, std::string>)>>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user) {
                std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> cb(
                    static_cast<std::function<void(std::expected<std::string, std::string>)>*>(user));
                GError* raw_error = nullptr;
                GObjectPtr<JSCValue> value(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
                ErrorPtr error(raw_error);
                if (!value) {
                    (*cb)(std::unexpected(std::string(error ? error->message : "script failed")));
                    return;
                }
                if (jsc_value_is_undefined(value.get())) {
                    (*cb)(std::string("null"));
                    return;
                }
                std::unique_ptr<char, GFree> json(jsc_value_to_json(value.get(), 0));
                (*cb)(std::string(json ? json.get() : "null"));
            },
            boxed.release());
    };
    probe.inner_width = [&shell] { return gtk_widget_get_allocated_width(GTK_WIDGET(shell.view)); };
    probe.inner_height = [&shell] { return gtk_widget_get_allocated_height(GTK_WIDGET(shell.view)); };
    probe.resizable = [&shell] { return gtk_window_get_resizable(GTK_WINDOW(shell.window)) != FALSE; };
    probe.snapshot = [&shell](const std::filesystem::path& png, std::function<void(bool)> done) {
        struct Pending {
            std::filesystem::path png;
            std::function<void(bool)> done;
        };
        auto pending = std::make_unique<Pending>(Pending{png, std::move(done)});
        webkit_web_view_get_snapshot(
            shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(user));
                GError* raw_error = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
                ErrorPtr error(raw_error);
                bool ok = surface && cairo_surface_write_to_png(surface, p->png.c_str()) == CAIRO_STATUS_SUCCESS;
                if (surface) cairo_surface_destroy(surface);
                p->done(ok);
            },
            pending.release());
    };
}

// The set-up step: the window "main" with its webview, data folder and zoom.
std::expected<void, std::string> set_up(Shell& shell) {
    const auto& config = shell.options().config;
    const auto& window_config = config.window;
    std::filesystem::path data_folder = shell.options().paths.window_data;
    if (auto made = platform::make_data_dir(shell.options().paths.data); !made) return std::unexpected(made.error());
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    if (ec) return std::unexpected(os_error_text(ec));

    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", (data_folder / "cache").c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    webkit_web_context_register_uri_scheme(context.get(), kScheme, serve_page_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
    g_signal_connect(content.get(), "script-message-received::launcher", G_CALLBACK(on_script_message), &shell);
    if (!webkit_user_content_manager_register_script_message_handler(content.get(), "launcher")) {
        return std::unexpected(std::string("the command channel could not be registered"));
    }

    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The page is drawn without the GL compositor: what changes is repainted
    // alone, into one backing store. Composited, each change (a pulsing dot,
    // the clock) had the compositor draw and blend every full-window layer
    // again: without a GPU (Mesa's software GL) that kept two cores busy while
    // the page sat still, and the layers, textures and GL state held a third of
    // the web process's memory. Backdrop blurs are drawn by the compositor
    // only: the page blurs what shows behind its dialog with a painted filter,
    // and its bands and panels over the still, smooth background look the same
    // unblurred.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    trace_startup("view");

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(shell.window), window_config.title.c_str());
    gtk_widget_set_name(shell.window, window_config.label.c_str());
    gtk_window_set_resizable(GTK_WINDOW(shell.window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(shell.window), TRUE);
    gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(shell.window), config.package_name.c_str());
    gtk_widget_set_size_request(GTK_WIDGET(shell.view), window_config.width, window_config.height);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& s = *static_cast<Shell*>(data);
                         s.window = nullptr;
                         s.view = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     &shell);

    webkit_web_view_set_zoom_level(shell.view, window_config.zoom);
    install_probe(shell);

    if (auto opened = open_page(*shell.channel); !opened) return std::unexpected(opened.error());
    gtk_widget_show_all(shell.window);
    gtk_window_present(GTK_WINDOW(shell.window));
    return {};
}

}  // namespace

int run(Options options) {
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "the launcher could not start: the display cannot be opened\n");
        return 101;
    }
    trace_startup("display");

    Shell shell;
    shell.channel = open_page_channel(std::move(options), kOrigin, primitives(shell));
    log_line(*shell.channel->host, "window: WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                                       std::to_string(webkit_get_minor_version()) + "." +
                                       std::to_string(webkit_get_micro_version()));

    // The set-up step runs once the loop is ready.
    g_idle_add_once(
        [](gpointer data) {
            auto& s = *static_cast<Shell*>(data);
            if (auto done = set_up(s); !done) {
                std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
                std::fflush(stderr);
                _exit(101);
            }
        },
        &shell);

    gtk_main();
    // Nothing runs on the window's thread any more: what is left is dropped,
    // and what comes later is refused, before the window goes.
    shell.queue->close();
    if (shell.channel->options.on_loop_ended) shell.channel->options.on_loop_ended();
    if (shell.window) gtk_widget_destroy(shell.window);
    int code = shell.channel->exit_code;
    if (shell.channel->restart_requested) {
        auto restarted = platform::restart_program();  // returns only on failure
        std::fprintf(stderr, "the launcher could not restart: %s\n", restarted.error().c_str());
        return 1;
    }
    return code;
}

}  // namespace av::shell
