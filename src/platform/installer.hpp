#pragma once

// The few operating-system calls of the self-update: one implementation per
// system (installer_linux.cpp, installer_win32.cpp).

#include <expected>
#include <filesystem>
#include <string>

namespace av::platform {

// Creates a new folder that only the current user can enter.
std::expected<std::filesystem::path, std::string> make_private_temp_folder();

// Starts the installer program with the "open" verb, its window shown.
std::expected<void, std::string> start_installer(const std::string& program, const std::string& parameters);

}  // namespace av::platform
