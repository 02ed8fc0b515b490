/*
 * Chooses the launcher's folder from the environment, then makes it private or explains in French
 * why it is refused. data_dir() only computes a path and may end on a relative one;
 * make_data_dir() is the gate that has to succeed before anything is written there.
 */
#include "platform/data_dir.hpp"

#include "platform/files.hpp"
#include "platform/system.hpp"

#include <optional>

namespace av::platform {
namespace {

constexpr const char* kFolderName = "Ashen Vigil";

// A variable naming a folder, when it holds an absolute path.
std::optional<std::filesystem::path> folder_variable(const char* name) {
    auto value = environment_path(name);
    // An empty path is not absolute either, so an empty variable falls through to the next choice.
    if (!value || !value->is_absolute()) return std::nullopt;
    return value;
}

}  // namespace

std::filesystem::path data_dir() {
    if (auto appdata = folder_variable("APPDATA")) return *appdata / kFolderName;
    if (auto xdg = folder_variable("XDG_CONFIG_HOME")) return *xdg / kFolderName;
    // With HOME=/home/u this gives /home/u/.config/Ashen Vigil.
    if (auto home = folder_variable("HOME")) return *home / ".config" / kFolderName;
    if (auto account = account_config_folder()) return *account / kFolderName;
    return kFolderName;
}

std::expected<void, std::string> make_data_dir(const std::filesystem::path& folder) {
    const std::string named = "Le dossier de données « " + path_utf8_lossy(folder) + " »";
    // Tested before the folder is made, so a relative path never creates one under the current
    // directory.
    if (!folder.is_absolute()) {
        return std::unexpected(named + " n'est pas un chemin absolu : le launcher n'y écrit rien");
    }
    auto made = make_private_folder(folder);
    if (made) return {};
    switch (made.error().fault) {
        // Leaves the switch for the last return, which passes on the system's own text without
        // naming the folder.
        case PrivateFolderFault::system: break;
        case PrivateFolderFault::link: return std::unexpected(named + " est un lien : le launcher n'y écrit rien");
        case PrivateFolderFault::not_folder:
            return std::unexpected(named + " n'est pas un dossier : le launcher n'y écrit rien");
        case PrivateFolderFault::other_owner:
            return std::unexpected(named + " appartient à un autre utilisateur : le launcher n'y écrit rien");
        case PrivateFolderFault::shared:
            return std::unexpected(named + " reste ouvert aux autres utilisateurs : le launcher n'y écrit rien");
    }
    return std::unexpected(std::move(made.error().system_text));
}

}  // namespace av::platform
