#pragma once
// The launcher's own program: its arguments and starting it again. One
// implementation per system (own_program_linux.cpp, which reads /proc, and
// own_program_win32.cpp).

#include <expected>
#include <string>
#include <vector>

namespace av::platform {

// The program's own command-line arguments, program name excluded, as the
// system holds them: /proc/self/cmdline on Linux, the wide command line on
// Windows (main's arguments are in the ANSI code page there).
std::vector<std::string> own_arguments();

// Starts this program again with its own arguments in the current folder. On
// Linux the process becomes the new program (the same file, whatever became
// of its name), so this returns only on failure; on Windows a new process is
// started and the caller then ends. The failure is the system's description.
std::expected<void, std::string> restart_program();

}  // namespace av::platform
