#pragma once
// The launcher's composition: the application context, which owns the state a
// running launcher keeps between commands, and the command table built on it.
// The window shell, the command-line driver and the tests all start here.

#include "account/session.hpp"
#include "install/pipeline.hpp"
#include "lib/bridge.hpp"
#include "update/updater.hpp"

#include <memory>

namespace av::app {

struct App {
    Host host;                           // configuration and the shell's hooks
    account::TokenSlot access_token;     // the signed-in account's access token
    install::InstallGuard installation;  // one install at a time
    update::FoundUpdate found_update;    // what the last "updater:check" found
};

// The paths of the launcher as a program: below the data directory that the
// environment names (data_dir()). Read once, by the program's start-up.
Paths program_paths();

std::shared_ptr<App> make_app(Config config, Paths paths);

// The host as the commands and the shell see it; keeps the whole context alive.
std::shared_ptr<Host> host_of(const std::shared_ptr<App>& app);

// The nine commands and the shell's facilities ("app:version",
// "process:restart"), bound to `app`.
CommandTable command_table(const std::shared_ptr<App>& app);

}  // namespace av::app
