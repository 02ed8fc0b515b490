#pragma once
// Updates and repairs that fetch only what the game folder lacks.
//
// An update to a release with a manifest, over a build whose installed
// manifest is known, builds "game.new" from the installed files whose content
// the new build has too (found by digest, wherever they lie: renamed and
// repeated contents included; a file that still shows its recorded size and
// modification time is taken for its recorded digest, any other is read
// again), linked where the file system allows and copied otherwise, and from
// the other entries, fetched by byte ranges of the release's zip. Then the
// usual swap puts it in place and records it.
//
// A repair reads every file of the installed build, fetches again those that
// are missing or damaged and puts them back, and leaves the files the player
// added alone.

#include "install/installed.hpp"
#include "install/installed_manifest.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "install/ranged.hpp"
#include "lib/config.hpp"
#include "lib/paths.hpp"
#include "lib/task.hpp"
#include "releases/catalogue.hpp"

#include <cstddef>
#include <expected>
#include <string>

namespace av::install {

using StageProgress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

// The update above. Progress: "download" events counting the bytes fetched of
// the bytes to fetch, then "extract" while the build is assembled and put in
// place (the caller sends "done"). A failure whose `peer` is set (the server
// does not honour ranges, or it or the manifest lies) leaves nothing behind
// and may be cured by the whole package; any other is the install's failure.
Task<std::expected<Installed, FetchFailure>> update_by_ranges(Config config, Paths paths, releases::Release release,
                                                              Manifest manifest, InstalledManifest installed,
                                                              StageProgress progress, LogLine log);

// The installed manifest of the build extracted in `folder` from the package
// of `release`, described by `manifest`; nothing when its entries cannot be
// installed one by one (see entry_places).
std::optional<std::string> build_contents(const std::filesystem::path& folder, const releases::Release& release,
                                          const Manifest& manifest);

struct Repaired {
    Installed record;
    std::size_t files = 0;  // the files put back
};

// The repair above. Progress: "verify" events counting the bytes read of the
// bytes to read, then "download" events while files are fetched, then "done".
// Failures: "Le jeu n'est pas installé"; "Vérification impossible : " and why
// (no installed manifest); "Réparation impossible : le serveur n'a pas envoyé
// les fichiers demandés" when the server does not answer the ranges asked
// for or sends what fails its checks (the log says which); the download's
// and the system's texts.
Task<std::expected<Repaired, std::string>> repair_game(Config config, Paths paths, StageProgress progress, LogLine log);

}  // namespace av::install
