#pragma once
// The command bridge: the page (or the command-line driver) calls a command by
// name with one JSON object of arguments and gets one JSON result or one error
// text. Synchronous commands run on the caller's thread (the window's thread in
// the launcher); the others run as tasks on the asynchronous runtime.
//
// The bridge knows no command: the program that composes the core builds the
// table, and each command's body captures what it works on.

#include "lib/config.hpp"
#include "lib/json.hpp"
#include "lib/paths.hpp"
#include "lib/task.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace av {

// The result as JSON text, or the error text shown to the player.
using CommandResult = std::expected<std::string, std::string>;

// What the program around the core offers the commands: the configuration,
// where the launcher keeps its files, the event channel to every page of the
// application and the ways to end it. The shell fills the hooks in before the
// first command runs.
struct Host {
    Config config;
    Paths paths;
    std::function<void(const std::string& event, const std::string& payload_json)> emit;
    std::function<void(int code)> exit;
    std::function<void()> restart;  // start the launcher anew, then exit
    // The shell's clean-up before the process ends for an installer; it may
    // run on any thread and must leave the window usable, since starting the
    // installer can still fail.
    std::function<void()> before_exit;
    // One line for the launcher's log, when the program keeps one; never a
    // password, a token or a signature. Callable from any thread.
    std::function<void(std::string_view text)> log;
};

// Writes `text` to the host's log, if it has one.
void log_line(const Host& host, std::string_view text);

struct Command {
    std::string name;
    bool synchronous = false;
    std::function<CommandResult(const Json& args)> run_sync;
    std::function<Task<CommandResult>(Json args)> run_async;
};

using CommandTable = std::vector<Command>;

// The two ways a module registers a command. An asynchronous body is a plain
// function that hands its captures to a free coroutine function by value (see
// task.hpp for why a capturing lambda must not itself be the coroutine).
Command sync_command(std::string name, std::function<CommandResult(const Json& args)> body);
Command async_command(std::string name, std::function<Task<CommandResult>(Json args)> body);

// The rejection for an argument that is missing or has the wrong type. An
// argument's value is never part of it (it may be a password, and the failure
// is logged): a wrong type is told by its JSON kind alone.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view description);

// Looks up one argument; a missing key is rejected with the invalid-arguments text.
std::expected<std::reference_wrapper<const Json>, std::string> arg_value(const Json& args, std::string_view key,
                                                                         std::string_view command);

template <class T>
std::expected<T, std::string> arg(const Json& args, std::string_view key, std::string_view command);

template <>
std::expected<std::string, std::string> arg<std::string>(const Json& args, std::string_view key,
                                                         std::string_view command);
template <>
std::expected<bool, std::string> arg<bool>(const Json& args, std::string_view key, std::string_view command);
template <>
std::expected<Json, std::string> arg<Json>(const Json& args, std::string_view key, std::string_view command);

// The text of the rejection for a name that is not in the table.
std::string command_not_found(std::string_view name);

// Runs one call. `reply` is called exactly once: before dispatch returns for a
// synchronous command or an unknown name, later and on a worker thread otherwise.
void dispatch(const CommandTable& table, const std::string& name, const std::string& args_json,
              std::function<void(CommandResult)> reply);

// The same for arguments the caller has already decoded (the page's message,
// read once as a whole): they must be a JSON object.
void dispatch_decoded(const CommandTable& table, const std::string& name, Json args,
                      std::function<void(CommandResult)> reply);

}  // namespace av
