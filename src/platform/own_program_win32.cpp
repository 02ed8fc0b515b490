/*
 * Takes the arguments from the wide command line as UTF-8, and restarts by finding the program's
 * full path and passing it on with those arguments and the current folder.
 */
#include "platform/own_program.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/windows.hpp"

#include <shellapi.h>

#include <filesystem>
#include <memory>

namespace av::platform {
namespace {

// CommandLineToArgvW returns the pointers and their texts in one block, so a single LocalFree
// releases both.
struct LocalFreeDeleter {
    void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> own_arguments() {
    int count = 0;
    std::unique_ptr<wchar_t*, LocalFreeDeleter> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 1; i < count; ++i) args.push_back(path_utf8_lossy(std::filesystem::path(argv.get()[i])));
    return args;
}

std::expected<void, std::string> restart_program() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length is complete; otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    return start_detached(program, own_arguments(), folder);
}

}  // namespace av::platform
