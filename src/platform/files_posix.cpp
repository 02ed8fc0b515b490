/*
 * Implements the program's file operations with POSIX calls and reports failures as text, as an
 * empty result or through errno, depending on the function. Replacing a file goes through a
 * temporary file in the same folder: write, flush, close, rename, then flush the folder, so the
 * target's name leads to either the old or the new contents. The order of these steps is what
 * makes the result survive a crash. interruption_point is called between the durable steps with a
 * text naming the step just done. Checks that matter for a file or folder about to be used are
 * made on its open descriptor rather than on its name.
 */
#include "platform/files.hpp"

#include "lib/interruption.hpp"
#include "platform/os_error.hpp"
#include "platform/temporary_names.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace av::platform {
namespace {

// Owns one descriptor; a negative value means there is nothing to close. Copying is deleted
// because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the failure of the close itself.
    int close() {
        const int result = ::close(fd);
        // The destructor must not close the number again: by then the system may have given it to
        // another file.
        fd = -1;
        return result;
    }
};

// A name no other writer in this or another process picks at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    // For the target "a.json", process 4711 and the first call, the name is ".a.json.4711.0.",
    // then the random number, then ".tmp". The counter separates threads, the id separates
    // processes, and the random part guards against leftovers of an earlier process with the same
    // id.
    const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                             std::to_string(counter.fetch_add(1)) + "." + std::to_string(random() & 0xFFFFFF) + ".tmp";
    // It has to be the target's own folder, because rename() cannot move a file to another file
    // system.
    return target.parent_path() / name;
}

// Whether a process with this id runs (one of another user counts too).
bool process_alive(std::uint64_t pid) {
    // kill() reads 0 and negative numbers as process groups, so ids that are 0 or would not fit
    // pid_t are turned away before the cast.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only tests whether the process could be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Flushes the folder that holds `path` to the disk, which makes a rename or a
// new name in it durable. A folder that cannot be flushed is let be.
void flush_folder_of(const std::filesystem::path& path) {
    // A bare file name has an empty parent path, which open() would refuse; its folder is the
    // current one.
    const Fd folder(
        ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0) ::fsync(folder.fd);
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              Access access) {
    // Runs before this call's own temporary file exists.
    temporary_names::sweep(target, static_cast<std::uint64_t>(::getpid()), process_alive);
    const auto temporary = temporary_beside(target);
    const temporary_names::Claim claim(temporary);
    // O_EXCL makes the open fail if the name is taken, so no existing file is written into. That
    // failure returns directly, since `fail` would unlink a file this call did not create. The
    // umask narrows 0666 further.
    Fd file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, access == Access::owner_only ? 0600 : 0666));
    if (file.fd < 0) return std::unexpected(os_error_text(errno));
    // The error arrives by value, read from errno before unlink() can overwrite it.
    const auto fail = [&](int error) -> std::expected<void, std::string> {
        ::unlink(temporary.c_str());
        return std::unexpected(os_error_text(error));
    };
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write() may take less than it was offered: if it accepts 4096 of 10000 bytes, the next
        // round offers the remaining 5904.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    const std::string step = "replace " + target.filename().string() + ": ";
    interruption_point(step + "written");
    // The data must reach the disk before the rename. Otherwise a crash could leave the target's
    // name on a file whose contents were never stored.
    if (::fsync(file.fd) != 0) return fail(errno);
    // Some file systems report a failed write only on close, so this result still decides whether
    // the old target is replaced.
    if (file.close() != 0) return fail(errno);
    interruption_point(step + "flushed");
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    interruption_point(step + "renamed");
    // Make the rename itself durable; a folder that cannot be synced changes nothing for the caller.
    flush_folder_of(target);
    interruption_point(step + "folder flushed");
    return {};
}

// Replaces a file that stands at `to`. Once the rename has succeeded the call succeeds, whether or
// not the folders could be flushed.
std::expected<void, std::string> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    const std::string step = "rename " + from.filename().string() + " to " + to.filename().string() + ": ";
    interruption_point(step + "renamed");
    flush_folder_of(to);
    // A move between folders changes both: "a/x" to "b/x" flushes b, then a, while "a/x" to "a/y"
    // needs a only once.
    if (to.parent_path() != from.parent_path()) flush_folder_of(from);
    interruption_point(step + "folder flushed");
    return {};
}

std::expected<void, std::string> flush_tree(const std::filesystem::path& folder) {
    // The descriptor only tells syncfs() which file system to write back; O_DIRECTORY makes a path
    // that is not a folder fail here.
    const Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.fd < 0) return std::unexpected(os_error_text(errno));
    // One call writes back every file of the folder's file system, which costs
    // no more than flushing each file of a large tree in turn.
    if (::syncfs(opened.fd) != 0) return std::unexpected(os_error_text(errno));
    interruption_point("flush " + folder.filename().string());
    return {};
}

// Never creates or truncates. A null result comes with the reason in errno.
std::FILE* open_existing_file(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // waiting on a special file before its type is known.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // Reads and writes block again, as for any regular file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose() closes it; on failure it is still
    // ours to close.
    std::FILE* file = ::fdopen(fd, "r+b");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

// lstat() looks at the name itself, so a link gives nothing even when it leads to a regular file.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The time is counted in nanoseconds: 2 seconds and 5 nanoseconds give 2000000005.
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    // istream::read turns a failing read (e.g. a folder) into badbit instead
    // of letting the buffer's exception escape.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    // The last, short read fails but still delivers bytes, hence the gcount() test. A file of 5000
    // bytes yields 4096, then 904, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eofbit and failbit only; badbit means a real read error, and the
    // partial contents are dropped. An empty file gives an empty string, not nullopt.
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string file_system_key(std::string_view path) { return std::string(path); }

std::expected<void, PrivateFolderFailure> make_private_folder(const std::filesystem::path& folder) {
    const auto refused = [](PrivateFolderFault fault, std::string text = {}) {
        return std::unexpected(PrivateFolderFailure{fault, std::move(text)});
    };
    const auto system = [&refused](int code) { return refused(PrivateFolderFault::system, os_error_text(code)); };
    // Parents are created with the usual rights; only the last folder is made private.
    if (folder.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) return refused(PrivateFolderFault::system, os_error_text(error));
    }
    // Something already standing there is accepted for now; the checks below decide whether it
    // will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system(errno);
    // The type, owner and mode are checked, and the mode changed, through this one descriptor, so
    // they concern the same folder even if its name is moved meanwhile.
    const Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (opened.fd < 0) {
        // Saved because lstat() may change errno. The lookup only serves to give a more exact
        // reason for the failed open.
        const int code = errno;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return refused(PrivateFolderFault::link);
            if (!S_ISDIR(st.st_mode)) return refused(PrivateFolderFault::not_folder);
        }
        return system(code);
    }
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) return system(errno);
    if (!S_ISDIR(st.st_mode)) return refused(PrivateFolderFault::not_folder);
    if (st.st_uid != ::geteuid()) return refused(PrivateFolderFault::other_owner);
    constexpr mode_t kShared = S_IRWXG | S_IRWXO;
    if ((st.st_mode & kShared) == 0) return {};
    // The mask 07777 drops the file type bits, then the group's and others' rights go: 0755
    // becomes 0700.
    if (::fchmod(opened.fd, st.st_mode & 07777 & ~kShared) != 0) return system(errno);
    // Read again because a file system may accept the change without keeping it.
    if (::fstat(opened.fd, &st) != 0) return system(errno);
    if ((st.st_mode & kShared) != 0) return refused(PrivateFolderFault::shared);
    return {};
}

// On POSIX the folder's rights decide about removing a name, not the file's own mode.
bool read_only_files_resist_removal() { return false; }

// Joins the device and inode numbers as raw bytes. stat() follows links, so different paths to one
// folder give the same identity; it is for comparing, not for display.
std::optional<std::string> folder_identity(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    std::string id(sizeof st.st_dev + sizeof st.st_ino, '\0');
    std::memcpy(id.data(), &st.st_dev, sizeof st.st_dev);
    std::memcpy(id.data() + sizeof st.st_dev, &st.st_ino, sizeof st.st_ino);
    return id;
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    // A missing folder on the way (ENOTDIR: a file stands in its place) means no file either.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(os_error_text(errno));
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// Makes a new file instead of truncating the old one, so other hard links and open handles to the
// old file keep its contents.
std::FILE* create_fresh_file(const std::filesystem::path& path, Access access) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    // If the name has been taken again since the unlink, O_EXCL makes this fail with EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          access == Access::owner_only ? 0600 : 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

int seek_file(std::FILE* file, std::int64_t offset, int origin) {
    return ::fseeko(file, static_cast<off_t>(offset), origin);
}

std::int64_t tell_file(std::FILE* file) { return static_cast<std::int64_t>(::ftello(file)); }

std::filesystem::path extended_path(const std::filesystem::path& path) { return path; }

// Entries come in whatever order the system returns them. An error partway discards those already
// collected.
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<FolderEntry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        // Does not follow links. If the type cannot be found out, the entry is still listed, with
        // both flags false.
        const fs::file_type type = it->symlink_status(status_error).type();
        entries.push_back({it->path().filename(), type == fs::file_type::directory, type == fs::file_type::symlink});
    }
    if (error) return std::unexpected(os_error_text(error));
    return entries;
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    // remove_all removes a link itself and never enters it.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return std::unexpected(os_error_text(error));
    return {};
}

// A path here is plain bytes and passes through unconverted, so this gives a value for each path
// and the lossy variant loses nothing.
std::optional<std::string> path_utf8(const std::filesystem::path& path) { return path.string(); }

std::string path_utf8_lossy(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace av::platform
