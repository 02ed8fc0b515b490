// ashen-vigil-launcher: builds the application context on a short-lived
// thread with an 8 MiB stack, then runs the window shell on the main thread.

#include "shell/page_files.hpp"
#include "shell/shell.hpp"
#include "shell/startup_trace.hpp"

#include "app/app.hpp"
#include "lib/config.hpp"
#include "lib/runtime.hpp"
#include "update/commands.hpp"
#include "update/installer.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <pthread.h>

namespace {

constexpr const char* kProgram = "ashen-vigil-launcher";

struct ContextJob {
    std::unique_ptr<av::app::App> app;
    std::optional<av::shell::Options> options;
    av::CommandTable commands;
};

void* build_context(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = av::app::program_paths();
    job.app = av::app::make_app(options.config, options.paths);
    av::app::log_start(*job.app, kProgram);
    options.host = av::app::host_of(*job.app);
    job.commands = av::app::command_table(*job.app);
    options.commands = &job.commands;
    options.installer_command = std::string(av::update::kInstallCommand);
    // The page must be there; a launcher without its page cannot start.
    if (av::shell::lookup_page_file(av::shell::page_files(), "/index.html") != nullptr) {
        job.options = std::move(options);
    }
    return nullptr;
}

}  // namespace

int main() {
    av::shell::trace_startup("main");
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return 101;
    }
    pthread_join(thread, nullptr);
    if (!job.options) {
        std::fputs("The generated application context failed during creation.\n", stderr);
        if (job.app) av::app::log_end(*job.app, kProgram, 101);
        return 101;
    }
    av::shell::trace_startup("context");
    // The installers of earlier self-updates that have ended leave their
    // folders behind: swept on the blocking pool while the window starts,
    // so that no temporary folder, however large, delays it.
    av::rt::spawn_blocking([] {
        std::error_code error;
        if (const auto temporary = std::filesystem::temp_directory_path(error); !error) {
            av::update::remove_ended_installer_folders(temporary);
        }
    });
    const int status = av::shell::run(std::move(*job.options));
    av::app::log_end(*job.app, kProgram, status);
    return status;
}
