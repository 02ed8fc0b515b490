#pragma once
// What the launcher reads of the system it runs on: one
// implementation per system (system_posix.cpp, system_win32.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace av::platform {

// The system's name, version and machine, e.g. "Linux 6.1.0 x86_64" or
// "Windows 10.0.19045 x86_64", with Wine's version when Wine runs the program.
std::string system_description();

// An environment variable as a path, or nothing when it is not set. On
// Windows the wide environment is read, so a user folder whose name is outside
// the ANSI code page stays intact.
std::optional<std::filesystem::path> environment_path(const char* name);

// The folder where the user's settings belong by the system's own record of
// the user, for when the environment names none: the home folder of the
// user's account (the password database, getpwuid_r) followed by ".config" on
// POSIX systems, the user's roaming application-data folder on Windows.
// Nothing when the system gives no absolute path.
std::optional<std::filesystem::path> account_config_folder();

// The process's identifier.
unsigned long process_id();

}  // namespace av::platform
