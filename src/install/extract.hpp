#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace av::install {

// The entry name as a path below the extraction folder ("a/b/c": backslashes
// read as separators, "." and empty steps dropped, ".." steps resolved), or the
// reason it is refused: empty, absolute (UNC forms included), a drive letter or
// any colon, or a ".." step that would climb above the folder.
std::expected<std::string, std::string> safe_entry_name(std::string_view name);

// Extracts every entry of the zip archive into `target` (created as needed).
// Every entry is checked before anything is written: a name that is absolute
// or leads outside `target`, a link, an encrypted entry or an entry of another
// kind than file or folder fails the extraction, and so does an entry that
// cannot be decompressed. Nothing is ever written outside `target`. Unix
// permission bits stored in the archive are kept, set-user-ID and set-group-ID
// dropped; folders stay enterable and writable by their owner.
//
// The entries are shared between two readers of the archive working on two
// threads of the blocking pool.
//
// Failures: the system failure text when the archive cannot be opened, else
// "Extraction impossible : " and the reader's description.
std::expected<void, std::string> extract_package(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target);

}  // namespace av::install
