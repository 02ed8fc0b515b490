#pragma once
// The launcher's record for support: one line per thing it did, appended to
// "launcher.log" in the data folder. Once the file passes 1 MiB it becomes
// "launcher.1.log" (replacing the one before) and a new file starts, so at
// most about 2 MiB are kept. The launcher and the command-line driver write
// to the same file; each line carries the time (UTC) and the process.
//
// Writing never fails anything: a line that cannot be written is lost.
// Callers never pass a password, a token or a signature.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace av::log {

inline constexpr std::uintmax_t kRotateAt = 1 << 20;

struct LogFile {
    std::filesystem::path folder;  // the data folder
    std::uintmax_t rotate_at = kRotateAt;
    std::mutex mutex;  // one writer at a time within the process
};

inline constexpr std::string_view kFileName = "launcher.log";
inline constexpr std::string_view kPreviousFileName = "launcher.1.log";

// Appends "<time> [<process>] <text>" with any line break or other control
// character of `text` turned into a space, so that one call is one line.
void write(LogFile& log, std::string_view text) noexcept;

// "2026-12-14T10:35:53.123Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// "12.3 s", "850 ms": how long something took, for a reader.
std::string duration_text(std::chrono::steady_clock::duration elapsed);

}  // namespace av::log
