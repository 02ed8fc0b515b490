#include "app/app.hpp"

#include "account/commands.hpp"
#include "install/commands.hpp"
#include "platform/data_dir.hpp"
#include "releases/commands.hpp"
#include "update/commands.hpp"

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

// A pointer to one part of the shared state that shares its ownership.
template <class Part>
std::shared_ptr<Part> part_of(const std::shared_ptr<State>& state, Part State::*member) {
    return std::shared_ptr<Part>(state, &((*state).*member));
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

App::App(Config config, Paths paths) : state(std::make_shared<State>()) {
    state->log = std::make_shared<log::LogFile>();
    state->log->folder = paths.data;
    state->host.config = std::move(config);
    state->host.paths = std::move(paths);
    state->host.log = [log = state->log](std::string_view text) { log::write(*log, text); };
}

App::~App() {
    // No task runs any more while the engine stops: the engine's own thread
    // may still hand readers to the runtime, which keeps them unrun.
    runtime.stop();
}

void log_start(const App& app, std::string_view program) {
    const Host& host = app.state->host;
    log_line(host, std::string(program) + " " + host.config.version + " started on " + platform::system_description());
}

void log_end(const App& app, std::string_view program, int status) {
    log_line(app.state->host, std::string(program) + " ended with status " + std::to_string(status));
}

Paths program_paths() { return paths_in(platform::data_dir()); }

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
    for (Command& command : table) command = logged(std::move(command), host);
    return table;
}

}  // namespace av::app
