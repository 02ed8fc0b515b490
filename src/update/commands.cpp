#include "update/commands.hpp"

#include <mutex>
#include <optional>

#include "update/updater.hpp"

namespace av {
namespace {

// The update found by the last check of this process.
std::mutex found_mutex;
std::optional<update::Update> found;

void remember(std::optional<update::Update> u) {
    std::scoped_lock lock(found_mutex);
    found = std::move(u);
}

std::optional<update::Update> recall() {
    std::scoped_lock lock(found_mutex);
    return found;
}

Task<CommandResult> run_check(std::shared_ptr<App> app, Json) {
    // Each awaited task is made in its own statement: g++ 12 may destroy
    // temporaries of a co_await full-expression twice.
    auto checking = update::check(update::settings_from(app->config));
    auto result = co_await std::move(checking);
    if (!result) {
        remember(std::nullopt);
        co_return std::unexpected(result.error());
    }
    remember(*result);
    if (!*result) co_return std::string("null");
    co_return to_json_text(update::describe(**result));
}

void emit_event(App& app, const update::DownloadEvent& event) {
    if (!app.emit) return;
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    switch (event.kind) {
        case update::DownloadEvent::Kind::Started:
            if (event.content_length) data["contentLength"] = *event.content_length;
            app.emit("Started", to_json_text(data));
            break;
        case update::DownloadEvent::Kind::Progress:
            data["chunkLength"] = event.chunk_length;
            app.emit("Progress", to_json_text(data));
            break;
        case update::DownloadEvent::Kind::Finished: app.emit("Finished", to_json_text(data)); break;
    }
}

Task<CommandResult> run_install(std::shared_ptr<App> app, Json) {
    auto update = recall();
    if (!update) co_return std::unexpected(std::string("no update was found by the last check"));
    update::InstallHooks hooks;
    hooks.before_exit = [app] {
        if (app->before_exit) app->before_exit();
    };
    hooks.exit = [app] {
        if (app->exit) app->exit(0);
    };
    update::EventSink on_event = [app](const update::DownloadEvent& event) { emit_event(*app, event); };
    auto installing = update::download_and_install(update::settings_from(app->config), std::move(*update),
                                                   std::move(on_event), std::move(hooks));
    auto installed = co_await std::move(installing);
    if (!installed) co_return std::unexpected(installed.error());
    co_return std::string("null");
}

}  // namespace

void add_update_commands(std::vector<Command>& commands) {
    commands.push_back({"updater:check", false, {}, run_check});
    commands.push_back({"updater:install", false, {}, run_install});
}

}  // namespace av
