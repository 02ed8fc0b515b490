#include "install/pipeline.hpp"

#include "install/extract.hpp"
#include "install/find_exe.hpp"
#include "install/zip_directory.hpp"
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

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Lower-cases ASCII letters only. For comparing with a hexadecimal digest this
// is the same as full Unicode lower-casing: no other character lower-cases to
// a digit or to a letter from a to f, so either way the texts differ.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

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

using Progress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

// Downloads the package into `package`, writing and hashing each chunk as it
// arrives, and keeps it only when its digest is the release's.
Task<std::expected<void, std::string>> download_and_verify(const Config& config, const releases::Release& release,
                                                           const fs::path& package, const Progress& progress) {
    // The request carries nothing of the launcher's own but the user agent.
    http::Request request = http::client(config);
    request.method = "GET";
    request.url = release.url;
    request.stall_limit = config.download_stall;
    auto opened = co_await http::open(std::move(request));
    if (!opened) co_return std::unexpected("Téléchargement impossible : " + opened.error());
    std::unique_ptr<http::Stream> stream = std::move(*opened);
    if (auto failure = http::status_failure(stream->status(), release.url)) {
        co_return std::unexpected("Téléchargement impossible : " + *failure);
    }

    const std::uint64_t total = stream->content_length().value_or(size_total(release.size));
    // The package file is truncated before the download: its room counts as free.
    std::uint64_t old_package = 0;
    if (std::error_code error; fs::is_regular_file(fs::symlink_status(package, error))) {
        old_package = fs::file_size(package, error);
        if (error) old_package = 0;
    }
    if (auto lacking = lacking_space(package.parent_path(), total, old_package)) co_return std::unexpected(*lacking);
    // A fresh file: a link planted at its name is removed, never written through.
    File file(platform::create_fresh_file(package, platform::Access::owner_only), &std::fclose);
    if (!file) co_return std::unexpected(errno_error_text(errno));
    auto digest = platform::Sha256::start();
    if (!digest) co_return std::unexpected(digest.error());
    DownloadProgress counter(total);

    while (true) {
        auto chunk = co_await stream->next();
        if (!chunk) co_return std::unexpected("Téléchargement interrompu : " + chunk.error());
        if (chunk->empty()) break;
        if (std::fwrite(chunk->data(), 1, chunk->size(), file.get()) != chunk->size()) {
            co_return std::unexpected(errno_error_text(errno));
        }
        digest->update(*chunk);
        if (auto due = counter.add(chunk->size())) progress("download", *due, total);
    }
    stream.reset();

    if (std::fclose(file.release()) != 0) co_return std::unexpected(errno_error_text(errno));
    if (digest->finish_hex() != ascii_lower(release.sha256)) {
        remove_ignoring(package);
        co_return std::unexpected(std::string("Le fichier téléchargé est corrompu (SHA-256) : réessayez"));
    }
    co_return std::expected<void, std::string>{};
}

// Extracts the package into a fresh staging folder on the blocking pool, then
// finds the game's executable there; gives its path relative to the folder.
// The archive's central directory says how much room its entries take; without
// that room nothing is extracted. An extraction that fails (the disk may fill
// up anyway when the declared sizes lie) takes its partial folder away again.
Task<std::expected<fs::path, std::string>> extract_to_staging(const fs::path& package, const fs::path& staging) {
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

    // The package has served.
    remove_ignoring(package);
    auto exe = find_game_exe(staging, staging);
    if (!exe) co_return std::unexpected(std::string("Aucun exécutable dans le paquet"));
    co_return *exe;
}

}  // namespace

std::expected<void, std::string> swap_in(const fs::path& staging, const fs::path& game, const fs::path& set_aside) {
    std::error_code error;
    const bool had_game = fs::exists(fs::status(game, error));
    if (had_game) {
        remove_ignoring(set_aside);
        fs::rename(game, set_aside, error);
        if (error) {
            return std::unexpected("L'ancienne version ne peut être retirée (le jeu tourne ?) : " +
                                   os_error_text(error));
        }
    }
    fs::rename(staging, game, error);
    if (error) {
        std::string text = os_error_text(error);
        if (had_game) {
            std::error_code ignored;
            fs::rename(set_aside, game, ignored);  // put the old build back
        }
        return std::unexpected(std::move(text));
    }
    if (had_game) remove_ignoring(set_aside);
    return {};
}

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
    const fs::path& package = paths.package;
    const fs::path& staging = paths.game_new;

    if (auto downloaded = co_await download_and_verify(config, release, package, progress); !downloaded)
        co_return std::unexpected(downloaded.error());

    progress("extract", 0, 0);
    auto exe = co_await extract_to_staging(package, staging);
    if (!exe) co_return std::unexpected(exe.error());

    if (auto swapped = swap_in(staging, paths.game, paths.game_old); !swapped) {
        co_return std::unexpected(swapped.error());
    }

    // "done" comes only once the new build is recorded.
    Installed record{release.version, *exe};
    if (auto saved = save_installed(paths, record); !saved) co_return std::unexpected(saved.error());
    progress("done", 1, 1);
    co_return record;
}

}  // namespace av::install
