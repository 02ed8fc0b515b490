#include "log/log.hpp"

#include "lib/utf8.hpp"
#include "platform/append_file.hpp"
#include "platform/data_dir.hpp"
#include "platform/system.hpp"

namespace av::log {
namespace {

namespace fs = std::filesystem;

std::string two(unsigned value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool breaks_lines(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

std::string line_of(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string line = utc_timestamp(std::chrono::system_clock::now());
    line += " [";
    line += std::to_string(platform::process_id());
    line += "] ";
    const std::size_t start = line.size();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t c = decode_utf8_at(text, at, length);
        std::string_view piece = text.substr(at, length);
        if (c == kInvalidCodePoint || is_bidi_control(c))
            piece = kReplacement;
        else if (breaks_lines(c))
            piece = " ";
        if (line.size() - start + piece.size() > kLineLimit) break;
        line += piece;
        at += length;
    }
    if (at < text.size()) line += " [" + std::to_string(text.size() - at) + " bytes cut]";
    line += '\n';
    return line;
}

// Appends `line` to the file at `path`, opened afresh: the lock is taken on
// the open file, which must still be the one at that name (another writer may
// have rotated it meanwhile), and the file is rotated when the line would take
// it past `log.rotate_at`. A lock not had in time still lets the line be
// appended, without rotating. False when no file could be opened.
bool append(LogFile& log, const fs::path& path, const std::string& line) {
    auto file = platform::AppendFile::open(path);
    if (!file) return false;
    // A few rounds: each one follows a rotation, this writer's or another's.
    for (int round = 0; round < 4; ++round) {
        // Without locks on this file system, the writer goes on as if alone.
        if (file->lock(kLockPatience) == platform::AppendFile::Lock::busy) break;
        if (!file->still_at(path)) {
            auto current = platform::AppendFile::open(path);
            if (!current) break;  // the line goes to the file as it was opened
            file = std::move(current);
            continue;
        }
        const auto size = file->size();
        if (!size || *size == 0 || *size + line.size() <= log.rotate_at) break;
        if (log.before_rotation) log.before_rotation();
        std::error_code error;
        fs::rename(path, log.folder / kPreviousFileName, error);
        if (error) break;  // the file grows past its limit rather than lose the line
        auto fresh = platform::AppendFile::open(path);
        if (!fresh) break;
        file = std::move(fresh);
    }
    file->append(line);
    return true;
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(when);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss time{milliseconds - day};
    const auto millis = static_cast<unsigned>(time.subseconds().count());
    return std::to_string(static_cast<int>(date.year())) + "-" + two(static_cast<unsigned>(date.month())) + "-" +
           two(static_cast<unsigned>(date.day())) + "T" + two(static_cast<unsigned>(time.hours().count())) + ":" +
           two(static_cast<unsigned>(time.minutes().count())) + ":" +
           two(static_cast<unsigned>(time.seconds().count())) + "." + std::to_string(millis / 100) + two(millis % 100) +
           "Z";
}

std::string duration_text(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 1000) return std::to_string(ms) + " ms";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

void write(LogFile& log, std::string_view text) noexcept {
    try {
        const std::string line = line_of(text);
        const std::lock_guard lock(log.mutex);
        // The data folder is made on first use and checked before every
        // line, as the rest of the launcher checks it before writing: a
        // folder that is not the player's (a link, another user's, open to
        // others) gets nothing, the log not even opened.
        if (!platform::make_data_dir(log.folder)) return;
        const fs::path file = log.folder / kFileName;
        append(log, file, line);
    } catch (...) {
        // Out of memory: the line is lost, the launcher goes on.
    }
}

}  // namespace av::log
