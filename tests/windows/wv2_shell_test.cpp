// The Windows window shell on a system without the WebView2 runtime (Wine has
// none): it tells the player so in a French message box titled with the
// window's title, opens no window of its own and ends with status 101.
// A Windows program; it prints what it saw and ends with status 1 when
// something differs.

#include "shell/shell.hpp"

#include "lib/config.hpp"

#include "platform/windows.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Seen {
    int boxes = 0;
    std::wstring title;
    std::wstring text;
    int launcher_windows = 0;
} seen;

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

// Sees every window this thread creates or activates: the message box is read
// and answered as a player would, with its button.
LRESULT CALLBACK watch(int code, WPARAM wparam, LPARAM lparam) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    if (code == HCBT_CREATEWND && class_of(window) == L"AshenVigilLauncher") ++seen.launcher_windows;
    if (code == HCBT_ACTIVATE && class_of(window) == L"#32770") {
        ++seen.boxes;
        seen.title = text_of(window);
        // A message box shows its text in a static control numbered 0xFFFF.
        if (HWND text = ::GetDlgItem(window, 0xFFFF)) seen.text = text_of(text);
        ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

int failures = 0;

void expect(bool ok, const char* what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED %s\n", what);
}

}  // namespace

int main() {
    // The data folder goes to a folder of the test's own.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "av-wv2-shell-test";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);

    HHOOK hook = ::SetWindowsHookExW(WH_CBT, watch, nullptr, ::GetCurrentThreadId());
    expect(hook != nullptr, "the window hook is set");

    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = av::paths_in(home / "Ashen Vigil");
    const int status = av::shell::run(std::move(options));
    if (hook) ::UnhookWindowsHookEx(hook);

    expect(status == 101, "the shell ends with status 101");
    expect(seen.boxes == 1, "one message box is shown");
    expect(seen.title == L"Ashen Vigil", "the box bears the window's title");
    expect(seen.text.find(L"WebView2") != std::wstring::npos, "the box names the WebView2 runtime");
    expect(seen.text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/") != std::wstring::npos,
           "the box names the runtime's download page");
    expect(seen.text.find(L"install\u00e9") != std::wstring::npos, "the box speaks French");
    expect(seen.launcher_windows == 0, "no launcher window opens");
    expect(std::filesystem::is_directory(home / "Ashen Vigil" / "launcher"), "the webview data folder is made");

    std::printf("status %d, %d box(es) titled \"%ls\": %ls\n", status, seen.boxes, seen.title.c_str(),
                seen.text.c_str());
    std::filesystem::remove_all(home);
    return failures == 0 ? 0 : 1;
}
