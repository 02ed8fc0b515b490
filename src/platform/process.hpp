#pragma once
// Starting a program that lives on after the launcher: one implementation per
// system (process_posix.cpp, process_win32.cpp).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace av::platform {

// Starts `program` with `arguments` (program name excluded) from the folder
// `working_folder`, inheriting the environment and the standard handles. It
// does not wait for the program. A failed start (missing program, not a
// program, access denied, missing folder) is reported as the system failure
// text, e.g. "No such file or directory (os error 2)".
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_folder);

}  // namespace av::platform
