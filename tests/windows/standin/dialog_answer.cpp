// A test tool that answers a message box as a player would: it waits for a
// dialog window with the given title, prints the texts it shows (UTF-8, one
// line each) and presses one of its buttons.
//
//   dialog_answer TITLE ok|yes|no|cancel SECONDS
//
// Ends with status 0 once the button was pressed, 1 when no such dialog
// appeared in time, 2 on wrong arguments.

#include "platform/windows.hpp"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t kind[64] = {};
    wchar_t title[256] = {};
    ::GetClassNameW(window, kind, 64);
    ::GetWindowTextW(window, title, 256);
    if (std::wcscmp(kind, L"#32770") == 0 && search->title == title && ::IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collect_text(HWND child, LPARAM data) {
    auto* texts = reinterpret_cast<std::vector<std::wstring>*>(data);
    wchar_t kind[64] = {};
    ::GetClassNameW(child, kind, 64);
    if (::_wcsicmp(kind, L"Static") != 0) return TRUE;
    const int length = ::GetWindowTextLengthW(child);
    if (length <= 0) return TRUE;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(child, text.data(), length + 1)));
    texts->push_back(text);
    return TRUE;
}

void print(const std::wstring& text) {
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                          nullptr);
    bytes += '\n';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const std::wstring button = argv[2];
    int command = 0;
    if (button == L"ok") command = IDOK;
    if (button == L"yes") command = IDYES;
    if (button == L"no") command = IDNO;
    if (button == L"cancel") command = IDCANCEL;
    if (command == 0) return 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::wcstol(argv[3], nullptr, 10));

    Search search{argv[1]};
    while (!search.found) {
        if (std::chrono::steady_clock::now() > deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&search));
    }
    // Let the box finish laying out its texts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::wstring> texts;
    ::EnumChildWindows(search.found, collect_text, reinterpret_cast<LPARAM>(&texts));
    for (const auto& text : texts) print(text);
    ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
    return 0;
}
