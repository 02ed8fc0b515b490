#include "install/launch.hpp"

#include "install/installed.hpp"
#include "platform/process.hpp"

namespace av::install {

std::expected<void, std::string> start_game(const Paths& paths, const std::string& renderer) {
    if (renderer != "vulkan" && renderer != "dx12") return std::unexpected("Backend inconnu : " + renderer);
    auto record = load_installed(paths);
    if (!record) return std::unexpected(std::string("Le jeu n'est pas installé"));
    const std::filesystem::path exe = paths.game / record->exe;
    std::filesystem::path folder = exe.parent_path();
    if (folder.empty()) folder = ".";
    auto started = platform::start_detached(exe, {"--renderer=" + renderer}, folder);
    if (!started) return std::unexpected("Le jeu ne peut démarrer : " + started.error());
    return {};
}

}  // namespace av::install
