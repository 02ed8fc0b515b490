#pragma once
// Each module adds its commands to the launcher's table.

#include "lib/bridge.hpp"

#include <vector>

namespace av {

// "app:version" and the other functions the shell offers the page.
void add_shell_facilities(std::vector<Command>& commands);
// "latest" and "news".
void add_convex_commands(std::vector<Command>& commands);
// "installed", "install" and "launch".
void add_install_commands(std::vector<Command>& commands);
// "sign_in", "resume", "sign_out" and "edition".
void add_account_commands(std::vector<Command>& commands);
// "updater:check" and "updater:install".
void add_update_commands(std::vector<Command>& commands);

}  // namespace av
