#pragma once
// The two listeners of the deployment: the function API and the HTTP routes
// (launcher update manifest, published files).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions.hpp"
#include "semver/semver.hpp"

namespace av::deploy {

struct ServeOptions {
    std::filesystem::path data;
    std::string host = "127.0.0.1";
    int api_port = 3210;
    int site_port = 3211;
    std::optional<std::filesystem::path> tls_cert, tls_key;
    int latency_ms = 0;
    std::int64_t file_rate_kib = 0;         // published files are sent at most this fast (KiB/s); 0: no limit
    std::optional<std::string> public_url;  // base of the URLs written into replies
    std::size_t max_body = 1 << 20;
    bool log_requests = false;
    AuthSettings auth;
};

// Serves until SIGINT or SIGTERM; returns the process exit status. Once both
// listeners accept connections it prints one JSON line on standard output:
// {"api":"http://HOST:PORT","site":"http://HOST:PORT"}.
int serve(const ServeOptions& options);

// The platform keys of a launcher release's installer: its platform, and for
// a Windows installer also the platform followed by its kind
// ("windows-x86_64-nsis").
std::vector<std::string> release_platform_keys(const LauncherRelease& release);

// The platform keys a launcher of `target` and `arch` looks for in a manifest,
// in its order: with its installer kind, then without.
std::vector<std::string> asking_platform_keys(std::string_view target, std::string_view arch);

// The update manifest for a launcher at `current` (a semantic version) on
// `target` and `arch`: the newest published launcher that has an installer
// for that platform, or nothing when none is newer than `current`.
std::expected<std::optional<nlohmann::ordered_json>, std::string> update_manifest(Store& store,
                                                                                  const std::string& site_base,
                                                                                  const semver::Version& current,
                                                                                  std::string_view target,
                                                                                  std::string_view arch);

std::string rfc3339(std::int64_t epoch_ms);

}  // namespace av::deploy
