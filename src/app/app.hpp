#pragma once
// The launcher's composition: the application context, which owns the engines
// the commands run on and the state a running launcher keeps between
// commands, and the command table built on it. The window shell, the
// command-line driver and the tests all start here.

#include "account/session.hpp"
#include "install/pipeline.hpp"
#include "lib/bridge.hpp"
#include "lib/paths.hpp"
#include "lib/runtime.hpp"
#include "log/log.hpp"
#include "net/http.hpp"
#include "update/updater.hpp"

#include <memory>

namespace av::app {

// What the commands share: they hold it, so it lives as long as the last of
// them.
struct State {
    Host host;                           // configuration, paths and the shell's hooks
    account::TokenSlot access_token;     // the signed-in account's access token
    install::InstallGuard installation;  // one install at a time
    update::FoundUpdate found_update;    // what the last "updater:check" found
    std::shared_ptr<log::LogFile> log;   // launcher.log in the data folder
};

// The application context. Its construction starts the runtime's pools and
// the HTTP engine (which sets libcurl up); its destruction stops the pools'
// threads, then the engine's, and joins them. The program owns it, never a
// command, so that it never ends on one of its own threads.
struct App {
    App(Config config, Paths paths);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    rt::Runtime runtime;  // made first, gone last: the engine resumes its readers on it
    http::Engine http;
    std::shared_ptr<State> state;
};

// The paths of the launcher as a program: below the data directory that the
// environment names (data_dir()). Read once, by the program's start-up.
Paths program_paths();

std::unique_ptr<App> make_app(Config config, Paths paths);

// The host as the commands and the shell see it; keeps the shared state alive.
std::shared_ptr<Host> host_of(const App& app);

// The log's first and last lines of a program built on the context: its name,
// version and system, then how it ended.
void log_start(const App& app, std::string_view program);
void log_end(const App& app, std::string_view program, int status);

// The nine commands and the shell's facilities ("app:version",
// "process:restart"), bound to the context's state. Each call is logged with
// its name, how long it took and how it ended (a failure with its text);
// never its arguments or its result.
CommandTable command_table(const App& app);

}  // namespace av::app
