#include "platform/files.hpp"

#include "platform/os_error.hpp"
#include "platform/temporary_names.hpp"

#include "platform/windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>

namespace av::platform {
namespace {

// A name no other writer in this or another process picks at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::wstring name = L"." + target.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) +
                              L"." + std::to_wstring(counter.fetch_add(1)) + L"." +
                              std::to_wstring(random() & 0xFFFFFF) + L".tmp";
    return target.parent_path() / name;
}

// Whether a process with this id runs. A process that cannot be opened for
// lack of rights runs too; only an id that names no process is free.
bool process_alive(std::uint64_t pid) {
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE raw = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (raw == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    const Handle process(raw);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return true;
    return code == STILL_ACTIVE;
}

}  // namespace

// The data folder under %APPDATA% is already the user's own; `access` changes
// nothing here.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes, Access) {
    temporary_names::sweep(target, ::GetCurrentProcessId(), process_alive);
    const auto temporary = temporary_beside(target);
    const temporary_names::Claim claim(temporary);
    const auto fail = [&](DWORD error) -> std::expected<void, std::string> {
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error_text(static_cast<int>(error)));
    };
    {
        HANDLE raw =
            ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
        const Handle file(raw);
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail(::GetLastError());
            bytes.remove_prefix(written);
        }
        if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    }
    // A target held open without delete sharing refuses the replacement for
    // as long as it is held: wait a little for the holder to let go.
    for (DWORD pause = 10;; pause *= 2) {
        if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD error = ::GetLastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        if (!held || pause > 1280) return fail(error);
        ::Sleep(pause);
    }
}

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
        if (read == 0) return bytes;
        bytes.append(buffer, read);
    }
}

std::string file_system_key(std::string_view path) {
    // NTFS compares names by upper-casing them with its own table; the
    // invariant locale's upper case is that table for every letter in use.
    const std::wstring wide = path_from_utf8(path).native();
    if (wide.empty()) return std::string(path);
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) return std::string(path);
    std::wstring upper(static_cast<std::size_t>(size), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), upper.data(),
                    size, nullptr, nullptr, 0);
    return path_utf8_lossy(std::filesystem::path(std::move(upper)));
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    // DeleteFileW never removes a folder: it fails with "access denied".
    if (::DeleteFileW(path.c_str())) return {};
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
    const int fd =
        ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::_close(fd);
        errno = error;
    }
    return file;
}

int seek_file(std::FILE* file, std::int64_t offset, int origin) { return ::_fseeki64(file, offset, origin); }

std::int64_t tell_file(std::FILE* file) { return ::_ftelli64(file); }

namespace {

std::optional<std::string> to_utf8(std::wstring_view wide, DWORD flags) {
    if (wide.empty()) return std::string();
    const int size =
        ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                          nullptr);
    return text;
}

}  // namespace

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    return to_utf8(path.native(), WC_ERR_INVALID_CHARS);
}

std::string path_utf8_lossy(const std::filesystem::path& path) {
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    return to_utf8(path.native(), 0).value_or(std::string());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return std::filesystem::path(std::move(wide));
}

}  // namespace av::platform
