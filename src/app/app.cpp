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

// A pointer to one part of the context that shares its ownership.
template <class Part>
std::shared_ptr<Part> part_of(const std::shared_ptr<App>& app, Part App::*member) {
    return std::shared_ptr<Part>(app, &((*app).*member));
}

}  // namespace

Paths program_paths() { return paths_in(data_dir()); }

std::shared_ptr<App> make_app(Config config, Paths paths) {
    auto app = std::make_shared<App>();
    app->host.config = std::move(config);
    app->host.paths = std::move(paths);
    return app;
}

std::shared_ptr<Host> host_of(const std::shared_ptr<App>& app) { return part_of(app, &App::host); }

CommandTable command_table(const std::shared_ptr<App>& app) {
    const std::shared_ptr<const Host> host = host_of(app);
    CommandTable table;
    add_shell_facilities(table, host);
    releases::add_commands(table, host);
    install::add_commands(table, host, part_of(app, &App::installation));
    account::add_commands(table, host, part_of(app, &App::access_token));
    update::add_commands(table, host, part_of(app, &App::found_update));
    return table;
}

}  // namespace av::app
