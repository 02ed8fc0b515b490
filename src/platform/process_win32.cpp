#include "platform/process.hpp"

#include "platform/os_error.hpp"
#include "platform/command_line.hpp"
#include "platform/files.hpp"

#include "platform/windows.hpp"

namespace av::platform {

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_folder) {
    std::vector<std::string> words{path_utf8_lossy(program)};
    words.insert(words.end(), arguments.begin(), arguments.end());  // arguments are UTF-8
    std::wstring command_line = path_from_utf8(join_windows_arguments(words)).native();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring program_text = program.wstring();
    std::wstring folder_text = working_folder.wstring();
    if (!::CreateProcessW(program_text.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          folder_text.c_str(), &startup, &info)) {
        DWORD error = ::GetLastError();
        // Windows checks the working folder before the program: a program
        // whose folder is gone is reported as the missing program it is, as
        // on other systems, not as an invalid folder name.
        if (error == ERROR_DIRECTORY && ::GetFileAttributesW(program_text.c_str()) == INVALID_FILE_ATTRIBUTES) {
            const DWORD missing = ::GetLastError();
            if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) error = ERROR_FILE_NOT_FOUND;
        }
        return std::unexpected(os_error_text(static_cast<int>(error)));
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

}  // namespace av::platform
