/*
 * Opens, locks, measures and appends to one file through a single descriptor, on POSIX calls.
 * open() makes its checks on the descriptor it already holds, so what was checked is what later
 * gets written, even if the name changes meanwhile. The descriptor has one owner at a time: a move
 * hands it on, and closing it also drops the flock. A caller that waited in lock() can ask
 * still_at() whether the name still leads here before it appends.
 */
#include "platform/append_file.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace av::platform {

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
    // O_NOFOLLOW: a link at the name fails (ELOOP) instead of being written
    // through. O_NONBLOCK: a FIFO without a reader fails (ENXIO) instead of
    // waiting for one; on a regular file it changes nothing.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // From here the object owns the descriptor, so each early return below closes it.
    AppendFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    // The effective user is compared, since that is the one a newly created file belongs to.
    if (st.st_uid != ::geteuid()) return std::unexpected(std::string("owned by another user"));
    // Another name for the same file could be one of the user's private files
    // that someone linked here.
    if (st.st_nlink != 1) return std::unexpected(std::string("a file with other names"));
    // Example: 0644 & 077 is 044, so the mode becomes 0600; a file already at 0600 skips the call.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)), locked_(std::exchange(other.locked_, false)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, -1);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

AppendFile::~AppendFile() { close(); }

// Closing the descriptor releases its lock.
void AppendFile::close() noexcept {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = -1;
    locked_ = false;
}

AppendFile::Lock AppendFile::lock(std::chrono::milliseconds patience) {
    // A steady clock, so that setting the system's time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (::flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return Lock::held;
        }
        // EINTR counts as a failed try and goes through the deadline check too, so signals cannot
        // prolong the wait.
        if (errno != EWOULDBLOCK && errno != EINTR) return Lock::unsupported;
        // Checked after the attempt: a patience of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return Lock::busy;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, then 20 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool AppendFile::still_at(const std::filesystem::path& path) const {
    struct stat open_file {};
    struct stat named {};
    // lstat, so that a link put at the name counts as another file even when it leads back to this
    // one.
    if (::fstat(static_cast<int>(native_), &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::optional<std::uint64_t> AppendFile::size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(native_), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool AppendFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes; the next turn goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace av::platform
