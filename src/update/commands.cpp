/*
 * Provides the two updater commands of the command table. A check stores its outcome in the shared
 * FoundUpdate, and an install reads it back from there, so an install does nothing but fail until
 * a check has found an update. Both answer with JSON text on success and a plain error string on
 * failure, and download progress reaches the host through its emit callback.
 */
#include "update/commands.hpp"

#include <utility>

namespace av::update {
namespace {

// The shared pointers are taken by value so that the coroutine's own copies keep both objects
// alive while it is suspended.
Task<CommandResult> check_command(std::shared_ptr<const Host> host, std::shared_ptr<FoundUpdate> found) {
    auto result = co_await check(settings_from(host->config));
    if (!result) {
        // A failed check also drops the update found earlier, so a later install cannot use a
        // stale result.
        found->remember(std::nullopt);
        co_return std::unexpected(result.error());
    }
    found->remember(*result);
    log_line(*host, *result ? "update check: " + (*result)->version + " offered over " + host->config.version
                            : "update check: " + host->config.version + " is the latest");
    if (!*result) co_return std::string("null");
    co_return to_json_text(describe(**result));
}

void emit_event(const Host& host, const DownloadEvent& event) {
    if (!host.emit) return;
    // Starting from an explicit object makes an event without fields carry an empty object rather
    // than null, as when the content length is unknown.
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    switch (event.kind) {
        case DownloadEvent::Kind::started:
            if (event.content_length) data["contentLength"] = *event.content_length;
            host.emit("Started", to_json_text(data));
            break;
        case DownloadEvent::Kind::progress:
            data["chunkLength"] = event.chunk_length;
            host.emit("Progress", to_json_text(data));
            break;
        case DownloadEvent::Kind::finished: host.emit("Finished", to_json_text(data)); break;
    }
}

Task<CommandResult> install_command(std::shared_ptr<const Host> host, std::shared_ptr<FoundUpdate> found) {
    auto update = found->recall();
    if (!update) co_return std::unexpected(std::string("no update was found by the last check"));
    InstallHooks hooks;
    // Each hook holds its own reference to the host and tolerates a callback that was left unset.
    hooks.before_exit = [host] {
        if (host->before_exit) host->before_exit();
    };
    hooks.exit = [host] {
        if (host->exit) host->exit(0);
    };
    EventSink on_event = [host](const DownloadEvent& event) { emit_event(*host, event); };
    auto installed = co_await download_and_install(settings_from(host->config), std::move(*update), std::move(on_event),
                                                   std::move(hooks));
    if (!installed) co_return std::unexpected(installed.error());
    co_return std::string("null");
}

}  // namespace

void add_commands(CommandTable& table, std::shared_ptr<const Host> host, std::shared_ptr<FoundUpdate> found) {
    table.push_back(async_command("updater:check", [host, found](Json) { return check_command(host, found); }));
    table.push_back(
        async_command(std::string(kInstallCommand), [host, found](Json) { return install_command(host, found); }));
}

}  // namespace av::update
