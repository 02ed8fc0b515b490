/*
 * Builds the launcher's command table once, on first use, by letting each module append its
 * commands; later calls return the same table.
 */
#include "lib/bridge.hpp"

#include "lib/commands.hpp"

namespace av {

const std::vector<Command>& launcher_commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> commands;
        add_shell_facilities(commands);
        add_convex_commands(commands);
        add_install_commands(commands);
        add_account_commands(commands);
        add_update_commands(commands);
        return commands;
    }();
    return table;
}

}  // namespace av
