#include "platform/files.hpp"

#include "lib/os_error.hpp"

#include <windows.h>

namespace av::platform {

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    const auto fail = [&](DWORD code, bool close_first) {
        if (close_first) ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error_text(static_cast<int>(code)));
    };
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(::GetLastError(), true);
        bytes.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file)) return fail(::GetLastError(), true);
    if (!::CloseHandle(file)) return fail(::GetLastError(), false);
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(::GetLastError(), false);
    }
    return {};
}

}  // namespace av::platform
