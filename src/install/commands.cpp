#include "install/commands.hpp"

#include "install/installed.hpp"
#include "install/launch.hpp"
#include "install/swap.hpp"
#include "install/update.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"

#include <utility>

namespace av::install {
namespace {

// The page asks for the installed record while it starts; the record is a
// file, read on a worker so that the window's thread never waits for the disk.
// What an install cut short left is first brought back to one whole build
// (on the blocking pool: an old build may have to be removed), unless an
// install runs, which owns the folders.
Task<CommandResult> installed_command(std::shared_ptr<const Host> host, std::shared_ptr<InstallGuard> guard) {
    if (auto running = guard->claim()) {
        const Paths& paths = host->paths;
        auto recover = [&paths, &host] { recover_interrupted_install(paths, host->log); };
        (void)co_await rt::blocking_checked(std::move(recover));
    }
    auto record = installed_game(host->paths);
    co_return record ? installed_json(*record) : std::string("null");
}

Task<CommandResult> install_command(std::shared_ptr<const Host> host, std::shared_ptr<InstallGuard> guard, Json args) {
    auto value = arg<Json>(args, "release", "install");
    if (!value) co_return std::unexpected(value.error());
    auto release = releases::release_from_argument(*value);
    if (!release) co_return std::unexpected(invalid_args("release", "install", release.error()));

    auto running = guard->claim();
    if (!running) co_return std::unexpected(std::string(kInstallRunning));

    auto installed = co_await install_release(host->config, host->paths, std::move(*release), host->emit, host->log);
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return installed_json(*installed);
}

// Checks every file of the installed game and puts back the missing or
// damaged ones; answers the record with the number of files put back.
Task<CommandResult> repair_command(std::shared_ptr<const Host> host, std::shared_ptr<InstallGuard> guard) {
    auto running = guard->claim();
    if (!running) co_return std::unexpected(std::string(kInstallRunning));
    const Emit& emit = host->emit;
    auto progress = [&emit](std::string_view stage, std::uint64_t done, std::uint64_t total) {
        if (emit) emit("install-progress", progress_json(stage, done, total));
    };
    auto repaired = co_await repair_game(host->config, host->paths, progress, host->log);
    if (!repaired) co_return std::unexpected(std::move(repaired.error()));
    Json answer = Json::parse(installed_json(repaired->record));
    answer["repaired"] = repaired->files;
    co_return to_json_text(answer);
}

// Starts the game, then asks the shell to end the launcher.
CommandResult launch_command(const Host& host, const Json& args) {
    auto renderer = arg<std::string>(args, "renderer", "launch");
    if (!renderer) return std::unexpected(renderer.error());
    if (auto started = start_game(host.paths, *renderer); !started) return std::unexpected(started.error());
    if (host.exit) host.exit(0);
    return std::string("null");
}

}  // namespace

void add_commands(CommandTable& table, std::shared_ptr<const Host> host, std::shared_ptr<InstallGuard> guard) {
    table.push_back(async_command("installed", [host, guard](Json) { return installed_command(host, guard); }));
    table.push_back(
        async_command("install", [host, guard](Json args) { return install_command(host, guard, std::move(args)); }));
    table.push_back(async_command("repair", [host, guard](Json) { return repair_command(host, guard); }));
    table.push_back(sync_command("launch", [host](const Json& args) { return launch_command(*host, args); }));
}

}  // namespace av::install
