#include "app/app.hpp"

#include "account/commands.hpp"
#include "install/commands.hpp"
#include "releases/commands.hpp"
#include "update/commands.hpp"

#include "lib/data_dir.hpp"
#include "platform/system.hpp"

#include <chrono>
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

using Clock = std::chrono::steady_clock;

void log_outcome(const Host& host, const std::string& name, Clock::time_point started, const CommandResult& result) {
    std::string text = "command " + name + ": ";
    text += result ? "ok" : "failed";
    text += " in " + log::duration_text(Clock::now() - started);
    if (!result) text += ": " + result.error();
    log_line(host, text);
}

// The task of an asynchronous command, logged once it has ended; a free
// coroutine function with its captures by value (see task.hpp).
Task<CommandResult> logged(Task<CommandResult> task, std::shared_ptr<const Host> host, std::string name) {
    const auto started = Clock::now();
    CommandResult result = co_await task;
    log_outcome(*host, name, started, result);
    co_return result;
}

Command logged(Command command, const std::shared_ptr<const Host>& host) {
    if (command.synchronous) {
        command.run_sync = [run = std::move(command.run_sync), host, name = command.name](const Json& args) {
            const auto started = Clock::now();
            CommandResult result = run(args);
            log_outcome(*host, name, started, result);
            return result;
        };
    } else {
        command.run_async = [run = std::move(command.run_async), host, name = command.name](Json args) {
            return logged(run(std::move(args)), host, name);
        };
    }
    return command;
}

}  // namespace

std::shared_ptr<App> make_app(Config config) {
    auto app = std::make_shared<App>();
    app->host.config = std::move(config);
    app->log = std::make_shared<log::LogFile>();
    app->log->folder = data_dir();
    app->host.log = [log = app->log](std::string_view text) { log::write(*log, text); };
    return app;
}

void log_start(const App& app, std::string_view program) {
    log_line(app.host,
             std::string(program) + " " + app.host.config.version + " started on " + platform::system_description());
}

void log_end(const App& app, std::string_view program, int status) {
    log_line(app.host, std::string(program) + " ended with status " + std::to_string(status));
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
    for (Command& command : table) command = logged(std::move(command), host);
    return table;
}

}  // namespace av::app
