// The self-update's system calls on Windows: a private temporary folder and
// starting the installer with ShellExecuteW.

#include "platform/windows.hpp"
#include <shellapi.h>

#include <random>

#include "platform/os_error.hpp"
#include "platform/files.hpp"
#include "platform/installer.hpp"

namespace av::platform {
std::expected<std::filesystem::path, std::string> make_private_temp_folder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH)
        return std::unexpected("no temporary folder: " + os_error_text(static_cast<int>(GetLastError())));
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::path(base) / (L"ashen-vigil-update-" + std::to_wstring(random()));
        // The user's temporary folder only admits its owner; a fresh name that
        // did not exist before keeps the folder ours.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return std::unexpected("the temporary folder could not be created: " +
                                   os_error_text(static_cast<int>(error)));
        }
    }
    return std::unexpected(std::string("the temporary folder could not be created"));
}

std::expected<void, std::string> start_installer(const std::string& program, const std::string& parameters) {
    // Both texts are UTF-8; the wide forms are what the system reads.
    const std::wstring file = path_from_utf8(program).native();
    const std::wstring params = path_from_utf8(parameters).native();
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr, SW_SHOW);
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code > 32) return {};
    switch (code) {
        case 0:
        case SE_ERR_OOM: return std::unexpected(std::string("the system is out of memory or resources"));
        case SE_ERR_SHARE: return std::unexpected(std::string("a sharing violation occurred"));
        case SE_ERR_NOASSOC: return std::unexpected(std::string("no application is associated with the installer"));
        case SE_ERR_DDEBUSY:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDETIMEOUT: return std::unexpected(std::string("the DDE transaction failed"));
        case SE_ERR_DLLNOTFOUND: return std::unexpected(std::string("the specified DLL was not found"));
        // The other codes are the system's own (file or path not found,
        // access denied, not a program).
        default: return std::unexpected("the installer could not be started: " + os_error_text(static_cast<int>(code)));
    }
}

}  // namespace av::platform
