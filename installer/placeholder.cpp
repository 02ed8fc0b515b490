// Stands in for the launcher executable in the installer's checks under Wine
// (the shipped installer carries the real window): a real
// ashen-vigil-launcher.exe, with the launcher's icon, version block and
// manifest, that the installer's Start-menu entry and its restart after an
// update can start. It says what it is in a message box and stays until
// that box is closed.
//
// When AV_PLACEHOLDER_RECORD names a file, it first writes there, in UTF-8,
// how it was started: "exe=" its own path, "cwd=" its working folder, then
// one "arg=" line per argument. The installer's check reads it.
#include <windows.h>

#include "utf8.hpp"
#include <shellapi.h>

#include <memory>
#include <string>

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    folder.resize(GetCurrentDirectoryW(size, folder.data()));
    return folder;
}

std::wstring environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

void record_start(const std::wstring& file) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> args(CommandLineToArgvW(GetCommandLineW(), &count));
    std::string text = "exe=" + utf8(module_path()) + "\ncwd=" + utf8(current_folder()) + "\n";
    for (int i = 1; args && i < count; ++i) text += "arg=" + utf8(args.get()[i]) + "\n";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    const std::unique_ptr<void, HandleCloser> out(handle);
    DWORD written = 0;
    WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (const std::wstring file = environment(L"AV_PLACEHOLDER_RECORD"); !file.empty()) record_start(file);
    MessageBoxW(nullptr,
                L"Cette version d'Ashen Vigil Launcher n'a pas encore sa fen\u00eatre Windows : "
                L"ce programme tient sa place.",
                L"Ashen Vigil Launcher", MB_OK | MB_ICONINFORMATION);
    return 0;
}
