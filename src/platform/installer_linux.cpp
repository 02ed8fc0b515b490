// The self-update's system calls on Linux, where the launcher is built for development and tests: the
// Windows installers can be downloaded, verified and written here, but not
// started.

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.hpp"
#include "platform/installer.hpp"

namespace av::platform {

std::expected<std::filesystem::path, std::string> make_private_temp_folder() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + os_error_text(ec));
    std::string pattern = (base / (std::string(kInstallerFolderPrefix) + "XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700 and a name nobody else holds.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("the temporary folder could not be created: " + os_error_text(errno));
    }
    return std::filesystem::path(pattern);
}

std::size_t remove_ended_installer_folders(const std::filesystem::path&) { return 0; }

std::expected<void, std::string> start_installer(const std::string& program, const std::string&) {
    return std::unexpected("the Windows installer " + program + " cannot be started on this system");
}

}  // namespace av::platform
