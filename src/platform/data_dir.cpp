#include "platform/data_dir.hpp"

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace av::platform {

std::filesystem::path data_dir() {
    std::filesystem::path base;
    if (auto appdata = environment_path("APPDATA")) {
        base = std::move(*appdata);
    } else if (auto xdg = environment_path("XDG_CONFIG_HOME")) {
        base = std::move(*xdg);
    } else if (auto home = environment_path("HOME")) {
        base = std::move(*home) / ".config";
    }
    return base / "Ashen Vigil";
}

std::error_code make_data_dir(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error;
    keep_folder_private(folder);
    return error;
}

}  // namespace av::platform
