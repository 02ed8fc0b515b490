#pragma once
// The central directory of a zip archive, read as it is stored: what the
// archive says of its entries before any of them is extracted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace av::install {

struct ZipDirectoryEntry {
    std::string name;                 // exactly as stored (backslashes and all)
    std::uint64_t uncompressed_size;  // as declared, from the zip64 field when the entry has one
};

// An archive holding more entries than this is refused before anything is
// written: each entry is a file to create, and a real game has far fewer.
inline constexpr std::size_t kMaxEntries = 200000;

// The entries of the archive's central directory, in stored order. Failures:
// the system failure text when the file cannot be opened, "Extraction
// impossible : the archive holds more than 200000 entries" when its end
// record counts more than kMaxEntries (nothing of them is read), else
// "Extraction impossible : the central directory cannot be read".
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(const std::filesystem::path& path);

// The sum of the entries' declared uncompressed sizes (the largest 64-bit
// value when it would overflow).
std::uint64_t declared_size(const std::vector<ZipDirectoryEntry>& entries);

}  // namespace av::install
