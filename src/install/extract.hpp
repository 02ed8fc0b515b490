#pragma once

#include "install/zip_directory.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace av::install {

// Whether Windows can hold `step` as the name of a file or folder: not a
// device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM¹-COM³, LPT¹-LPT³,
// CONIN$, CONOUT$, in any case, with or without an extension), no character
// among < > | " ? * and the control characters 0x00-0x1F, and not ending in a
// dot or a blank.
bool holds_on_windows(std::string_view step);

// The entry name as a path below the extraction folder ("a/b/c": backslashes
// read as separators, "." and empty steps dropped, ".." steps resolved), or the
// reason it is refused: empty, absolute (UNC forms included), a drive letter or
// any colon, a ".." step that would climb above the folder, or a step that
// Windows cannot hold as a file (refused on every system, so that a package
// extracts alike everywhere).
std::expected<std::string, std::string> safe_entry_name(std::string_view name);

// The permissions an entry's file or folder gets from the unix mode the
// package gives it: set-user-ID and set-group-ID dropped, no write permission
// for the group and others, folders enterable and writable by their owner,
// and files writable by their owner where read-only files resist removal.
std::filesystem::perms entry_permissions(unsigned mode, bool folder);

// Where the checked entry name `name` (see safe_entry_name; empty for the
// folder itself) lands below `target`, in the form the system opens however
// deep it lies.
std::filesystem::path destination_of(const std::filesystem::path& target, const std::string& name);

// Creates `folder` and the missing folders above it (`folder` in the form the
// system opens however deep it lies); none of those it creates is writable by
// the group or others, whatever the process's mask. Failures:
// "Extraction impossible : " and the system's description.
std::expected<void, std::string> make_folders(const std::filesystem::path& folder);

// Extracts every entry of the zip archive into `target` (created as needed).
// Every entry is checked before anything is written: a name that is absolute
// or leads outside `target`, a link, an encrypted entry or an entry of another
// kind than file or folder fails the extraction, and so does an entry that
// cannot be decompressed. Nothing is ever written outside `target`. Unix
// permission bits stored in the archive are kept, set-user-ID and set-group-ID
// dropped, and so is write permission for the group and others; folders stay
// enterable and writable by their owner. No entry is written beyond the size
// the archive declares for it, an archive of more than kMaxEntries entries is
// refused, and no file is written through a link standing at its name.
//
// The entries are shared between two readers of the archive working on two
// threads of the blocking pool.
//
// Failures: the system failure text when the archive cannot be opened, else
// "Extraction impossible : " and the reader's description.
std::expected<void, std::string> extract_package(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target);

}  // namespace av::install
