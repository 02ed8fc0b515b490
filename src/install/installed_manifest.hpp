#pragma once
// What is installed, file by file: the manifest of the installed build, the
// release it came from, and how each of its files looked on the disk once it
// was in place. Kept in "installed-manifest.json" beside "installed.json"
// (whose layout it leaves alone), so that an update fetches only what changed
// and a repair knows what each file must hold.
//
// The layout, format 1, one JSON object:
//   {"format": 1,
//    "release": <the release as the page hands it to "install">,
//    "stamps": [[<size>, <modification time>] | null, ...],   one per entry
//    "manifest": <the manifest, in its own layout>}
// A stamp is what the file of the entry showed once it was in place: a file
// that still shows the same size and modification time is taken to hold what
// the manifest says; any other is read again. Folders and entries whose file
// another entry of the same name replaced have no stamp.

#include "install/installed.hpp"
#include "install/manifest.hpp"
#include "lib/paths.hpp"
#include "platform/files.hpp"
#include "releases/catalogue.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace av::install {

inline constexpr int kInstalledManifestFormat = 1;

using platform::FileStamp;

struct InstalledManifest {
    releases::Release release;
    Manifest manifest;
    std::vector<std::optional<FileStamp>> stamps;  // one per manifest entry
};

// Where each entry of a manifest lands below the game folder: its checked
// name (see safe_entry_name), or the reason the manifest cannot be installed
// entry by entry: a name that is refused, a file without a name, or two
// entries that are one file on this system (a name given twice, or names
// that differ only in case where the file system ignores it).
std::expected<std::vector<std::string>, std::string> entry_places(const Manifest& manifest);

// The stamp of the regular file `file`, links not followed; nothing for
// anything else.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

// The stamps of the files of `manifest` as they stand in `folder`, whose
// entries land at `places`.
std::vector<std::optional<FileStamp>> stamp_build(const std::filesystem::path& folder, const Manifest& manifest,
                                                  const std::vector<std::string>& places);

std::string installed_manifest_text(const InstalledManifest& installed);

// Strict: the layout above and nothing else, one stamp per entry, at most
// twice kMaxManifestBytes of text.
std::expected<InstalledManifest, std::string> read_installed_manifest(std::string_view text);

// What "installed-manifest.json" says of the build `record` names: nothing
// when it is missing, unreadable, or of another version.
std::optional<InstalledManifest> load_installed_manifest(const Paths& paths, const Installed& record);

}  // namespace av::install
