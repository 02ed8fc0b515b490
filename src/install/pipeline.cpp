#include "install/pipeline.hpp"

#include "install/download.hpp"
#include "install/extract.hpp"
#include "install/find_exe.hpp"
#include "install/installed_manifest.hpp"
#include "install/manifest.hpp"
#include "install/ranged.hpp"
#include "install/swap.hpp"
#include "install/update.hpp"
#include "install/zip_directory.hpp"
#include "lib/interruption.hpp"
#include "platform/data_dir.hpp"
#include "lib/json.hpp"
#include "platform/os_error.hpp"
#include "lib/runtime.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "net/http.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace av::install {
namespace fs = std::filesystem;

namespace {

// Removes a file or a whole tree, however deep; what cannot go stays.
void remove_ignoring(const fs::path& path) { (void)platform::remove_tree(path); }

// A byte count in Mio with one decimal, rounded down or up.
std::string mio(std::uint64_t bytes, bool round_up) {
    constexpr std::uint64_t kMio = 1048576;
    const std::uint64_t tenths = bytes / kMio * 10 + (bytes % kMio * 10 + (round_up ? kMio - 1 : 0)) / kMio;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " Mio";
}

}  // namespace

std::optional<std::string> lacking_space(const fs::path& folder, std::uint64_t needed, std::uint64_t reclaimed) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    // A file system that cannot say leaves it to the writes themselves to fail.
    if (error) return std::nullopt;
    const std::uint64_t free = space.available > std::numeric_limits<std::uint64_t>::max() - reclaimed
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : space.available + reclaimed;
    if (needed <= free) return std::nullopt;
    // Needed rounded up and free rounded down: the text never shows enough room.
    return "Espace disque insuffisant : " + mio(needed, true) + " nécessaires, " + mio(free, false) + " disponibles";
}

std::uint64_t size_total(double size) {
    if (std::isnan(size) || size <= 0) return 0;
    // 2^64 is the first double above the largest 64-bit value.
    if (size >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> DownloadProgress::add(std::uint64_t chunk_length) {
    downloaded_ += chunk_length;
    if (downloaded_ - last_reported_ >= kProgressStep || downloaded_ == total_) {
        last_reported_ = downloaded_;
        return downloaded_;
    }
    return std::nullopt;
}

std::string progress_json(std::string_view stage, std::uint64_t done, std::uint64_t total) {
    nlohmann::ordered_json payload;
    payload["stage"] = std::string(stage);
    payload["done"] = done;
    payload["total"] = total;
    return to_json_text(payload);
}

namespace {

// Extracts the package into a fresh staging folder on the blocking pool, then
// finds the game's executable there; gives its path relative to the folder,
// or nothing when there is none.
// The archive's central directory says how much room its entries take; without
// that room nothing is extracted. An extraction that fails (the disk may fill
// up anyway when the declared sizes lie) takes its partial folder away again.
Task<std::expected<std::optional<fs::path>, std::string>> extract_to_staging(const fs::path& package,
                                                                             const fs::path& staging) {
    remove_ignoring(staging);
    // The work captures only references to this frame (which outlives it) and
    // leaves its result here.
    std::expected<void, std::string> extracted;
    auto extract = [&extracted, &package, &staging] {
        // An unreadable directory is left for the extraction to report.
        if (auto directory = read_zip_directory(package)) {
            if (auto lacking = lacking_space(staging.parent_path(), declared_size(*directory), 0)) {
                extracted = std::unexpected(std::move(*lacking));
                return;
            }
        }
        extracted = extract_package(package, staging);
    };
    // Work that ends abnormally (an exception) fails the install with its description.
    const auto ended = co_await rt::blocking_checked(extract);
    if (!ended || !extracted) {
        remove_ignoring(staging);
        co_return std::unexpected(!ended ? ended.error() : extracted.error());
    }

    interruption_point("extract: done");
    co_return find_game_exe(staging, staging);
}

}  // namespace

namespace {

// What the log says of one stage of an install once it has ended.
struct StageRecord {
    std::string stage;
    std::chrono::steady_clock::time_point since;
    std::uint64_t done = 0;
};

std::string stage_line(const std::string& version, const StageRecord& record) {
    const auto elapsed = std::chrono::steady_clock::now() - record.since;
    std::string text = "install " + version + ": " + record.stage + " in " + log::duration_text(elapsed);
    if (record.stage == "download") {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const double rate = seconds > 0 ? static_cast<double>(record.done) / seconds / (1024.0 * 1024.0) : 0.0;
        char rate_text[32];
        std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
        text += ", " + std::to_string(record.done) + " bytes (" + rate_text + " MiB/s)";
    }
    return text;
}

}  // namespace

Task<std::expected<Installed, std::string>> install_release(Config config, Paths paths, releases::Release release,
                                                            Emit emit, LogLine log) {
    StageRecord current;
    const std::string version = release.version;
    const Progress progress = [&emit, &log, &current, &version](std::string_view stage, std::uint64_t done,
                                                                std::uint64_t total) {
        if (emit) emit("install-progress", progress_json(stage, done, total));
        if (!log) return;
        if (stage != current.stage) {
            if (!current.stage.empty()) log(stage_line(version, current));
            current = StageRecord{std::string(stage), std::chrono::steady_clock::now(), 0};
            if (stage == "done") log("install " + version + ": done");
        }
        current.done = done;
    };
    if (auto made = platform::make_data_dir(paths.data); !made) co_return std::unexpected(std::move(made.error()));
    if (log) log("install " + version + ": started");
    // What an earlier install cut short is brought back to one whole build
    // first (an old build set aside may have to be removed: on the blocking pool).
    auto recover = [&paths, &log] { recover_interrupted_install(paths, log); };
    if (auto recovered = co_await rt::blocking_checked(std::move(recover)); !recovered) {
        co_return std::unexpected(recovered.error());
    }

    // What the release's package holds, when it says: an update then fetches
    // only what the installed build lacks.
    std::optional<Manifest> manifest;
    if (release.manifest) {
        if (auto fetched = co_await fetch_manifest(config, release)) {
            manifest = std::move(*fetched);
        } else if (log) {
            log("install " + version + ": the manifest is not used: " + fetched.error());
        }
    }
    // A package an earlier attempt kept (whole, or cut short) goes on: it costs
    // less than any range.
    if (manifest && package_kept(paths, release.sha256)) {
        if (log) log("install " + version + ": the package kept from an earlier attempt goes on");
    } else if (manifest) {
        std::optional<InstalledManifest> installed;
        auto look = [&paths, &installed] {
            if (const auto record = load_installed(paths)) installed = load_installed_manifest(paths, *record);
        };
        if (auto looked = co_await rt::blocking_checked(std::move(look)); looked && installed) {
            auto updated =
                co_await update_by_ranges(config, paths, release, *manifest, std::move(*installed), progress, log);
            if (updated) {
                // A package of another release left by an earlier attempt has no use any more.
                remove_package(paths);
                progress("done", 1, 1);
                co_return std::move(*updated);
            }
            if (!updated.error().peer) co_return std::unexpected(std::move(updated.error().text));
            if (log) log("install " + version + ": the whole package is downloaded instead: " + updated.error().text);
            // A manifest that may have lied describes nothing: the build is described from its package.
            manifest.reset();
        }
    }

    if (auto downloaded = co_await download_package(config, release, paths, progress, log); !downloaded)
        co_return std::unexpected(downloaded.error());

    progress("extract", 0, 0);
    auto exe = co_await extract_to_staging(paths.package, paths.game_new);
    if (!exe) co_return std::unexpected(exe.error());
    if (!*exe) {
        remove_package(paths);
        co_return std::unexpected(std::string("Aucun exécutable dans le paquet"));
    }

    // The swap is on the blocking pool too: it flushes the new build and removes the old one.
    Installed record{release.version, **exe};
    std::expected<void, std::string> placed;
    auto place = [&paths, &record, &log, &placed, &manifest, &release, &version] {
        // What the build holds, for a later update or repair: the release's
        // manifest, or one made from the package itself.
        if (!manifest) {
            if (auto made = make_manifest(paths.package)) {
                manifest = std::move(*made);
            } else if (log) {
                log("install " + version + ": no manifest of the build is kept: " + made.error());
            }
        }
        const auto contents = manifest ? build_contents(paths.game_new, release, *manifest) : std::nullopt;
        placed = put_in_place(paths, record, contents, log);
    };
    if (auto ended = co_await rt::blocking_checked(std::move(place)); !ended) co_return std::unexpected(ended.error());
    if (!placed) co_return std::unexpected(placed.error());
    // The package has served once its build is recorded.
    remove_package(paths);

    // "done" comes only once the new build is recorded.
    progress("done", 1, 1);
    co_return record;
}

}  // namespace av::install
