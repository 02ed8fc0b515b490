#pragma once

// The few operating-system calls of the self-update: one implementation per
// system (installer_linux.cpp, installer_win32.cpp).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace av::platform {

// What the self-update writes in the user's temporary folder: one folder per
// attempt, named with this prefix (make_private_temp_folder), holding the
// installer under one of these names (update::write_installer), and nothing
// else.
inline constexpr std::string_view kInstallerFolderPrefix = "ashen-vigil-update-";
inline constexpr std::string_view kInstallerFileNames[] = {"ashen-vigil-launcher-setup.exe",
                                                           "ashen-vigil-launcher-setup.msi"};

// Creates a new folder that only the current user can enter.
std::expected<std::filesystem::path, std::string> make_private_temp_folder();

// Removes the folders that the self-update left in `temporary_folder` (the
// user's temporary folder) once their installer has ended, and returns how
// many went; failures are silent, as nothing depends on them.
//
// On Windows: only the folders whose name has the prefix (the system lists no
// other name), each opened itself, never through a junction, link or other
// reparse point, and only when it belongs to the user. Its entries are listed
// and removed through the opened folder, and only when every one is an
// installer of the names above: a folder holding anything else is left whole.
// An installer that still runs holds its own file, which the system refuses to
// remove, so its folder stays for a later start.
//
// Elsewhere nothing is looked at: the installer never runs there, and the
// self-update removes its folder as soon as the installer fails to start.
std::size_t remove_ended_installer_folders(const std::filesystem::path& temporary_folder);

// Starts the installer program with the "open" verb, its window shown.
std::expected<void, std::string> start_installer(const std::string& program, const std::string& parameters);

}  // namespace av::platform
