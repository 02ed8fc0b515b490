#include "install/pipeline.hpp"

#include "convex/convex.hpp"
#include "convex/http.hpp"
#include "install/extract.hpp"
#include "install/find_exe.hpp"
#include "lib/data_dir.hpp"
#include "lib/os_error.hpp"
#include "lib/runtime.hpp"
#include "platform/files.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace av::install {
namespace fs = std::filesystem;

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Every installation uses the same package file and folders: one at a time in
// this process.
std::atomic<bool> installation_running{false};

class RunningInstallation {
public:
    static std::optional<RunningInstallation> claim() {
        if (installation_running.exchange(true)) return std::nullopt;
        return RunningInstallation();
    }
    RunningInstallation(RunningInstallation&& other) noexcept : owner_(std::exchange(other.owner_, false)) {}
    RunningInstallation& operator=(RunningInstallation&&) = delete;
    ~RunningInstallation() {
        if (owner_) installation_running.store(false);
    }

private:
    RunningInstallation() = default;
    bool owner_ = true;
};

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Lower-cases ASCII letters only. For comparing with a hexadecimal digest this
// is the same as full Unicode lower-casing: no other character lower-cases to
// a digit or to a letter from a to f, so either way the texts differ.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void remove_ignoring(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

std::uint64_t size_total(double size) {
    if (std::isnan(size) || size <= 0) return 0;
    // 2^64 is the first double above the largest 64-bit value.
    if (size >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> DownloadProgress::add(std::uint64_t chunk_length) {
    downloaded_ += chunk_length;
    if (downloaded_ - last_reported_ >= PROGRESS_STEP || downloaded_ == total_) {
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

Task<std::expected<Installed, std::string>> install_release(
    Config config, convex::Release release, std::function<void(const std::string&, const std::string&)> emit) {
    const auto progress = [&emit](std::string_view stage, std::uint64_t done, std::uint64_t total) {
        if (emit) emit("install-progress", progress_json(stage, done, total));
    };

    // 1-2. The data directory and the package path.
    const fs::path data = data_dir();
    {
        std::error_code error;
        fs::create_directories(data, error);
        if (error) co_return std::unexpected(os_error_text(error));
    }
    const fs::path package = data / "download.zip";

    // 3-4. The request, with nothing of the launcher's own but the user agent.
    http::Request request = convex::client(config);
    request.method = "GET";
    request.url = release.url;
    auto opened = co_await http::open(std::move(request));
    if (!opened) co_return std::unexpected("Téléchargement impossible : " + opened.error());
    std::unique_ptr<http::Stream> stream = std::move(*opened);
    if (auto failure = http::status_failure(stream->status(), release.url)) {
        co_return std::unexpected("Téléchargement impossible : " + *failure);
    }

    // 5. The download total.
    const std::uint64_t total = stream->content_length().value_or(size_total(release.size));

    // 6-7. The package file and the digest.
    File file(platform::open_file(package, "wb"), &std::fclose);
    if (!file) co_return std::unexpected(errno_error_text(errno));
    Digest digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        co_return std::unexpected(std::string("SHA-256 cannot be computed"));
    }
    DownloadProgress counter(total);

    // 8. Each chunk is written and hashed as it arrives, then released.
    while (true) {
        auto chunk = co_await stream->next();
        if (!chunk) co_return std::unexpected("Téléchargement interrompu : " + chunk.error());
        if (chunk->empty()) break;
        if (std::fwrite(chunk->data(), 1, chunk->size(), file.get()) != chunk->size()) {
            co_return std::unexpected(errno_error_text(errno));
        }
        EVP_DigestUpdate(digest.get(), chunk->data(), chunk->size());
        if (auto due = counter.add(chunk->size())) progress("download", *due, total);
    }
    stream.reset();

    // 9. Close the package and compare the digests.
    if (std::fclose(file.release()) != 0) co_return std::unexpected(errno_error_text(errno));
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned sum_length = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
    if (hex(sum, sum_length) != ascii_lower(release.sha256)) {
        remove_ignoring(package);
        co_return std::unexpected(std::string("Le fichier téléchargé est corrompu (SHA-256) : réessayez"));
    }

    // 10-12. Extract into a fresh staging folder, on the blocking pool.
    progress("extract", 0, 0);
    const fs::path staging = data / "game.new";
    const fs::path game = data / "game";
    const fs::path set_aside = data / "game.old";
    remove_ignoring(staging);
    // The work captures only references to this frame (which outlives it) and
    // leaves its result here: g++ 12 may destroy what a co_await operand
    // holds twice, which is harmless for references.
    std::expected<void, std::string> extracted;
    auto extract = [&extracted, &package, &staging] { extracted = extract_package(package, staging); };
    // Work that ends abnormally (an exception) fails the install with its description.
    const auto ended = co_await rt::blocking_checked(extract);
    if (!ended) co_return std::unexpected(ended.error());
    if (!extracted) co_return std::unexpected(extracted.error());

    // 13-14. The package has served; find the executable.
    remove_ignoring(package);
    auto exe = find_game_exe(staging, staging);
    if (!exe) co_return std::unexpected(std::string("Aucun exécutable dans le paquet"));

    // 15-16. Swap the folders. The old one is moved aside in one rename, which
    // fails whole (the running game holds it on Windows), so a failed update
    // leaves the old build complete; it is deleted only once the new one is in
    // place, and what a failed deletion leaves is cleared here next time.
    std::error_code error;
    const bool had_game = fs::exists(fs::status(game, error));
    if (had_game) {
        remove_ignoring(set_aside);
        fs::rename(game, set_aside, error);
        if (error) {
            co_return std::unexpected("L'ancienne version ne peut être retirée (le jeu tourne ?) : " +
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
        co_return std::unexpected(std::move(text));
    }
    if (had_game) remove_ignoring(set_aside);

    // 17-19. Record the new build; "done" comes after the record is written.
    Installed record{release.version, *exe};
    if (auto saved = save_installed(record); !saved) co_return std::unexpected(saved.error());
    progress("done", 1, 1);
    co_return record;
}

Task<CommandResult> install_command(std::shared_ptr<App> app, Json args) {
    auto value = arg<Json>(args, "release", "install");
    if (!value) co_return std::unexpected(value.error());
    auto release = convex::release_from_json(*value);
    if (!release) co_return std::unexpected(invalid_args("release", "install", release.error()));

    auto running = RunningInstallation::claim();
    if (!running) co_return std::unexpected(std::string(kInstallRunning));

    auto installed = co_await install_release(app->config, std::move(*release), app->emit);
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return installed_json(*installed);
}

}  // namespace av::install
