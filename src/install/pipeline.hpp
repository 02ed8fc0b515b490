#pragma once
// The install pipeline: download the release's package, check its digest,
// extract it, put it in the place of the game folder and record the new build.

#include "install/installed.hpp"
#include "lib/config.hpp"
#include "lib/task.hpp"
#include "releases/catalogue.hpp"

#include <atomic>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace av::install {

// "install-progress" events are thinned to one per this many bytes received,
// plus one when the count reaches the total.
inline constexpr std::uint64_t kProgressStep = 262144;

// The progress total when the server declares no length: the release's size
// truncated toward zero, 0 for a negative or not-a-number size, clamped to the
// largest 64-bit value.
std::uint64_t size_total(double size);

// Counts the bytes of a download and says when a "download" event is due:
// once `kProgressStep` bytes have come since the last event, and when the
// count reaches the total.
class DownloadProgress {
public:
    // `start`: the bytes already on disk, where a resumed download starts counting.
    explicit DownloadProgress(std::uint64_t total, std::uint64_t start = 0)
        : total_(total), downloaded_(start), last_reported_(start) {}
    // Adds one chunk; the count to report, if an event is due.
    std::optional<std::uint64_t> add(std::uint64_t chunk_length);
    std::uint64_t downloaded() const { return downloaded_; }
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_reported_ = 0;
};

// The payload of one "install-progress" event: {"stage":..,"done":..,"total":..}.
std::string progress_json(std::string_view stage, std::uint64_t done, std::uint64_t total);

// Every installation uses the same package file and folders: one at a time per
// launcher. The application context owns the guard; an installation holds a
// claim for as long as it runs.
class InstallGuard {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)) {}
        Claim& operator=(Claim&&) = delete;
        ~Claim() {
            if (guard_) guard_->running_.store(false);
        }

    private:
        friend class InstallGuard;
        explicit Claim(InstallGuard* guard) : guard_(guard) {}
        InstallGuard* guard_;
    };

    // A claim, or nothing while another one is held.
    std::optional<Claim> claim() {
        if (running_.exchange(true)) return std::nullopt;
        return Claim(this);
    }

private:
    std::atomic<bool> running_{false};
};

using Emit = std::function<void(const std::string& event, const std::string& payload_json)>;

// Whether the file system of `folder` has room for `needed` bytes, counting
// `reclaimed` bytes that the install frees before it writes (an old package
// file it truncates). Nothing when there is room (or the system cannot say);
// otherwise "Espace disque insuffisant : " N " Mio nécessaires, " F
// " Mio disponibles", N rounded up and F rounded down to one decimal, with a
// point ("Espace disque insuffisant : 12.5 Mio nécessaires, 3.0 Mio disponibles").
std::optional<std::string> lacking_space(const std::filesystem::path& folder, std::uint64_t needed,
                                         std::uint64_t reclaimed);

// Runs the whole pipeline for one release in the data directory of `paths`,
// emitting its events through `emit`.
// Before the package is downloaded, the data directory's file system must have
// room for it (its declared length, else the release's size); before it is
// extracted, room for the uncompressed sizes its central directory declares.
// Without that room the install fails with lacking_space's text and changes
// nothing on the disk.
//
// `log`, when set, receives one line as each stage ends: its name, how long it
// took, and for the download its size and rate.
using LogLine = std::function<void(std::string_view text)>;
Task<std::expected<Installed, std::string>> install_release(Config config, Paths paths, releases::Release release,
                                                            Emit emit, LogLine log = {});

}  // namespace av::install
