#pragma once
// A file of the user's that several processes append to, such as the
// launcher's log (append_file_posix.cpp, append_file_win32.cpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace av::platform {

class AppendFile {
public:
    // Opens `path` for appending, creating it readable and writable by the
    // user alone when there is none (on Windows it takes the rights of its
    // folder, the user's profile). Only a regular file of the user's with no
    // other name is opened: anything else at that name is refused and left as
    // it is, with the system's description or the reason ("not a regular
    // file", "owned by another user", "a file with other names"): a symbolic
    // link (never followed; on Windows any reparse point, junctions
    // included), a FIFO or a device (never waited for, so the call never
    // blocks), a folder, a file with hard links, and on POSIX systems a file
    // of another user. There, a file of the user's that others may read loses
    // the rights of the group and others. On Windows the file is opened with
    // every sharing mode, so that it can be renamed while open.
    static std::expected<AppendFile, std::string> open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // What came of taking the lock.
    enum class Lock {
        held,         // until the file is closed
        busy,         // another opening of the file held it all the time allowed
        unsupported,  // the file system has no such locks (none to wait for either)
    };

    // Takes the lock that every process (and every other opening of the file
    // in this one) takes on it, on POSIX systems with flock, on Windows with
    // LockFileEx on a byte far past any content, so readers are never stopped.
    // Tries again until `patience` has passed. Released when the file is
    // closed.
    Lock lock(std::chrono::milliseconds patience);

    // Whether the file is still the one `path` names: not renamed or replaced
    // by another since it was opened.
    bool still_at(const std::filesystem::path& path) const;

    // The file's size as the system sees it now, or nothing on failure.
    std::optional<std::uint64_t> size() const;

    // Writes `bytes` at the end of the file, however far others have made it
    // grow; false when not everything was written.
    bool append(std::string_view bytes);

private:
    explicit AppendFile(std::intptr_t native) : native_(native) {}
    void close() noexcept;

    std::intptr_t native_;  // the file descriptor, or the Windows handle; -1 when closed
    bool locked_ = false;
};

}  // namespace av::platform
