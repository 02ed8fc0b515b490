#pragma once
// Where the launcher keeps its files: the data directory and what it holds.
// The program builds one value as it starts (app/) and hands it down with the
// configuration; a test hands down a folder of its own.

#include <filesystem>

namespace av {

struct Paths {
    std::filesystem::path data;        // the data directory
    std::filesystem::path session;     // "session.ini": the saved sign-in
    std::filesystem::path installed;   // "installed.json": the installed game's record
    std::filesystem::path installing;  // "installing.json": the build being put in place of the game folder
    std::filesystem::path
        installed_manifest;  // "installed-manifest.json": what the installed build holds, file by file
    std::filesystem::path installing_manifest;  // "installing-manifest.json": the same for the build being put in place
    std::filesystem::path game;                 // "game": the installed game
    std::filesystem::path game_new;             // "game.new": a build being extracted
    std::filesystem::path game_old;             // "game.old": the build a new one replaces
    std::filesystem::path game_repair;          // "game.repair": files fetched to mend the game folder
    std::filesystem::path package;              // "download.zip": a game package being downloaded
    std::filesystem::path package_record;       // "download.json": which package "download.zip" is part of
    std::filesystem::path window_data;          // "launcher": the window's web storage and cache
};

// The paths of a launcher whose data directory is `data`. Touches no file.
inline Paths paths_in(const std::filesystem::path& data) {
    Paths paths;
    paths.data = data;
    paths.session = data / "session.ini";
    paths.installed = data / "installed.json";
    paths.installing = data / "installing.json";
    paths.installed_manifest = data / "installed-manifest.json";
    paths.installing_manifest = data / "installing-manifest.json";
    paths.game = data / "game";
    paths.game_new = data / "game.new";
    paths.game_old = data / "game.old";
    paths.game_repair = data / "game.repair";
    paths.package = data / "download.zip";
    paths.package_record = data / "download.json";
    paths.window_data = data / "launcher";
    return paths;
}

}  // namespace av
