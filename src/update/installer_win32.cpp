// The self-update's system calls on Windows: a private temporary folder, the
// launcher's own arguments and starting the installer with ShellExecuteW.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <random>

#include "lib/os_error.hpp"
#include "update/platform.hpp"

namespace av::update::platform {
namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// The system's message for a GetLastError code, shared with the rest of the core.
std::string system_message(DWORD code) { return os_error_text(static_cast<int>(code)); }

struct LocalFreeDeleter {
    void operator()(wchar_t** p) const { LocalFree(p); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> make_private_temp_folder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) return std::unexpected("no temporary folder: " + system_message(GetLastError()));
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
            return std::unexpected("the temporary folder could not be created: " + system_message(error));
        }
    }
    return std::unexpected(std::string("the temporary folder could not be created"));
}

std::expected<void, std::string> start_installer(const std::string& program, const std::string& parameters) {
    const std::wstring file = widen(program);
    const std::wstring params = widen(parameters);
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), params.empty() ? nullptr : params.c_str(),
                                           nullptr, SW_SHOW);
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
        default: return std::unexpected("ShellExecuteW failed with code " + std::to_string(code));
    }
}

std::vector<std::string> launcher_arguments() {
    int count = 0;
    std::unique_ptr<wchar_t*, LocalFreeDeleter> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(argv.get()[i]));
    return args;
}

std::optional<std::string> system_root() {
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), n);
    value.resize(written);
    return narrow(value.c_str());
}

}  // namespace av::update::platform
