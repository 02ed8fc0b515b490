#pragma once
// Publishing game builds and launcher installers: the file is copied into the
// deployment's files folder (hashed on the way) and recorded in the database.

#include <filesystem>
#include <string>

#include "store.hpp"

namespace av::deploy {

struct GamePublication {
    std::string version;
    std::string platform = "windows-x86_64";
    std::string product = "game";
    std::string notes;
    std::filesystem::path file;
};

struct LauncherPublication {
    std::string version;                      // a semantic version
    std::string platform = "windows-x86_64";  // the target and arch it installs on
    std::string notes;
    std::filesystem::path signature;  // the minisign signature file of `file`
    std::filesystem::path file;
};

std::expected<GameRelease, std::string> publish_game(Store& store, const GamePublication& publication);
std::expected<LauncherRelease, std::string> publish_launcher(Store& store, const LauncherPublication& publication);

}  // namespace av::deploy
