/*
 * Takes a command call from its name and arguments to exactly one reply. Both dispatch functions
 * look the name up in the table and hand over to a common runner, which checks the arguments and
 * either calls the body directly or starts a task. Command bodies read their arguments through the
 * typed lookups, which return errors as values in one wording.
 */
#include "lib/bridge.hpp"

#include "lib/runtime.hpp"

#include <algorithm>

namespace av {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view description) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += description;
    return text;
}

// The result refers into args and is valid only as long as args is. Arguments that are not an
// object are reported as a missing key.
std::expected<std::reference_wrapper<const Json>, std::string> arg_value(const Json& args, std::string_view key,
                                                                         std::string_view command) {
    if (args.is_object()) {
        auto it = args.find(std::string(key));
        if (it != args.end()) return std::cref(*it);
    }
    std::string description = "command ";
    description += command;
    description += " missing required key ";
    description += key;
    return std::unexpected(invalid_args(key, command, description));
}

// Converts nothing: a number or a null under the key is an error, not a text.
template <>
std::expected<std::string, std::string> arg<std::string>(const Json& args, std::string_view key,
                                                         std::string_view command) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    const Json& v = value->get();
    if (!v.is_string()) {
        return std::unexpected(
            invalid_args(key, command, "invalid type: " + json_type_name(v) + ", expected a string"));
    }
    return v.get<std::string>();
}

template <>
std::expected<bool, std::string> arg<bool>(const Json& args, std::string_view key, std::string_view command) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    const Json& v = value->get();
    if (!v.is_boolean()) {
        return std::unexpected(
            invalid_args(key, command, "invalid type: " + json_type_name(v) + ", expected a boolean"));
    }
    return v.get<bool>();
}

// Accepts a value of any kind, null included, so the caller must check its shape; only a missing
// key fails.
template <>
std::expected<Json, std::string> arg<Json>(const Json& args, std::string_view key, std::string_view command) {
    auto value = arg_value(args, key, command);
    if (!value) return std::unexpected(value.error());
    return value->get();
}

// The test is needed because calling an empty std::function throws.
void log_line(const Host& host, std::string_view text) {
    if (host.log) host.log(text);
}

std::string command_not_found(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

// The flag and the filled-in body must agree: the runner picks the body by the flag alone, and the
// other one stays empty.
Command sync_command(std::string name, std::function<CommandResult(const Json& args)> body) {
    return Command{std::move(name), true, std::move(body), {}};
}

Command async_command(std::string name, std::function<Task<CommandResult>(Json args)> body) {
    return Command{std::move(name), false, {}, std::move(body)};
}

namespace {

// Names match exactly, and the first of two equal names wins. The pointer leads into the table, so
// it holds only while the table is unchanged.
const Command* find_command(const CommandTable& table, const std::string& name) {
    auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    return command == table.end() ? nullptr : &*command;
}

void run(const Command& command, Json args, std::function<void(CommandResult)> reply) {
    // Comes before the choice of body, so even an asynchronous command replies at once, on the
    // caller's thread, when its arguments are refused.
    if (args.is_discarded() || !args.is_object()) {
        reply(std::unexpected("invalid args for command `" + command.name + "`: the arguments are not a JSON object"));
        return;
    }
    if (command.synchronous) {
        reply(command.run_sync(args));
        return;
    }
    // The arguments and the reply are moved into the task and its completion callback, since both
    // are needed after this function has returned.
    rt::start(command.run_async(std::move(args)),
              [reply = std::move(reply)](CommandResult result) { reply(std::move(result)); });
}

}  // namespace

void dispatch(const CommandTable& table, const std::string& name, const std::string& args_json,
              std::function<void(CommandResult)> reply) {
    const Command* command = find_command(table, name);
    if (!command) {
        reply(std::unexpected(command_not_found(name)));
        return;
    }
    // Empty text counts as an object without members, so a command that takes no arguments can be
    // called with none.
    run(*command, read_json(args_json.empty() ? std::string_view("{}") : std::string_view(args_json)),
        std::move(reply));
}

void dispatch_decoded(const CommandTable& table, const std::string& name, Json args,
                      std::function<void(CommandResult)> reply) {
    const Command* command = find_command(table, name);
    if (!command) {
        reply(std::unexpected(command_not_found(name)));
        return;
    }
    run(*command, std::move(args), std::move(reply));
}

}  // namespace av
