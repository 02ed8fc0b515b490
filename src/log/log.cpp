#include "log/log.hpp"

#include "platform/data_dir.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

#include <cstdio>
#include <memory>

namespace av::log {
namespace {

namespace fs = std::filesystem;

std::string two(unsigned value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

std::string line_of(std::string_view text) {
    std::string line = utc_timestamp(std::chrono::system_clock::now());
    line += " [";
    line += std::to_string(platform::process_id());
    line += "] ";
    for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    line += '\n';
    return line;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool append(const fs::path& file, const std::string& line) {
    const std::unique_ptr<std::FILE, FileCloser> out(platform::open_file(file, "ab"));
    if (!out) return false;
    return std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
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
        std::error_code error;
        const auto size = fs::file_size(file, error);
        if (!error && size + line.size() > log.rotate_at) {
            fs::rename(file, log.folder / kPreviousFileName, error);
        }
        append(file, line);
    } catch (...) {
        // Out of memory: the line is lost, the launcher goes on.
    }
}

}  // namespace av::log
