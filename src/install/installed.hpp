#pragma once
// The record of the game build on disk, "installed.json" in the data
// directory.

#include "lib/paths.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace av::install {

struct Installed {
    std::string version;
    std::filesystem::path exe;  // relative to the game folder
};

bool operator==(const Installed& a, const Installed& b);

// Reads one record from JSON text: one object (whitespace around it only, no
// byte-order mark), "version" and "exe" present once each and both strings,
// other members ignored, and "exe" a path inside the game folder (neither
// absolute nor rooted, no ".." that climbs out of it once resolved). Anything
// else is no record.
std::optional<Installed> parse_installed(std::string_view text);

// The record in the saved layout: four lines, no line feed after the last.
// Fails when the path cannot be written as Unicode text.
std::expected<std::string, std::string> installed_text(const Installed& record);

// The record held by "installed.json", or nothing for any failure.
std::optional<Installed> load_installed(const Paths& paths);

// Writes "installed.json" through a temporary file that replaces it, so that a
// crash never leaves a damaged record. Failures are the system failure text.
std::expected<void, std::string> save_installed(const Paths& paths, const Installed& record);

// The same for a record kept in another file (the build an install is putting
// in place).
std::optional<Installed> load_installed_from(const std::filesystem::path& file);
std::expected<void, std::string> save_installed_to(const std::filesystem::path& file, const Installed& record);

// The record as the page sees it: {"version": ..., "exe": ...}.
std::string installed_json(const Installed& record);

// The record when its executable exists as a file (links followed), else
// nothing. Never fails.
std::optional<Installed> installed_game(const Paths& paths);

}  // namespace av::install
