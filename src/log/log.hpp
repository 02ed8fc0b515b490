#pragma once
// The launcher's record for support: one line per thing it did, appended to
// "launcher.log" in the data folder. Once the file passes 1 MiB it becomes
// "launcher.1.log" (replacing the one before) and a new file starts, so at
// most about 2 MiB are kept. The launcher and the command-line driver write
// to the same file; each line carries the time (UTC) and the process.
//
// The log is written only to a regular file of the user's: a link, a FIFO, a
// folder, a file with other names or (on POSIX systems) a file of another user
// at that name means nothing is logged (and nothing waits). Every writer, in any process, appends and rotates under one
// lock on the file, and rotates only the file that still bears the name, so
// two processes rotating at once never lose the history one of them moved.
//
// Writing never fails anything: a line that cannot be written is lost.
// Callers never pass a password, a token or a signature.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace av::log {

inline constexpr std::uintmax_t kRotateAt = 1 << 20;

// The longest text one line keeps, in bytes; the rest is cut and the line
// says how many bytes were.
inline constexpr std::size_t kLineLimit = 4096;

// How long a writer waits for another process's lock on the file before it
// appends its line without rotating.
inline constexpr std::chrono::milliseconds kLockPatience{2000};

struct LogFile {
    std::filesystem::path folder;  // the data folder
    std::uintmax_t rotate_at = kRotateAt;
    std::mutex mutex;  // one writer at a time within the process
    // Runs when the file was found past its limit, under the lock every
    // process takes, just before the file is renamed: tests put another
    // writer there.
    std::function<void()> before_rotation;
};

inline constexpr std::string_view kFileName = "launcher.log";
inline constexpr std::string_view kPreviousFileName = "launcher.1.log";

// Appends "<time> [<process>] <text>", one call being one line whatever
// `text` holds: control characters (C0, DEL, C1) and the line and paragraph
// separators U+2028 and U+2029 become spaces; the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which could make a
// reader see another text, and each byte that is not part of well-formed
// UTF-8 become U+FFFD. Past kLineLimit bytes the text is cut at a character's
// end and the line ends with " [N bytes cut]", N counting the bytes of `text`
// left out.
void write(LogFile& log, std::string_view text) noexcept;

// "2026-12-14T10:35:53.123Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// "12.3 s", "850 ms": how long something took, for a reader.
std::string duration_text(std::chrono::steady_clock::duration elapsed);

}  // namespace av::log
