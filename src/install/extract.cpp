#include "install/extract.hpp"

#include "install/zip_directory.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "platform/archive.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace av::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "Extraction impossible : ";
constexpr std::size_t kReadBlock = 1 << 20;
constexpr int kReaders = 2;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

std::string json_quoted(std::string_view name) { return to_json_text(Json(std::string(name))); }

std::string reader_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string("unknown archive error");
}

std::string too_many_entries() {
    return std::string(kPrefix) + "the archive holds more than " + std::to_string(kMaxEntries) + " entries";
}

std::expected<Reader, std::string> open_reader(const fs::path& path) {
    Reader reader(archive_read_new(), &archive_read_free);
    if (!reader) return std::unexpected(std::string(kPrefix) + "out of memory");
    // The seekable zip reader works from the central directory. Names without
    // the UTF-8 flag are UTF-8 too (the zip tools of Linux and macOS set no
    // flag), not the system's code page.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "UTF-8") < ARCHIVE_WARN) {
        return std::unexpected(std::string(kPrefix) + reader_error(reader.get()));
    }
    const int opened = platform::open_archive_file(reader.get(), path, kReadBlock);
    if (opened != ARCHIVE_OK) {
        return std::unexpected(std::string(kPrefix) + reader_error(reader.get()));
    }
    return reader;
}

struct Planned {
    std::string name;  // checked, relative to the target; empty for the target itself
    bool folder = false;
    la_int64_t size = 0;
    fs::perms perms = fs::perms::none;
    int reader = 0;
};

// Checks one entry as it comes from the reader and says what to make of it.
std::expected<Planned, std::string> plan_entry(archive* a, archive_entry* entry) {
    auto utf8 = platform::archive_entry_name(entry);
    if (!utf8) return std::unexpected(std::string(kPrefix) + "entry name that is not UTF-8");
    std::string name = std::move(*utf8);
    if (archive_entry_hardlink(entry) != nullptr) {
        return std::unexpected(std::string(kPrefix) + "link entries are refused: " + json_quoted(name));
    }
    Planned planned;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: planned.folder = false; break;
        case AE_IFDIR: planned.folder = true; break;
        case AE_IFLNK:
            return std::unexpected(std::string(kPrefix) + "symbolic link entries are refused: " + json_quoted(name));
        default:
            return std::unexpected(std::string(kPrefix) +
                                   "entries other than files and folders are refused: " + json_quoted(name));
    }
    if (archive_entry_is_encrypted(entry)) {
        // Ask the reader itself, which tells why it cannot read the entry.
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        if (archive_read_data_block(a, &block, &size, &offset) < ARCHIVE_WARN) {
            return std::unexpected(std::string(kPrefix) + reader_error(a));
        }
        return std::unexpected(std::string(kPrefix) + "encrypted entries are not supported: " + json_quoted(name));
    }
    auto safe = safe_entry_name(name);
    if (!safe) return std::unexpected(std::string(kPrefix) + safe.error());
    if (safe->empty() && !planned.folder) {
        return std::unexpected(std::string(kPrefix) + "file entry without a name: " + json_quoted(name));
    }
    planned.name = std::move(*safe);
    // What the central directory declares; nothing beyond it is written.
    planned.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    planned.perms = entry_permissions(static_cast<unsigned>(archive_entry_perm(entry)), planned.folder);
    return planned;
}

// The entry names exactly as the archive's central directory stores them. The
// reader turns backslashes into slashes before anyone sees a name; these are
// checked before it does.
std::expected<std::vector<std::string>, std::string> stored_names(const fs::path& path) {
    auto directory = read_zip_directory(path);
    if (!directory) return std::unexpected(directory.error());
    std::vector<std::string> names;
    names.reserve(directory->size());
    for (auto& entry : *directory) names.push_back(std::move(entry.name));
    return names;
}

// Reads every header once: checks every entry before anything is written and
// shares the entries between the readers, balancing their sizes.
std::expected<std::vector<Planned>, std::string> plan_archive(const fs::path& path) {
    [[maybe_unused]] const platform::ArchiveNamesInUtf8 utf8;
    auto reader = open_reader(path);
    if (!reader) return std::unexpected(reader.error());
    auto names = stored_names(path);
    if (!names) return std::unexpected(names.error());
    if (names->size() > kMaxEntries) return std::unexpected(too_many_entries());
    for (const auto& name : *names) {
        if (auto safe = safe_entry_name(name); !safe) return std::unexpected(std::string(kPrefix) + safe.error());
    }
    std::vector<Planned> plan;
    // One file, one reader: a repeated entry is written in order. Names that
    // differ only in case are one file where the file system ignores case.
    std::map<std::string, int> reader_of_name;
    la_int64_t load[kReaders] = {};
    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(reader->get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(std::string(kPrefix) + reader_error(reader->get()));
        if (plan.size() == kMaxEntries) return std::unexpected(too_many_entries());
        auto planned = plan_entry(reader->get(), entry);
        if (!planned) return std::unexpected(planned.error());
        const std::string key = platform::file_system_key(planned->name);
        auto known = reader_of_name.find(key);
        if (known != reader_of_name.end()) {
            planned->reader = known->second;
        } else {
            planned->reader = load[1] < load[0] ? 1 : 0;
            reader_of_name.emplace(key, planned->reader);
        }
        // Every entry costs a little besides its bytes (headers, file creation).
        load[planned->reader] += planned->size + 65536;
        plan.push_back(std::move(*planned));
    }
    return plan;
}

class Shared {
public:
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    void fail(std::string text) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(text);
        stopped_ = true;
    }
    std::optional<std::string> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::optional<std::string> error_;
};

}  // namespace

fs::perms entry_permissions(unsigned mode, bool folder) {
    // Set-user-ID and set-group-ID are dropped; the sticky bit is harmless.
    // Nobody but the player may write to the game: write permission for the
    // group and others is dropped too, the rest (executable bits) kept.
    mode &= 01755u;
    if (folder) mode |= 0700u;  // the launcher must be able to replace the game later
    // A read-only file could not be deleted when the game is replaced.
    if (platform::read_only_files_resist_removal()) mode |= 0200u;
    return static_cast<fs::perms>(mode);
}

fs::path destination_of(const fs::path& target, const std::string& name) {
    return platform::extended_path(name.empty() ? target : target / platform::path_from_utf8(name));
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> missing;  // innermost first
    for (fs::path at = folder; !fs::is_directory(fs::symlink_status(at, error)); at = at.parent_path()) {
        missing.push_back(at);
        if (!at.has_relative_path() || at.parent_path() == at) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // false without an error: made meanwhile by the other reader.
        if (!fs::create_directory(*it, error)) {
            if (error) return std::unexpected(std::string(kPrefix) + os_error_text(error));
            continue;
        }
        fs::permissions(*it, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, error);
        if (error) return std::unexpected(std::string(kPrefix) + os_error_text(error));
    }
    return {};
}

namespace {

// Writes the entry's content, never more than the archive declares for it: an
// entry that inflates beyond its declared size is a damaged package, stopped
// before it can fill the disk that was found large enough for the declared
// sizes.
std::expected<void, std::string> write_entry(archive* a, const fs::path& path, const Planned& planned,
                                             const Shared& shared) {
    // A fresh file, never a link standing in its place.
    File file(platform::create_fresh_file(path), &std::fclose);
    if (!file) return std::unexpected(std::string(kPrefix) + errno_error_text(errno));
    la_int64_t position = 0;
    while (!shared.stopped()) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(a, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        // A warning here is a damaged entry (a bad checksum): not extracted.
        if (status != ARCHIVE_OK) return std::unexpected(std::string(kPrefix) + reader_error(a));
        if (offset < 0 || offset > planned.size || static_cast<la_int64_t>(size) > planned.size - offset) {
            return std::unexpected(std::string(kPrefix) +
                                   "entry larger than its declared size: " + json_quoted(planned.name));
        }
        if (offset != position) {
            if (platform::seek_file(file.get(), offset, SEEK_SET) != 0) {
                return std::unexpected(std::string(kPrefix) + errno_error_text(errno));
            }
            position = offset;
        }
        if (size > 0 && std::fwrite(block, 1, size, file.get()) != size) {
            return std::unexpected(std::string(kPrefix) + errno_error_text(errno));
        }
        position += static_cast<la_int64_t>(size);
    }
    if (std::fflush(file.get()) != 0) return std::unexpected(std::string(kPrefix) + errno_error_text(errno));
    if (std::fclose(file.release()) != 0) return std::unexpected(std::string(kPrefix) + errno_error_text(errno));
    std::error_code error;
    fs::permissions(path, planned.perms, fs::perm_options::replace, error);
    if (error) return std::unexpected(std::string(kPrefix) + os_error_text(error));
    return {};
}

// One reader's share: walks the whole archive and writes the entries planned
// for it; the others are passed over (the seekable reader jumps over them).
std::expected<void, std::string> extract_share(const fs::path& path, const fs::path& target,
                                               const std::vector<Planned>& plan, int me, Shared& shared) {
    [[maybe_unused]] const platform::ArchiveNamesInUtf8 utf8;
    auto reader = open_reader(path);
    if (!reader) return std::unexpected(reader.error());
    archive* a = reader->get();
    std::size_t index = 0;
    archive_entry* entry = nullptr;
    while (!shared.stopped()) {
        int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(std::string(kPrefix) + reader_error(a));
        if (index >= plan.size())
            return std::unexpected(std::string(kPrefix) + "the archive changed while it was read");
        const Planned& planned = plan[index++];
        if (planned.reader != me) continue;
        // The archive is read anew here: check the entry again rather than
        // trust that it is the one planned.
        auto again = plan_entry(a, entry);
        if (!again) return std::unexpected(again.error());
        if (again->name != planned.name || again->folder != planned.folder) {
            return std::unexpected(std::string(kPrefix) + "the archive changed while it was read");
        }
        const fs::path destination = destination_of(target, planned.name);
        if (planned.folder) {
            if (auto made = make_folders(destination); !made) return made;
            continue;
        }
        if (auto made = make_folders(destination.parent_path()); !made) return made;
        if (auto written = write_entry(a, destination, planned, shared); !written) return written;
    }
    return {};
}

}  // namespace

bool holds_on_windows(std::string_view step) {
    if (step.empty()) return true;
    if (step.back() == '.' || step.back() == ' ') return false;
    // Characters that Windows refuses in a name: the wildcards, redirections
    // and quotes of its command line, and every control character.
    for (const char c : step) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view(R"(<>|"?*)").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // A device name stays one with any extension and any blanks before it.
    std::string_view stem = step.substr(0, step.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(std::begin(kDevices), std::end(kDevices), upper) != std::end(kDevices)) return false;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return true;
    // COM0-COM9 and LPT0-LPT9, and the same with the superscript digits one,
    // two and three (U+00B9, U+00B2, U+00B3), which Windows reserves as well.
    const std::string_view number = std::string_view(upper).substr(3);
    const bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
    const bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
    return !digit && !superscript;
}

std::expected<std::string, std::string> safe_entry_name(std::string_view stored) {
    if (stored.empty()) return std::unexpected(std::string("entry without a name"));
    // Archives made on Windows may separate steps with backslashes.
    std::string name(stored);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.front() == '/') return std::unexpected("entry name is an absolute path: " + json_quoted(stored));
    if (name.find(':') != std::string::npos) {
        // A drive letter ("C:x") on Windows, or an alternate data stream.
        return std::unexpected("entry name with a drive or stream colon: " + json_quoted(stored));
    }
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view step = std::string_view(name).substr(start, end - start);
        if (step == "..") {
            if (steps.empty()) {
                return std::unexpected("entry name leads outside the destination folder: " + json_quoted(stored));
            }
            steps.pop_back();
        } else if (!step.empty() && step != ".") {
            if (!holds_on_windows(step)) {
                return std::unexpected("entry name that Windows cannot hold as a file: " + json_quoted(stored));
            }
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string safe;
    for (const auto step : steps) {
        if (!safe.empty()) safe += '/';
        safe += step;
    }
    return safe;
}

std::expected<void, std::string> extract_package(const fs::path& archive_path, const fs::path& target) {
    {
        File probe(platform::open_file(archive_path, "rb"), &std::fclose);
        if (!probe) return std::unexpected(errno_error_text(errno));
    }
    auto plan = plan_archive(archive_path);
    if (!plan) return std::unexpected(plan.error());
    if (auto made = make_folders(platform::extended_path(target)); !made) return made;

    auto shared = std::make_shared<Shared>();
    auto plan_ptr = std::make_shared<const std::vector<Planned>>(std::move(*plan));
    std::promise<void> second_done;
    auto second = second_done.get_future();
    // Each reader's failure, an exception included, is recorded; both always end
    // before the extraction returns.
    const auto run_share = [archive_path, target, plan_ptr, shared](int index) {
        try {
            if (auto result = extract_share(archive_path, target, *plan_ptr, index, *shared); !result) {
                shared->fail(result.error());
            }
        } catch (...) {
            shared->fail(rt::abnormal_end_text());
        }
    };
    rt::spawn_blocking([run_share, done = std::move(second_done)]() mutable {
        run_share(1);
        done.set_value();
    });
    run_share(0);
    second.wait();
    if (auto error = shared->error()) return std::unexpected(*error);

    // Folder permissions last: a folder without write permission would have
    // refused its own content.
    for (const auto& planned : *plan_ptr) {
        if (!planned.folder) continue;
        std::error_code error;
        fs::permissions(destination_of(target, planned.name), planned.perms, fs::perm_options::replace, error);
        if (error) return std::unexpected(std::string(kPrefix) + os_error_text(error));
    }
    return {};
}

}  // namespace av::install
