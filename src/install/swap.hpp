#pragma once
// Putting a new build in the place of the game folder so that no end of the
// process, at any instant, leaves the record and the game folder naming two
// different builds, or no build at all.
//
// The order on the disk:
//   1. the extracted build ("game.new") is flushed to the disk;
//   2. "installing.json" records the build about to be put in place;
//   3. "game" is renamed "game.old", then "game.new" is renamed "game", each
//      rename made durable;
//   4. "installed.json" records the new build, then the description of what
//      it holds ("installing-manifest.json", written before the journal)
//      becomes "installed-manifest.json";
//   5. "installing.json" and "game.old" are removed.
// After an end between 2 and 5, recover_interrupted_install() finishes the
// work: while "game.new" is still there it is whole (step 1 came first) and is
// put in place; once it is gone, "game" is the new build. Without
// "installing.json" an old build left aside in "game.old" with no "game" is
// put back when it is the build the record names. Once the state is whole,
// "game.new" and "game.old" are removed, and so is "game.repair", which a
// repair cut short left.

#include "install/installed.hpp"
#include "install/pipeline.hpp"
#include "lib/paths.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace av::install {

// Puts the staging folder in the place of the game folder, the old build set
// aside in `set_aside` (which must not exist), each rename made durable; the
// caller removes the old build once the new one is recorded. A game folder
// that cannot be moved (the running game holds it on Windows) fails with
// "L'ancienne version ne peut être retirée (le jeu tourne ?) : " and the
// system's description, and leaves the old build in place; a staging folder
// that cannot be moved fails with the system's description and puts the old
// build back.
std::expected<void, std::string> swap_in(const std::filesystem::path& staging, const std::filesystem::path& game,
                                         const std::filesystem::path& set_aside);

// Steps 1 to 5 above for the build extracted in `paths.game_new`, found to be
// `record`, whose installed manifest is `contents` (kept in
// "installing-manifest.json" beside the journal, then in
// "installed-manifest.json" once the build is recorded; without it, none is
// kept). On a failure that is not an end of the process, the old build and
// its record stay (or come back) in place, and the error is the failure's
// text (swap_in's texts, or the system's).
std::expected<void, std::string> put_in_place(const Paths& paths, const Installed& record,
                                              const std::optional<std::string>& contents, const LogLine& log);

// Brings what an install cut short left in the data folder back to one whole
// build (see above), telling `log` what it did. Never fails: what cannot be
// done now is left for the next call; nothing is done in a data folder that
// is missing or is not the player's. Only while no install runs.
void recover_interrupted_install(const Paths& paths, const LogLine& log);

}  // namespace av::install
