/*
 * Turns Windows error codes, C runtime errno values and C++ error codes into one text with a
 * number. An errno is first translated to a system code where the table has one, so that the
 * system's own message can be used; otherwise the C++ library's generic message stands in. The
 * error_code overload picks the route by category.
 */
#include "platform/os_error.hpp"

#include "platform/files.hpp"
#include "platform/windows.hpp"

#include <cerrno>
#include <memory>

namespace av {

namespace {

std::string with_number(std::string message, int code) {
    return std::move(message) + " (os error " + std::to_string(code) + ")";
}

struct LocalFreeDeleter {
    void operator()(wchar_t* p) const { ::LocalFree(p); }
};

// The system's message for `code` in the user's language, as UTF-8, without
// the line break that ends it. The C++ library's own message would be read in
// the ANSI code page, which mangles every accented letter.
std::string system_message(DWORD code) {
    wchar_t* raw = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `raw`, hence the cast of a pointer to a pointer. FORMAT_MESSAGE_IGNORE_INSERTS leaves marks
    // such as %1 as they are, since no arguments are passed for them.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // Owned before the checks, so every return below frees it.
    const std::unique_ptr<wchar_t, LocalFreeDeleter> buffer(raw);
    if (length == 0 || !buffer) return "Unknown error";
    std::wstring_view wide(buffer.get(), length);
    while (!wide.empty() &&
           (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'\t')) {
        wide.remove_suffix(1);
    }
    if (wide.empty()) return "Unknown error";
    return platform::path_utf8_lossy(std::filesystem::path(std::wstring(wide)));
}

// The system error a C runtime errno value stands for, or 0.
DWORD system_code_of_errno(int value) {
    switch (value) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC: return ERROR_DISK_FULL;
        case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTDIR: return ERROR_DIRECTORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        default: return 0;
    }
}

}  // namespace

std::string os_error_text(int code) { return with_number(system_message(static_cast<DWORD>(code)), code); }

std::string errno_error_text(int errno_value) {
    // The number shown is then the system's: EACCES (13) is told as ERROR_ACCESS_DENIED, "(os
    // error 5)".
    if (const DWORD code = system_code_of_errno(errno_value); code != 0) {
        return os_error_text(static_cast<int>(code));
    }
    return with_number(std::generic_category().message(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& error) {
    // The category must decide, as the same number differs between them: 13 is EACCES in the
    // generic one but ERROR_INVALID_DATA in the system one.
    if (error.category() == std::system_category()) return os_error_text(error.value());
    if (error.category() == std::generic_category()) return errno_error_text(error.value());
    return error.message();
}

}  // namespace av
