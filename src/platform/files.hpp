#pragma once
// File operations whose form differs between systems (files_posix.cpp,
// files_win32.cpp).

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace av::platform {

// Who may read a file the launcher writes.
enum class Access {
    usual,       // the system's usual rights for a new file
    owner_only,  // only the user: the file holds a credential
};

// Writes `bytes` to a new temporary file beside `target` (a name no other
// writer picks at the same time), flushes it to the disk and renames it over
// `target`: a reader sees the old content or the new one, never a mix, even
// after a crash. On failure the temporary file is removed, `target` is left as
// it was, and the error is the system's description ("... (os error N)").
// On Windows a target that another program holds open without delete sharing
// (a virus scanner, an indexer) is tried again for two and a half seconds before the
// replacement fails. A writer that crashed between creating its temporary file
// and renaming it left that file behind: each replacement first removes the
// temporary files of the same target whose writer has ended (temporary_names.hpp).
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              Access access = Access::usual);

// Renames the file or folder `from` to `to` (in the same folder) and makes the
// rename durable before it returns: on POSIX systems the folder that holds
// them is flushed to the disk after the rename; on Windows the move is asked
// to write through (MOVEFILE_WRITE_THROUGH). `to` must not exist as a folder;
// a file at `to` is replaced.
// A rename that fails changes nothing and gives the system's description; a
// folder that cannot be flushed afterwards is not a failure (the rename is
// done, as far as the system can say).
std::expected<void, std::string> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes to the disk everything written below `folder` (the content of its
// files, its folders' entries), so that a power cut after the call finds it
// whole: the file system's sync on Linux (one call, whatever the number of
// files), each file's and folder's own flush elsewhere. The system's
// description of the first failure.
std::expected<void, std::string> flush_tree(const std::filesystem::path& folder);

// Opens the existing regular file `path` for reading and writing from its
// start (binary), never through a link (on Windows any reparse point) and
// never a folder or a device: the partial file of an earlier write that goes
// on. A null result leaves the failure in errno (ELOOP for a link, EISDIR or
// EACCES for a folder, ENOENT when there is nothing).
std::FILE* open_existing_file(const std::filesystem::path& path);

// The size of the regular file `path` (a link not followed: a link is no
// regular file), or nothing when there is no such file.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// What tells a file's content changed without reading it: its size and the
// time it was last written, in the finest unit the system keeps
// (nanoseconds since 1970 on POSIX systems, 100 ns ticks since 1601 on
// Windows).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file `path` (a link not followed, as above), or
// nothing for anything else.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

// Removes the file `path` (unlink, DeleteFileW), never a folder. Success when
// the file is gone, also when there was none; a folder of that name is left as
// it is and fails like any other refusal, with the system's description.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// The whole content of a small file, or nothing when it cannot be read (a
// folder, a missing file). On Windows the file is opened with every sharing
// mode, delete included, so a reader never stops a replacement of the file.
std::optional<std::string> read_file(const std::filesystem::path& path);

// What makes two relative paths (UTF-8, "/" separated) name the same file on
// this system's usual file systems: the path itself here, its upper-case form
// on Windows, whose file systems ignore case ("Data/x" and "data/x" are one
// file there).
std::string file_system_key(std::string_view path);

// Opens a file as std::fopen does, with the same modes, by the name the
// system stores: the wide name on Windows (_wfopen), so that no name is lost
// to the ANSI code page. A null result leaves the failure in errno.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates `path` anew for writing (binary), as a file that nobody else could
// have placed: whatever file or link stands at that name is removed first
// (never what a link points to) and the new file is created exclusively, so
// a link planted in the meantime fails the call instead of being written
// through. A folder at that name is not removed: the call fails as opening
// a folder for writing does. `access` as for replace_file. A null result
// leaves the failure in errno.
std::FILE* create_fresh_file(const std::filesystem::path& path, Access access = Access::usual);

// Moves the position of a file opened by open_file, as fseek does (`origin`
// SEEK_SET, SEEK_CUR or SEEK_END), past 2 GiB too: a `long` has 32 bits on
// Windows. 0 on success.
int seek_file(std::FILE* file, std::int64_t offset, int origin);
// The position of such a file, or -1 with errno set, as ftell.
std::int64_t tell_file(std::FILE* file);

// The form of `path` that Windows opens past 260 characters: an absolute path
// gets the "\\?\" prefix ("\\?\UNC\server\share\..." for "\\server\share\..."),
// its separators made "\" and its "." and ".." steps resolved, because the
// prefix turns off the system's own reading of them. A path that has the
// prefix already and a relative one are given back as they are; so is every
// path on POSIX systems, which have no such limit. Only for the system's calls:
// a text shown to the player names the path as it was.
std::filesystem::path extended_path(const std::filesystem::path& path);

// One entry of a folder: its name, and what it is without following a link.
struct FolderEntry {
    std::filesystem::path name;  // without the folder
    bool folder = false;         // a folder, not a link to one
    bool link = false;           // a symbolic link or a junction (on Windows any reparse point)
};

// The entries of `folder` ("." and ".." left out) in the system's listing
// order, links not followed, at any depth (the extended form on Windows), or
// the system's description of the failure.
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder);

// Removes `path` and, when it is a folder, everything below it, at any depth.
// A link (on Windows a junction or any other reparse point) is removed as the
// link itself: what it leads to is never entered. On Windows a read-only file
// is removed too. Success when nothing is left, also when there was nothing;
// on failure what could be removed is gone and the error is the system's
// description of the first refusal.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Why a folder cannot be the user's private folder.
enum class PrivateFolderFault {
    system,       // the system refused a call: `system_text` says what
    link,         // the name is a link (on Windows any reparse point, a junction too)
    not_folder,   // the name is some other kind of file
    other_owner,  // the folder belongs to another user
    shared,       // the group's or others' rights could not be taken away
};
struct PrivateFolderFailure {
    PrivateFolderFault fault = PrivateFolderFault::system;
    std::string system_text;  // the system's description, for `system`
};

// Creates `folder` with its missing parents (the folder itself private from
// the start: 0700 on POSIX systems), then opens the folder itself without
// following a link and checks, on what was opened, that it is a real folder
// owned by the user running the launcher. On POSIX systems every right of the
// group and others is then taken away on the opened folder (the owner's own
// rights stay as they are), and checked gone. On Windows the rights are those
// of the user's profile; a reparse point is refused and the owner is the
// user (or the default owner of what the user creates, the administrators
// when elevated). Links among the parents are followed, as the user may have
// set them.
std::expected<void, PrivateFolderFailure> make_private_folder(const std::filesystem::path& folder);

// What tells a folder from every other whatever the links that lead to it
// (its device and inode on POSIX systems, its canonical path on Windows), as
// bytes to compare, or nothing when the folder cannot be reached.
std::optional<std::string> folder_identity(const std::filesystem::path& folder);

// Whether a read-only file resists its removal on this system (Windows):
// files the launcher will replace later must then stay writable.
bool read_only_files_resist_removal();

// The core's texts are UTF-8; a path is bytes on POSIX systems and UTF-16 on
// Windows. These convert between the two without ever throwing (the standard
// library's conversions throw on Windows, and read narrow text in the ANSI
// code page).
//
// The path as UTF-8 text, or nothing when it is not valid Unicode (on Windows
// an unpaired surrogate). On POSIX systems: the path's bytes as they are,
// which the caller checks if it must.
std::optional<std::string> path_utf8(const std::filesystem::path& path);
// The same, with every part that is not valid Unicode replaced by U+FFFD on
// Windows (on POSIX systems: the bytes as they are).
std::string path_utf8_lossy(const std::filesystem::path& path);
// A path from UTF-8 text (on Windows, bytes that are not UTF-8 become U+FFFD;
// on POSIX systems the bytes are the path).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace av::platform
