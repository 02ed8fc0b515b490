#pragma once
// The launcher's self-update facility: asks the update route for a manifest,
// downloads the offered installer with progress events, verifies its minisign
// signature, writes it into a private temporary folder and starts it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/config.hpp"
#include "lib/task.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"

namespace av::update {

struct Settings {
    std::string endpoint;    // URL template of the update route
    std::string public_key;  // base64 text of the minisign .pub file
    InstallMode install_mode = InstallMode::passive;
    std::string current_version;  // the running launcher's version
    std::string user_agent;       // the facility's own
    Target target;
    bool restart_after_install = true;  // the page relies on the new launcher coming back
    // A route or download that sends nothing for this long fails (Config's limits).
    std::chrono::seconds check_stall{30};
    std::chrono::seconds download_stall{60};
};

Settings settings_from(const Config& config);

// A manifest longer than this is refused while it arrives, like an unreachable
// route: real manifests are a few kilobytes.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;

inline constexpr const char* kFetchFailedText = "Could not fetch a valid release JSON from the remote";

// Nothing when no newer launcher is offered.
Task<std::expected<std::optional<Update>, std::string>> check(Settings settings);

// The update found by the last check, for the install that follows it. The
// application context owns one; a new launcher has found nothing.
class FoundUpdate {
public:
    void remember(std::optional<Update> update) {
        std::scoped_lock lock(mutex_);
        update_ = std::move(update);
    }
    std::optional<Update> recall() const {
        std::scoped_lock lock(mutex_);
        return update_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Update> update_;
};

struct DownloadEvent {
    enum class Kind { started, progress, finished } kind;
    std::optional<std::uint64_t> content_length;  // Started
    std::uint64_t chunk_length = 0;               // Progress
};
using EventSink = std::function<void(const DownloadEvent&)>;

// Downloads the update's package, emitting Started, one Progress per chunk and
// Finished. Returns the whole package.
Task<std::expected<std::string, std::string>> download(Settings settings, Update update, EventSink on_event);

struct InstallHooks {
    std::function<void()> before_exit;  // the shell's clean-up before the process ends
    std::function<void()> exit;         // ends the launcher (exit code 0)
};

// The launcher version that a signature's trusted comment names, in the form
// the release script writes ("ashen-vigil-launcher 1.2.0 setup.exe": the
// word "ashen-vigil-launcher", then a version); nothing for any other comment.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Verifies the package against the public key, and that a version named by
// the signature's trusted comment is the offered one (an older installer,
// validly signed, may not pass for a newer version); only then recognises it,
// writes it into a new private temporary folder and starts it. Nothing is
// written when verification fails, and the folder is removed again when the
// installer cannot be started. Returns the path of the started installer.
std::expected<std::filesystem::path, std::string> install(const Settings& settings, const Update& update,
                                                          std::string package, const InstallHooks& hooks);

// download() then install(), the package's checks and writing done on the
// pool for blocking work.
Task<std::expected<std::filesystem::path, std::string>> download_and_install(Settings settings, Update update,
                                                                             EventSink on_event, InstallHooks hooks);

}  // namespace av::update
