#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace av::update {

enum class InstallerKind { nsis, msi };

// How much of its interface the installer shows.
enum class InstallMode { passive, quiet, basic_ui };

InstallMode install_mode_from(std::string_view name);  // "passive" (default), "quiet", "basicUi"

struct Installer {
    InstallerKind kind = InstallerKind::nsis;
    std::string bytes;  // the setup program or package itself (taken out of a zip when it came in one)
};

// Recognises the package by its first bytes: "MZ" (NSIS setup program), the
// compound-file signature (Windows Installer package), or a zip archive from
// which the ".exe" or ".msi" entry is taken.
std::expected<Installer, std::string> recognise_installer(std::string bytes);

// Writes the installer into a new private temporary folder (0700) as
// "ashen-vigil-launcher-setup.exe" or ".msi"; returns the file's path.
std::expected<std::filesystem::path, std::string> write_installer(const Installer& installer);

// Removes the folders that write_installer left in `temporary_folder` (the
// system's temporary folder) once their installer has ended, on Windows only:
// platform::remove_ended_installer_folders says which and how. Returns how
// many folders went; failures are silent, as nothing depends on them. The
// launcher runs it on the blocking pool once its window is starting, never on
// the window's path.
std::size_t remove_ended_installer_folders(const std::filesystem::path& temporary_folder);

// Parameters of the NSIS setup program.
std::vector<std::string> nsis_parameters(InstallMode mode, bool restart, const std::vector<std::string>& launcher_args);

// Parameters of msiexec for a Windows Installer package.
std::vector<std::string> msiexec_parameters(const std::filesystem::path& package, InstallMode mode, bool restart,
                                            const std::vector<std::string>& launcher_args);

// "%SYSTEMROOT%\System32\msiexec.exe", or "msiexec.exe" without SYSTEMROOT.
std::string msiexec_program(const std::optional<std::string>& system_root);

using platform::join_windows_arguments;
using platform::quote_windows_argument;

// What is started: the setup program itself, or msiexec for a Windows
// Installer package, with its parameter line.
struct InstallerLaunch {
    std::string program;
    std::string parameters;
};

InstallerLaunch installer_launch(InstallerKind kind, const std::filesystem::path& path, InstallMode mode, bool restart,
                                 const std::vector<std::string>& launcher_args,
                                 const std::optional<std::string>& system_root);

}  // namespace av::update
