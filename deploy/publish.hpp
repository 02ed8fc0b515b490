#pragma once
// Publishing game builds and launcher installers: the file is copied into the
// deployment's files folder (hashed on the way) and recorded in the database.
// A game package's manifest (install/manifest.hpp) is made from the stored
// copy and published beside it, a file of its own.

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

// A package of which no manifest can be made (not a zip, or a zip the
// launcher would not extract) is published without one; `no_manifest`, when
// given, then receives the reason.
std::expected<GameRelease, std::string> publish_game(Store& store, const GamePublication& publication,
                                                     std::string* no_manifest = nullptr);
std::expected<LauncherRelease, std::string> publish_launcher(Store& store, const LauncherPublication& publication);

}  // namespace av::deploy
