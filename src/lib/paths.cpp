#include "lib/paths.hpp"

namespace av {

Paths paths_in(const std::filesystem::path& data) {
    Paths paths;
    paths.data = data;
    paths.session = data / "session.ini";
    paths.installed = data / "installed.json";
    paths.game = data / "game";
    paths.game_new = data / "game.new";
    paths.game_old = data / "game.old";
    paths.package = data / "download.zip";
    paths.window_data = data / "launcher";
    return paths;
}

}  // namespace av
