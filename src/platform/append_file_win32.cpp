/*
 * Does the same work as the POSIX side on a Windows handle: opens and vets the file, locks it,
 * compares it with a name, measures it and appends. The checks in open() run on the handle itself,
 * so a rename in between cannot swap the file under them. locked_ links lock() to close(), which
 * has a range to unlock only when the lock was obtained. Moves carry the handle and that flag
 * together, leaving the source closed.
 */
#include "platform/append_file.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/windows.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace av::platform {
namespace {

// The same value as INVALID_HANDLE_VALUE.
constexpr std::intptr_t kClosed = -1;

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Must come right after the call that failed, before another system call replaces the thread's
// last error.
std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// The lock is one byte far past any content a log reaches, so that it never
// stops a reader or a writer of the file's bytes (Windows locks are binding).
OVERLAPPED lock_place() {
    OVERLAPPED place{};
    // The two halves give byte 0x7FFFFFFF00000000. Locking and unlocking both take the place from
    // here, because Windows releases a range only when it is named exactly as it was locked.
    place.Offset = 0;
    place.OffsetHigh = 0x7FFFFFFF;
    return place;
}

}  // namespace

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    // FILE_FLAG_OPEN_REPARSE_POINT: a link or junction at the name is opened
    // itself, never what it leads to, and refused below. A folder cannot be
    // opened without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE raw = ::CreateFileW(extended_path(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    // The object owns the handle from here and closes it on each refusal below. The error text is
    // built before that close runs, so the close cannot change the error it reports.
    AppendFile file(reinterpret_cast<std::intptr_t>(raw));
    // Pipes and character devices stop here, before the file information is asked for.
    if (::GetFileType(raw) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(raw, &info)) return std::unexpected(last_error_text());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return std::unexpected(std::string("not a regular file"));
    }
    if (info.nNumberOfLinks != 1) return std::unexpected(std::string("a file with other names"));
    return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)), locked_(std::exchange(other.locked_, false)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        // The handle held so far is unlocked and closed first; otherwise overwriting native_ would
        // leak it and keep its lock.
        close();
        native_ = std::exchange(other.native_, kClosed);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

AppendFile::~AppendFile() { close(); }

// The lock is released before the handle is closed: Windows releases the
// locks of a closed handle only some time later.
void AppendFile::close() noexcept {
    if (native_ == kClosed) return;
    if (locked_) {
        OVERLAPPED place = lock_place();
        ::UnlockFileEx(handle_of(native_), 0, 1, 0, &place);
    }
    ::CloseHandle(handle_of(native_));
    native_ = kClosed;
    locked_ = false;
}

AppendFile::Lock AppendFile::lock(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        // Filled anew for each attempt, since the system may write its status into the structure.
        OVERLAPPED place = lock_place();
        if (::LockFileEx(handle_of(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
            locked_ = true;
            return Lock::held;
        }
        const DWORD error = ::GetLastError();
        // These two codes mean that another handle holds the byte; any other error will not pass
        // by waiting, so it ends the loop at once.
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return Lock::unsupported;
        if (std::chrono::steady_clock::now() >= deadline) return Lock::busy;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool AppendFile::still_at(const std::filesystem::path& path) const {
    // Asks for attributes only, which is enough to identify the file. With the two flags a folder
    // or a link now at the name opens as itself and then compares as different.
    HANDLE raw = ::CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return false;
    const Handle named(raw);
    BY_HANDLE_FILE_INFORMATION open_file{};
    BY_HANDLE_FILE_INFORMATION at_path{};
    if (!::GetFileInformationByHandle(handle_of(native_), &open_file) ||
        !::GetFileInformationByHandle(named.get(), &at_path)) {
        return false;
    }
    // The index is unique only within its volume, hence the serial number. Both handles are still
    // open here, so neither index can have been given to a new file.
    return open_file.dwVolumeSerialNumber == at_path.dwVolumeSerialNumber &&
           open_file.nFileIndexHigh == at_path.nFileIndexHigh && open_file.nFileIndexLow == at_path.nFileIndexLow;
}

std::optional<std::uint64_t> AppendFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(native_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so a larger text goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        // A success that wrote nothing would repeat forever, so it counts as failure.
        if (!::WriteFile(handle_of(native_), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace av::platform
