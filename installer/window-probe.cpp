// Reads and presses the controls of another program's windows, for the
// installer's checks under Wine: the installer's pages, its questions and the
// uninstaller's are real Windows dialogs, and their texts, ticks and buttons
// are what a player sees and uses.
//
//   av-window-probe list TITLE         prints the visible controls of every
//                                      visible window whose title starts with
//                                      TITLE, one a line: "class [x] text"
//                                      ("[x]" ticked, "[ ]" not, for buttons;
//                                      " (default)" after the default button);
//                                      status 1 when no such window exists
//   av-window-probe click TITLE TEXT   presses the first visible, enabled
//                                      button whose text is TEXT in such a
//                                      window; status 1 when there is none
//   av-window-probe answer TITLE ok|yes|no|cancel SECONDS
//                                      waits up to SECONDS for a message box
//                                      titled exactly TITLE, prints its texts
//                                      (one a line, as they are) and presses
//                                      that button; status 1 when none came
//
// Texts are written in UTF-8; a line break inside a text is written "\n".
#include <windows.h>

#include "utf8.hpp"

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring window_text(HWND window) {
    // WM_GETTEXT reaches the controls of another process, as GetWindowText does not.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                        &copied);
    text.resize(copied);
    return text;
}

std::wstring class_name(HWND window) {
    std::wstring name(256, L'\0');
    name.resize(static_cast<std::size_t>(GetClassNameW(window, name.data(), static_cast<int>(name.size()))));
    return name;
}

struct Search {
    std::wstring title;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    if (IsWindowVisible(window) && window_text(window).starts_with(search.title)) search.windows.push_back(window);
    return TRUE;
}

BOOL CALLBACK collect_control(HWND control, LPARAM data) {
    if (IsWindowVisible(control)) reinterpret_cast<std::vector<HWND>*>(data)->push_back(control);
    return TRUE;
}

std::vector<HWND> controls(HWND window) {
    std::vector<HWND> found;
    EnumChildWindows(window, collect_control, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string line_of(HWND control) {
    const std::wstring name = class_name(control);
    std::string line = utf8(name);
    if (name == L"Button") {
        DWORD_PTR state = 0;
        SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
        line += state == BST_CHECKED ? " [x]" : " [ ]";
    }
    line += ' ';
    for (const char c : utf8(window_text(control))) {
        if (c == '\n') {
            line += "\\n";
        } else if (c != '\r') {
            line += c;
        }
    }
    if (name == L"Button" && (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        line += " (default)";
    }
    return line;
}

// A visible message box (dialog class "#32770") titled exactly `title`.
HWND message_box(const std::wstring& title) {
    Search search{title, {}};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.windows) {
        if (class_name(window) == L"#32770" && window_text(window) == title) return window;
    }
    return nullptr;
}

// Prints bytes as they are: the C library's text mode would add carriage returns.
void print_line(const std::wstring& text) {
    const std::string bytes = utf8(text) + '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int answer(const std::wstring& title, const std::wstring& button, const wchar_t* seconds) {
    int command = 0;
    if (button == L"ok") command = IDOK;
    if (button == L"yes") command = IDYES;
    if (button == L"no") command = IDNO;
    if (button == L"cancel") command = IDCANCEL;
    if (command == 0) return 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::wcstol(seconds, nullptr, 10));
    HWND box = nullptr;
    while (!(box = message_box(title))) {
        if (std::chrono::steady_clock::now() > deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Let the box finish laying out its texts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (HWND control : controls(box)) {
        if (_wcsicmp(class_name(control).c_str(), L"Static") != 0) continue;
        if (std::wstring text = window_text(control); !text.empty()) print_line(text);
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"answer" && argc == 5) return answer(argv[2], argv[3], argv[4]);
    if (!((command == L"list" && argc == 3) || (command == L"click" && argc == 4))) {
        std::fputs("usage: av-window-probe list TITLE | click TITLE TEXT | answer TITLE ok|yes|no|cancel SECONDS\n",
                   stderr);
        return 2;
    }
    Search search{argv[2], {}};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    if (command == L"list") {
        for (HWND window : search.windows) {
            std::printf("window %s\n", utf8(window_text(window)).c_str());
            for (HWND control : controls(window)) std::printf("%s\n", line_of(control).c_str());
        }
        return search.windows.empty() ? 1 : 0;
    }
    for (HWND window : search.windows) {
        for (HWND control : controls(window)) {
            if (class_name(control) == L"Button" && IsWindowEnabled(control) && window_text(control) == argv[3]) {
                // Posted: the press may open a modal box, which would hold a sent message.
                PostMessageW(control, BM_CLICK, 0, 0);
                return 0;
            }
        }
    }
    return 1;
}
