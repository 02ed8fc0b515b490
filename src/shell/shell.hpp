#pragma once
// The window shell: one window hosting the system webview, the page files
// served under the window's own origin, the command channel from the page and
// events from the core. This header names no toolkit type, so a WebView2
// backend can sit behind it as well as the WebKitGTK one.

#include "lib/bridge.hpp"
#include "lib/config.hpp"
#include "lib/paths.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace av::shell {

// Access to the running window for tests and tooling; every member must be
// called on the shell's main thread.
struct Probe {
    // Evaluates a script in the page; `done` receives the value as JSON text
    // (scripts may return a promise) or the error.
    std::function<void(const std::string& script, std::function<void(std::expected<std::string, std::string>)> done)>
        eval;
    std::function<int()> inner_width;  // window content size in logical pixels
    std::function<int()> inner_height;
    std::function<bool()> resizable;
    std::function<void(const std::filesystem::path& png, std::function<void(bool)> done)> snapshot;
    // Asks the view to load `uri` from outside the page, as a file or link
    // dropped on the window does.
    std::function<void(const std::string& uri)> load;
    std::function<void(int code)> quit;
};

struct Options {
    Config config;
    Paths paths;                             // where the launcher keeps its files, the window's web data among them
    const CommandTable* commands = nullptr;  // the command table (e.g. the launcher's, from app/)
    // The hooks the commands were built with; the shell fills in emit, exit
    // and restart before the first command runs. None: the shell keeps its own.
    std::shared_ptr<Host> host;
    // The command during which the host's before_exit may hide the window to
    // start the launcher's installer: when it fails, the window shows again.
    std::string installer_command;
    // Called once the page has finished loading; tests only.
    std::function<void(Probe&)> on_page_loaded;
    // Called each time a later document has finished loading (a reload); tests only.
    std::function<void(Probe&)> on_page_reloaded;
    // Called on the window's thread once its loop has ended and it takes no
    // more work, before the window is destroyed; tests only.
    std::function<void()> on_loop_ended;
};

// Runs the shell until the window closes or the core asks to exit, and returns
// the exit status. Start-up failures are printed on standard error and give 101.
int run(Options options);

}  // namespace av::shell
