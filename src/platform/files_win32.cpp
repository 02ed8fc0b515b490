/*
 * Implements the same file operations with the Windows API, converting between UTF-8 text and the
 * system's wide paths. A replacement is written to a temporary file, flushed and closed, then
 * moved over the target with write-through, so no separate folder flush follows. Functions that
 * work on whole trees first bring the path into the extended form, then walk it with an explicit
 * stack and list_folder, and do not enter links. Windows error codes become text or an empty
 * result, while the functions returning a FILE* report through errno. Most handles are held by
 * owners that close them at the end of their scope, which in replace_file is also a needed step.
 */
#include "platform/files.hpp"

#include "lib/interruption.hpp"
#include "platform/os_error.hpp"
#include "platform/temporary_names.hpp"

#include "platform/windows.hpp"

#include <aclapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

namespace av::platform {
namespace {

// A name no other writer in this or another process picks at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    // For the target "a.json", process 4711 and the first call, the name is ".a.json.4711.0.",
    // then the random number, then ".tmp". The counter separates calls within the process, the id
    // separates processes.
    const std::wstring name = L"." + target.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) +
                              L"." + std::to_wstring(counter.fetch_add(1)) + L"." +
                              std::to_wstring(random() & 0xFFFFFF) + L".tmp";
    // Staying in the target's folder keeps the later move within one volume, where it is a rename
    // rather than a copy.
    return target.parent_path() / name;
}

// Whether a process with this id runs. A process that cannot be opened for
// lack of rights runs too; only an id that names no process is free.
bool process_alive(std::uint64_t pid) {
    // Process ids are 32 bits wide; a larger number would be cut by the cast and could name a
    // different process.
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE raw = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (raw == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    const Handle process(raw);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return true;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it proves nothing until the exit code is read.
    return code == STILL_ACTIVE;
}

}  // namespace

// The data folder under %APPDATA% is already the user's own; `access` changes
// nothing here.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes, Access) {
    // Runs before this call's own temporary file exists.
    temporary_names::sweep(target, ::GetCurrentProcessId(), process_alive);
    const auto temporary = temporary_beside(target);
    const temporary_names::Claim claim(temporary);
    const std::string step = "replace " + path_utf8_lossy(target.filename()) + ": ";
    const auto fail = [&](DWORD error) -> std::expected<void, std::string> {
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error_text(static_cast<int>(error)));
    };
    {
        HANDLE raw =
            ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW fails if the name is taken. This returns directly instead of through `fail`,
        // which would delete a file that this call did not create.
        if (raw == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
        // The enclosing block ends this handle's life before the move. The file was opened without
        // any sharing, so moving it while the handle is open would be refused.
        const Handle file(raw);
        while (!bytes.empty()) {
            // WriteFile counts in 32 bits, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
            // takes pieces of 1, 1 and 0.5 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail(::GetLastError());
            bytes.remove_prefix(written);
        }
        interruption_point(step + "written");
        // The contents must be on the disk before the target's name leads to them; otherwise a
        // crash after the move could leave the new name with incomplete data.
        if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    }
    interruption_point(step + "flushed");
    // A target held open without delete sharing refuses the replacement for
    // as long as it is held: wait a little for the holder to let go.
    for (DWORD pause = 10;; pause *= 2) {
        // Write-through makes the call return only once the move is on the disk.
        if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            interruption_point(step + "renamed");
            return {};
        }
        const DWORD error = ::GetLastError();
        // "Access denied" can come from a holder but also from missing rights, which waiting does
        // not cure; the limit below ends both cases.
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        // The pauses run 10, 20, 40 and so on up to 1280 ms, 2550 ms in total. The ninth attempt
        // comes with `pause` at 2560, and its failure is final.
        if (!held || pause > 1280) return fail(error);
        ::Sleep(pause);
    }
}

// Sharing reads, writes and deletion lets others change, rename or remove the file while it is
// read here. An empty file gives an empty string; failures give nothing.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    HANDLE raw = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
    const Handle file(raw);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
        // A successful read of zero bytes marks the end of the file.
        if (read == 0) return bytes;
        bytes.append(buffer, read);
    }
}

// Paths that differ only in case get one key: "Saves/a.txt" and "saves/A.TXT" both give
// "SAVES/A.TXT". Separators are left as they are, so "a/b" and "a\b" keep different keys. If the
// mapping fails, the path itself is the key.
std::string file_system_key(std::string_view path) {
    // NTFS compares names by upper-casing them with its own table; the
    // invariant locale's upper case is that table for every letter in use.
    const std::wstring wide = path_from_utf8(path).native();
    if (wide.empty()) return std::string(path);
    // The first call only measures and the second fills the buffer. With an explicit length no
    // terminator is counted, so the size is exactly that of the text.
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) return std::string(path);
    std::wstring upper(static_cast<std::size_t>(size), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), upper.data(),
                    size, nullptr, nullptr, 0);
    return path_utf8_lossy(std::filesystem::path(std::move(upper)));
}

namespace {

// One part of the process's token (TokenUser, TokenOwner), or nothing.
std::unique_ptr<std::byte[]> token_part(TOKEN_INFORMATION_CLASS kind) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return nullptr;
    const Handle token(raw);
    // The next call is expected to fail: with no buffer it only reports how many bytes are needed.
    DWORD size = 0;
    ::GetTokenInformation(raw, kind, nullptr, 0, &size);
    if (size == 0) return nullptr;
    // The structure holds pointers to SIDs that lie in this same buffer, so callers must keep the
    // buffer for as long as they use the SID.
    auto part = std::make_unique<std::byte[]>(size);
    if (!::GetTokenInformation(raw, kind, part.get(), size, &size)) return nullptr;
    return part;
}

// GetSecurityInfo hands out a descriptor that must be released with LocalFree, which the default
// deleter would not do.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace

// The handle needs the READ_CONTROL right. If the owner cannot be determined, the answer is false.
bool owned_by_current_user(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &raw) != ERROR_SUCCESS) {
        return false;
    }
    // `owner` points into this descriptor, so it must stay alive until the last comparison.
    const std::unique_ptr<void, LocalFreer> descriptor(raw);
    if (owner == nullptr) return false;
    if (const auto user = token_part(TokenUser); user) {
        if (::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid)) return true;
    }
    // New objects belong to the token's default owner, which need not be the user: for an elevated
    // administrator it can be the Administrators group. Without this second test, a folder the
    // process has just created could count as someone else's.
    if (const auto usual = token_part(TokenOwner); usual) {
        if (::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(usual.get())->Owner)) return true;
    }
    return false;
}

// Creates the folder if needed and checks that it is a real folder of the current user. Unlike on
// POSIX, the rights are neither examined nor changed, so PrivateFolderFault::shared is not
// reported here.
std::expected<void, PrivateFolderFailure> make_private_folder(const std::filesystem::path& folder) {
    const auto refused = [](PrivateFolderFault fault, std::string text = {}) {
        return std::unexpected(PrivateFolderFailure{fault, std::move(text)});
    };
    const auto system = [&refused](DWORD code) {
        return refused(PrivateFolderFault::system, os_error_text(static_cast<int>(code)));
    };
    const std::filesystem::path extended = extended_path(folder);
    if (extended.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(extended.parent_path(), error);
        if (error) return refused(PrivateFolderFault::system, os_error_text(error));
    }
    // Something already standing there is accepted for now; the checks on the handle decide
    // whether it will do.
    if (!::CreateDirectoryW(extended.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return system(::GetLastError());
    }
    // The name itself, never what a junction or link leads to.
    HANDLE raw = ::CreateFileW(extended.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return system(::GetLastError());
    // Opening a folder at all takes FILE_FLAG_BACKUP_SEMANTICS. The checks below use this handle,
    // so they all concern the same object even if the name changes hands meanwhile.
    const Handle opened(raw);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(raw, FileAttributeTagInfo, &tag, sizeof tag)) return system(::GetLastError());
    // Tested before the folder flag, because a link to a file lacks that flag and would otherwise
    // be reported as not_folder.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return refused(PrivateFolderFault::link);
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return refused(PrivateFolderFault::not_folder);
    if (!owned_by_current_user(raw)) return refused(PrivateFolderFault::other_owner);
    return {};
}

// DeleteFileW refuses a file with the read-only attribute; remove_one clears the attribute first
// for that reason.
bool read_only_files_resist_removal() { return true; }

// Resolving links and relative parts gives different paths to one folder the same identity. The
// result holds the raw bytes of the wide path, for comparing and not for display: "C:\a" gives 8
// bytes.
std::optional<std::string> folder_identity(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    const std::wstring& wide = canonical.native();
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    // DeleteFileW never removes a folder: it fails with "access denied".
    if (::DeleteFileW(path.c_str())) return {};
    // As on POSIX, a missing file or a missing folder on the way counts as success.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(os_error_text(static_cast<int>(error)));
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    const std::string_view narrow(mode);
    const std::wstring wide(narrow.begin(), narrow.end());  // fopen's modes are ASCII
    return ::_wfopen(path.c_str(), wide.c_str());
}

std::FILE* create_fresh_file(const std::filesystem::path& path, Access) {
    // The user's profile already keeps other users out: no rights of our own.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A junction or folder link carries both the folder and the reparse flag. Only a real
        // folder is refused; a link is removed and replaced by the new file.
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
            errno = EACCES;  // as _wfopen has it for a folder
            return nullptr;
        }
        // The link itself goes, never its target.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ::RemoveDirectoryW(path.c_str());
        else
            ::DeleteFileW(path.c_str());
    }
    // The removals above are not checked one by one: if the old entry is still there, _O_EXCL
    // makes this open fail. _O_BINARY prevents newline translation and _O_NOINHERIT keeps the
    // descriptor from child processes.
    const int fd =
        ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) {
        // Without a stream the descriptor is still ours to close, and _close may overwrite the
        // errno the caller is to see.
        const int error = errno;
        ::_close(fd);
        errno = error;
    }
    return file;
}

// The 64-bit call is needed because fseek takes a long, which has only 32 bits on Windows.
int seek_file(std::FILE* file, std::int64_t offset, int origin) { return ::_fseeki64(file, offset, origin); }

std::int64_t tell_file(std::FILE* file) { return ::_ftelli64(file); }

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Owns a search handle of FindFirstFileExW.
struct FindCloser {
    void operator()(HANDLE handle) const {
        // A failed search is INVALID_HANDLE_VALUE, not null, and unique_ptr by itself skips the
        // deleter only for null.
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }
};
using Find = std::unique_ptr<void, FindCloser>;

// What `path` (in the extended form) is, links not followed; nothing when
// there is nothing there, else the system's error.
std::expected<std::optional<DWORD>, DWORD> attributes_of(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(error);
}

// Removes one file, one empty folder or one link, a read-only one too.
DWORD remove_one(const std::filesystem::path& path, DWORD attributes) {
    // Neither DeleteFileW nor RemoveDirectoryW takes away an entry marked read-only. The result is
    // not looked at, as the removal that follows reports what matters.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    // A link to a folder is a folder to the system: RemoveDirectoryW takes the link away.
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (removed) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    // An entry that vanished in the meantime counts as removed.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace

// Turns an absolute path into the "\\?\" form, which lifts the usual length limit. The system then
// no longer interprets "/", "." or "..", so they are resolved here, purely as text:
// "C:/a/./b/../c" becomes "\\?\C:\a\c". A path that is not absolute is returned unchanged.
std::filesystem::path extended_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    std::wstring prefix;
    std::size_t rest = 0;  // where the steps below the root begin
    // Setting bit 0x20 lowers an ASCII letter, 'C' (0x43) to 'c' (0x63), so one range test covers
    // both cases.
    const bool drive = text.size() >= 3 && ((text[0] | 0x20) >= L'a' && (text[0] | 0x20) <= L'z') && text[1] == L':' &&
                       is_separator(text[2]);
    // "\\?\..." and "\\.\..." are already past the system's reading of the path.
    const bool device = text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) &&
                        (text[2] == L'?' || text[2] == L'.') && is_separator(text[3]);
    if (drive) {
        prefix = std::wstring(L"\\\\?\\") + text[0] + L":\\";
        rest = 3;
    } else if (!device && text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) &&
               !is_separator(text[2])) {
        // \\server\share: both names belong to the root, which ".." never leaves.
        std::size_t end = 2;
        // For "\\srv\share\x" the first round stops at index 5 and steps over the separator, and
        // the second stops at index 11. The prefix becomes "\\?\UNC\srv\share\", and "\x" is left
        // as the tail.
        for (int name = 0; name < 2 && end < text.size(); ++name) {
            while (end < text.size() && !is_separator(text[end])) ++end;
            if (name == 0 && end < text.size()) ++end;
        }
        prefix = L"\\\\?\\UNC\\" + text.substr(2, end - 2);
        std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
        prefix += L'\\';
        rest = end;
    } else {
        // Relative, relative to a drive's own folder ("C:x"), rooted without a
        // drive ("\x"), or a device or extended path already.
        return path;
    }
    // The views point into `path`, which outlives them, so no step is copied before the result is
    // put together.
    std::vector<std::wstring_view> steps;
    const std::wstring_view tail = std::wstring_view(text).substr(rest);
    for (std::size_t start = 0; start < tail.size();) {
        std::size_t end = start;
        while (end < tail.size() && !is_separator(tail[end])) ++end;
        const std::wstring_view step = tail.substr(start, end - start);
        if (step == L"..") {
            // At the root ".." has nothing to take back and is dropped: "C:\..\a" gives
            // "\\?\C:\a".
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != L".") {
            steps.push_back(step);
        }
        // Steps over the separator, or past the end after the last step. Doubled and trailing
        // separators produce empty steps, which are skipped above.
        start = end + 1;
    }
    // The prefix already ends in a separator, so one is added only between steps. A trailing
    // separator disappears, "C:\a\" giving "\\?\C:\a", while a bare drive root keeps its own.
    std::wstring extended = std::move(prefix);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) extended += L'\\';
        extended += steps[i];
    }
    // "\\?\UNC\server\share\" names the share itself: no separator after it.
    if (steps.empty() && extended.starts_with(L"\\\\?\\UNC\\")) extended.pop_back();
    return std::filesystem::path(std::move(extended));
}

// An entry is never both folder and link here: a folder link has only `link` set. Callers that
// descend on `folder` alone therefore stay inside the tree.
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder) {
    std::wstring pattern = extended_path(folder).native();
    // The search wants a pattern: "\\?\C:\a" becomes "\\?\C:\a\*". A root already ends in a
    // separator and gets no second one.
    if (!pattern.empty() && !is_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    // The basic information leaves out the short 8.3 names, which are never used here.
    HANDLE raw = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    const Find search(raw);
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name(found.cFileName);
        // In a do-while loop `continue` goes to the condition, so the search still moves on to the
        // next entry.
        if (name == L"." || name == L"..") continue;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back({std::filesystem::path(std::wstring(name)),
                           !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, link});
    } while (::FindNextFileW(search.get(), &found));
    // FindNextFileW returns false both at the end and on an error, and only the last error tells
    // them apart. A list broken off by an error is not returned.
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) return std::unexpected(os_error_text(static_cast<int>(error)));
    return entries;
}

// Carries on past failures so that as much as possible is removed, then reports the first error
// only. A path where nothing exists is a success.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    const std::filesystem::path root = extended_path(path);
    const auto attributes = attributes_of(root);
    if (!attributes) return std::unexpected(os_error_text(static_cast<int>(attributes.error())));
    // The outer result stands for an error and the inner optional for absence, so both are tested
    // before the flags are read through the double dereference.
    if (!*attributes) return {};
    std::optional<std::string> first_error;
    const auto keep = [&first_error](std::string error) {
        if (!first_error) first_error = std::move(error);
    };
    const auto keep_code = [&keep](DWORD error) {
        if (error != ERROR_SUCCESS) keep(os_error_text(static_cast<int>(error)));
    };
    // Only a plain folder is walked. A link to a folder has both flags and goes to remove_one,
    // which leaves the link's target alone.
    const DWORD kind = **attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (kind != FILE_ATTRIBUTE_DIRECTORY) {
        keep_code(remove_one(root, **attributes));
    } else {
        // Depth first without recursion: a package may nest folders thousands deep.
        struct Pending {
            std::filesystem::path folder;
            DWORD attributes;
            // Each folder comes to the top of the stack twice: first to be listed, which removes
            // its files and pushes its subfolders, then, with those gone, to be removed itself.
            // For root/a/f the order of removal is f, a, root.
            bool listed;
        };
        std::vector<Pending> pending{{root, **attributes, false}};
        while (!pending.empty()) {
            if (pending.back().listed) {
                keep_code(remove_one(pending.back().folder, pending.back().attributes));
                pending.pop_back();
                continue;
            }
            pending.back().listed = true;
            // A copy, because push_back below may move the stack's elements and leave a reference
            // dangling.
            const std::filesystem::path folder = pending.back().folder;
            auto entries = list_folder(folder);
            if (!entries) {
                keep(std::move(entries.error()));
                // The folder is already marked as listed, so the next round still tries to remove
                // it and takes it off the stack; the loop cannot get stuck on it.
                continue;
            }
            for (const auto& entry : *entries) {
                const std::filesystem::path inner = folder / entry.name;
                // The listing tells only folder and link, while remove_one also needs the
                // read-only flag, so the attributes are read anew.
                const auto inner_attributes = attributes_of(inner);
                if (!inner_attributes) {
                    keep_code(inner_attributes.error());
                } else if (!*inner_attributes) {
                    continue;  // gone meanwhile
                } else if (entry.folder) {
                    pending.push_back({inner, **inner_attributes, false});
                } else {
                    keep_code(remove_one(inner, **inner_attributes));
                }
            }
        }
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

// A single attempt: unlike replace_file it does not wait for a holder to let go. Without
// MOVEFILE_COPY_ALLOWED, moving a folder or file to another volume fails instead of turning into a
// copy.
std::expected<void, std::string> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the move is on the disk when the call returns. A file at
    // `to` is replaced, as rename() replaces it on POSIX systems.
    if (!::MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                       MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    }
    interruption_point("rename " + path_utf8_lossy(from.filename()) + " to " + path_utf8_lossy(to.filename()) +
                       ": renamed");
    return {};
}

// Stops at the first folder that cannot be listed or file that cannot be opened or flushed, so
// success means each file found was flushed.
std::expected<void, std::string> flush_tree(const std::filesystem::path& folder) {
    // Each file's own flush: the volume's needs rights a player does not have.
    // NTFS journals its folders' entries, which need no flush of their own.
    std::vector<std::filesystem::path> pending{extended_path(folder)};
    while (!pending.empty()) {
        // Moved out before pop_back, which destroys the element; the order in which folders are
        // visited does not matter here.
        const std::filesystem::path at = std::move(pending.back());
        pending.pop_back();
        auto entries = list_folder(at);
        if (!entries) return std::unexpected(std::move(entries.error()));
        for (const auto& entry : *entries) {
            // Following a link could lead out of the tree or round in circles.
            if (entry.link) continue;
            if (entry.folder) {
                // `at` is already in the extended form, so its inner paths are too, and
                // extended_path returns them unchanged when they are listed.
                pending.push_back(at / entry.name);
                continue;
            }
            HANDLE raw = ::CreateFileW((at / entry.name).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
            if (raw == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
            const Handle file(raw);
            // FlushFileBuffers demands a handle with write access, which is why the file is opened
            // for writing though nothing is written.
            if (!::FlushFileBuffers(file.get())) {
                return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
            }
        }
    }
    interruption_point("flush " + path_utf8_lossy(folder.filename()));
    return {};
}

std::FILE* open_existing_file(const std::filesystem::path& path) {
    const std::filesystem::path extended = extended_path(path);
    const DWORD attributes = ::GetFileAttributesW(extended.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return nullptr;
    }
    // Tested before the folder flag, so a link to a folder is reported as ELOOP, not EACCES.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = ELOOP;
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EACCES;  // as _wfopen has it for a folder
        return nullptr;
    }
    // The mode "r+b" neither creates nor truncates, so a file that has vanished since the check
    // makes this fail.
    return ::_wfopen(extended.c_str(), L"r+b");
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(extended_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // The attributes are those of the name itself, so a link gives no size even when it leads to a
    // regular file.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return std::nullopt;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The cast must come
    // before the shift, which would be undefined on a 32-bit value.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(extended_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return std::nullopt;
    // File times count steps of 100 ns, while the POSIX stamp counts single nanoseconds, so stamps
    // can be compared only with others from the same platform.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return FileStamp{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     static_cast<std::int64_t>(ticks)};
}

namespace {

// The flags decide how strict the conversion is: with WC_ERR_INVALID_CHARS bad text gives nothing,
// with 0 it is replaced. Empty text is answered first because the system call treats a zero length
// as an error.
std::optional<std::string> to_utf8(std::wstring_view wide, DWORD flags) {
    if (wide.empty()) return std::string();
    // Measures first, then fills a string of just that size; the explicit length means no
    // terminator is counted.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                          nullptr);
    return text;
}

}  // namespace

// A file name may hold an unpaired surrogate, which UTF-8 cannot express. Such a path gives
// nothing here, since its text could not be turned back into the same path.
std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    return to_utf8(path.native(), WC_ERR_INVALID_CHARS);
}

std::string path_utf8_lossy(const std::filesystem::path& path) {
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    return to_utf8(path.native(), 0).value_or(std::string());
}

// With flags 0 invalid bytes become U+FFFD instead of failing, so such text does not convert back
// to the same bytes. The size is in wide characters, not bytes: the two bytes of "é" make one.
std::filesystem::path path_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return std::filesystem::path(std::move(wide));
}

}  // namespace av::platform
