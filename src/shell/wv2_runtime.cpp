// Finding the WebView2 runtime without Microsoft's loader library, as its
// documentation and the registry of the Evergreen runtime allow.

#include "shell/wv2_runtime.hpp"

#include "platform/files.hpp"

#include <memory>
#include <string>
#include <type_traits>

namespace av::shell {

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// A text value of a key, read in the 32-bit view of the registry, where the
// runtime registers itself per machine on 64-bit Windows (the per-user hive
// has one view only).
std::optional<std::wstring> read_text(HKEY root, const std::wstring& subkey, const wchar_t* name) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &raw) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const Key key(raw);
    DWORD bytes = 0;
    if (::RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

bool is_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Loads a library by its full path; its own dependencies are then looked for
// in its folder first.
HMODULE load(const std::filesystem::path& path) {
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class Function>
Function entry(HMODULE library, const char* name) {
    // FARPROC is a stand-in for any function; `void (*)()` converts to the
    // real type without a cast-function-type warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

std::optional<std::filesystem::path> executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

// The runtime's version registered in one hive, if any.
std::optional<std::wstring> registered_version(HKEY root) {
    const auto version = read_text(root, std::wstring(wv2::kClientsKey) + wv2::kEvergreenClientId, wv2::kVersionValue);
    if (!version || version->empty() || *version == L"0.0.0.0") return std::nullopt;
    return version;
}

std::string utf8(const std::wstring& text) { return platform::path_utf8_lossy(std::filesystem::path(text)); }

// The installed runtime's client library for one hive, when its version is
// registered and its library is there.
std::optional<std::filesystem::path> installed_client(HKEY root) {
    const std::wstring id = wv2::kEvergreenClientId;
    if (!registered_version(root)) return std::nullopt;
    const auto folder = read_text(root, std::wstring(wv2::kClientStateKey) + id, wv2::kFolderValue);
    if (!folder || folder->empty()) return std::nullopt;
    std::filesystem::path library = std::filesystem::path(*folder) / wv2::kClientLibrary;
    if (!is_file(library)) return std::nullopt;
    return library;
}

}  // namespace

std::optional<WebView2Runtime> find_webview2_runtime() {
    if (const auto folder = executable_folder()) {
        const std::filesystem::path loader = *folder / wv2::kLoaderLibrary;
        if (is_file(loader)) {
            if (HMODULE library = load(loader)) {
                WebView2Runtime runtime;
                runtime.loader = entry<wv2::CreateCoreWebView2EnvironmentWithOptions>(library, wv2::kLoaderExport);
                runtime.description = "loader beside the launcher";
                for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
                    if (const auto version = registered_version(root)) {
                        runtime.description += ", runtime " + utf8(*version) + " registered";
                        break;
                    }
                }
                if (runtime.loader) return runtime;
            }
        }
    }
    // Per machine first, then per user, as the loader looks.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const auto client = installed_client(root);
        if (!client) continue;
        if (HMODULE library = load(*client)) {
            WebView2Runtime runtime;
            runtime.client = entry<wv2::CreateWebViewEnvironmentWithOptionsInternal>(library, wv2::kClientExport);
            runtime.description = "runtime " + utf8(registered_version(root).value_or(L"?")) +
                                  (root == HKEY_LOCAL_MACHINE ? " for the machine" : " for the user");
            if (runtime.client) return runtime;
        }
    }
    return std::nullopt;
}

HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::filesystem::path& data_folder,
                                    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (runtime.loader) return runtime.loader(nullptr, data_folder.c_str(), nullptr, handler);
    if (runtime.client) return runtime.client(TRUE, wv2::kInstalledRuntime, data_folder.c_str(), nullptr, handler);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

bool means_no_runtime(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

}  // namespace av::shell
