#include "app/app.hpp"

#include "account/commands.hpp"
#include "install/commands.hpp"
#include "lib/data_dir.hpp"
#include "releases/commands.hpp"
#include "update/commands.hpp"

#include <utility>

namespace av::app {
namespace {

// What the shell offers the page besides the launcher's own commands.
void add_shell_facilities(CommandTable& table, std::shared_ptr<const Host> host) {
    table.push_back(sync_command(
        "app:version", [host](const Json&) -> CommandResult { return to_json_text(Json(host->config.version)); }));
    table.push_back(sync_command("process:restart", [host](const Json&) -> CommandResult {
        if (!host->restart) return std::unexpected(std::string("restart is not available here"));
        host->restart();
        return std::string("null");
    }));
}

// A pointer to one part of the shared state that shares its ownership.
template <class Part>
std::shared_ptr<Part> part_of(const std::shared_ptr<State>& state, Part State::*member) {
    return std::shared_ptr<Part>(state, &((*state).*member));
}

}  // namespace

App::App(Config config, Paths paths) : state(std::make_shared<State>()) {
    state->host.config = std::move(config);
    state->host.paths = std::move(paths);
}

App::~App() {
    // No task runs any more while the engine stops: the engine's own thread
    // may still hand readers to the runtime, which keeps them unrun.
    runtime.stop();
}

Paths program_paths() { return paths_in(data_dir()); }

std::unique_ptr<App> make_app(Config config, Paths paths) {
    return std::make_unique<App>(std::move(config), std::move(paths));
}

std::shared_ptr<Host> host_of(const App& app) { return part_of(app.state, &State::host); }

CommandTable command_table(const App& app) {
    const std::shared_ptr<const Host> host = host_of(app);
    CommandTable table;
    add_shell_facilities(table, host);
    releases::add_commands(table, host);
    install::add_commands(table, host, part_of(app.state, &State::installation));
    account::add_commands(table, host, part_of(app.state, &State::access_token));
    update::add_commands(table, host, part_of(app.state, &State::found_update));
    return table;
}

}  // namespace av::app
