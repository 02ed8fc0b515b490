#include "platform/system.hpp"

#include "platform/windows.hpp"

#include <shlobj.h>

#include <cstdlib>

namespace av::platform {
namespace {

template <class Function>
Function ntdll_entry(const char* name) {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return nullptr;
    // FARPROC is a stand-in for any function; `void (*)()` converts to the
    // real type without a cast-function-type warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, name)));
}

}  // namespace

std::string system_description() {
    // GetVersionEx answers what the program's manifest admits; the kernel's
    // own call answers the truth.
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    std::string text = "Windows";
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const auto get = ntdll_entry<GetVersion>("RtlGetVersion"); get && get(&version) == 0) {
        for (const DWORD part : {version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber}) {
            text += text == "Windows" ? ' ' : '.';
            text += std::to_string(part);
        }
    }
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: text += " x86_64"; break;
        case PROCESSOR_ARCHITECTURE_ARM64: text += " arm64"; break;
        case PROCESSOR_ARCHITECTURE_INTEL: text += " x86"; break;
        default: break;
    }
    using WineVersion = const char*(CDECL*)();
    if (const auto wine = ntdll_entry<WineVersion>("wine_get_version")) {
        const char* name = wine();
        text.append(" (Wine ").append(name ? name : "").append(")");
    }
    return text;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    if (const wchar_t* value = ::_wgetenv(wide.c_str())) return std::filesystem::path(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> account_config_folder() {
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return std::nullopt;
    std::filesystem::path path(folder);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

unsigned long process_id() { return ::GetCurrentProcessId(); }

}  // namespace av::platform
