#pragma once
// The launcher's composition: the application context, which owns the state a
// running launcher keeps between commands, and the command table built on it.
// The window shell, the command-line driver and the tests all start here.

#include "account/session.hpp"
#include "install/pipeline.hpp"
#include "lib/bridge.hpp"
#include "log/log.hpp"
#include "update/updater.hpp"

#include <memory>

namespace av::app {

struct App {
    Host host;                           // configuration and the shell's hooks
    account::TokenSlot access_token;     // the signed-in account's access token
    install::InstallGuard installation;  // one install at a time
    update::FoundUpdate found_update;    // what the last "updater:check" found
    std::shared_ptr<log::LogFile> log;   // launcher.log in the data folder
};

std::shared_ptr<App> make_app(Config config);

// The host as the commands and the shell see it; keeps the whole context alive.
std::shared_ptr<Host> host_of(const std::shared_ptr<App>& app);

// The log's first and last lines of a program built on the context: its name,
// version and system, then how it ended.
void log_start(const App& app, std::string_view program);
void log_end(const App& app, std::string_view program, int status);

// The nine commands and the shell's facilities ("app:version",
// "process:restart"), bound to `app`. Each call is logged with its name, how
// long it took and how it ended (a failure with its text); never its
// arguments or its result.
CommandTable command_table(const std::shared_ptr<App>& app);

}  // namespace av::app
