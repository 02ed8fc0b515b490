#pragma once
// The page channel, one for both windows: the page's calls decoded and run
// through the command table, each reply sent to the document that made the
// call and to no later one, the core's events sent to the page, the host's
// hooks filled in (events, exit, restart and, where the window can hide, the
// self-update's before-exit and showing the window again when its installer
// could not start), and the probe of the tests. A window backend supplies its
// primitives and tells the channel what its webview reports; it names no
// command and keeps no handle of its own for other threads.

#include "shell/shell.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace av::shell {

// What a window backend does for the channel. `post` may be called from any
// thread at any time, even once the window is gone; the others are called on
// the window's thread only, while the window's shell lives.
struct WindowPrimitives {
    // Queues work for the window's thread; it never runs in the caller, even
    // on that thread. False when the work is refused: the window's loop has
    // ended. Work queued but never run is destroyed.
    std::function<bool(std::function<void()> work)> post;
    // Evaluates a script in the document shown; its value is dropped.
    std::function<void(const std::string& script)> run_script;
    std::function<std::expected<void, std::string>(const std::string& url)> navigate;
    // Ends the window's loop; the process's status is the channel's exit_code.
    std::function<void()> end_loop;
    // Hides the window, true when there was one to hide, and shows it again.
    // None: the window stays in view while an installer starts.
    std::function<bool()> hide;
    std::function<void()> show;
};

struct PageChannel : std::enable_shared_from_this<PageChannel> {
    Options options;
    std::shared_ptr<Host> host;
    WindowPrimitives window;
    std::string origin;  // the page's own origin: the window's, or the development server's
    std::thread::id main_thread;
    int exit_code = 0;
    bool restart_requested = false;
    bool page_loaded_once = false;
    // Counts the documents shown; a reply goes only to the document that asked.
    unsigned page_generation = 0;
    // Hidden while a launcher installer is being started, shown again if it
    // cannot be.
    bool hidden_for_installer = false;
    // The backend fills in what it measures; the channel, load and quit.
    Probe probe;
    long long next_probe = 1;
    std::map<long long, std::function<void(std::expected<std::string, std::string>)>> probes;
};

// Opens the channel on the window's thread (the caller's) and fills in the
// host's hooks before any command runs. `own_origin` is the window's own,
// which the development server's replaces when the configuration names one.
std::shared_ptr<PageChannel> open_page_channel(Options options, std::string_view own_origin, WindowPrimitives window);

// Whether `url` is on the page's own origin: only its documents are shown and
// only they may call the core.
bool on_own_origin(const PageChannel& channel, std::string_view url);

// Navigates to the configured page.
std::expected<void, std::string> open_page(PageChannel& channel);

// A message from a document of the page's own origin: a call to the core,
// or a probe's answer. Anything else is dropped.
void receive_page_message(PageChannel& channel, std::string_view message);

// A new document replaces the one shown: later replies to the old one's
// calls are dropped.
void document_committed(PageChannel& channel);

// A document has finished loading: the first one, then each later one (a
// reload), is offered to the tests' hook.
void document_loaded(PageChannel& channel);

void quit(PageChannel& channel, int code);

// The probe's eval for a webview that hands no script's value back: the
// script's value comes back as a message of the page, posted with the
// function `post_message` names (e.g. "window.chrome.webview.postMessage").
void eval_through_messages(PageChannel& channel, std::string_view post_message, const std::string& script,
                           std::function<void(std::expected<std::string, std::string>)> done);

}  // namespace av::shell
