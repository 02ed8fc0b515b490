#pragma once
// The command bridge: the page (or the command-line driver) calls a command by
// name with one JSON object of arguments and gets one JSON result or one error
// text. Synchronous commands run on the caller's thread (the GTK thread in the
// launcher); the others run as tasks on the asynchronous runtime.

#include "lib/config.hpp"
#include "lib/task.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace av {

using Json = nlohmann::json;

// The result as JSON text, or the error text shown to the player.
using CommandResult = std::expected<std::string, std::string>;

// What the shell hands to commands: the configuration, the event channel to
// every page of the application and the way to end the application.
struct App {
    Config config;
    std::function<void(const std::string& event, const std::string& payload_json)> emit;
    std::function<void(int code)> exit;
    std::function<void()> restart;  // start the launcher anew, then exit
    // The shell's clean-up before the process ends for an installer; it may
    // run on any thread and must leave the window usable, since starting the
    // installer can still fail.
    std::function<void()> before_exit;
};

// Asynchronous bodies are free coroutine functions taking their parameters by
// value (never a capturing lambda: its captures would die before the task).
struct Command {
    std::string name;
    bool synchronous = false;
    std::function<CommandResult(App&, const Json& args)> run_sync;
    std::function<Task<CommandResult>(std::shared_ptr<App>, Json args)> run_async;
};

// The rejection for an argument that is missing or has the wrong type.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view description);

// How a JSON value is named when it is not what a decoder expected, e.g.
// `string "abc"`, `boolean `true``, `null`, `map`.
std::string describe_unexpected(const Json& value);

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
void dispatch(const std::vector<Command>& table, const std::shared_ptr<App>& app, const std::string& name,
              const std::string& args_json, std::function<void(CommandResult)> reply);

// The launcher's own table: the nine commands and the shell's facilities.
const std::vector<Command>& launcher_commands();

// Serialises a value for a reply: compact, UTF-8 errors replaced.
std::string to_json_text(const Json& value);
template <class J>
std::string to_json_text(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace av
