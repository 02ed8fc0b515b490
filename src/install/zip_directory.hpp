#pragma once
// The central directory of a zip archive, read as it is stored: what the
// archive says of its entries before any of them is extracted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace av::install {

// One entry of the central directory. The sizes and the offset come from the
// entry's zip64 extra field for each 32-bit field that holds 0xFFFFFFFF.
struct ZipDirectoryEntry {
    std::string name;                       // exactly as stored (backslashes and all)
    std::uint64_t uncompressed_size = 0;    // as declared
    std::uint64_t compressed_size = 0;      // as declared
    std::uint64_t local_header_offset = 0;  // where its local header starts in the file (see below)
    std::uint32_t crc32 = 0;                // as declared
    std::uint32_t external_attributes = 0;  // the mode in the upper 16 bits when made on Unix
    std::uint16_t made_by = 0;              // "version made by": the system in the upper byte (3: Unix)
    std::uint16_t flags = 0;                // general-purpose flags (bit 0: encrypted)
    std::uint16_t method = 0;               // compression method (0: stored, 8: deflated)
};

// The unsigned little-endian number of `bytes` bytes (at most 8) at `p`, as
// zip records store their numbers.
std::uint64_t little_endian(const unsigned char* p, int bytes);

// Reads `size` bytes at `offset` of `file` into `out`; false unless all of them came.
bool read_at(std::FILE* file, std::uint64_t offset, unsigned char* out, std::size_t size);

// An archive holding more entries than this is refused before anything is
// written: each entry is a file to create, and a real game has far fewer.
inline constexpr std::size_t kMaxEntries = 200000;

// The entries of the archive's central directory, in stored order. Local
// header offsets are positions in the file: when bytes were placed before the
// archive (the central directory lies further from the start than the end
// record says), they are counted in. Failures:
// the system failure text when the file cannot be opened, "Extraction
// impossible : the archive holds more than 200000 entries" when its end
// record counts more than kMaxEntries (nothing of them is read), else
// "Extraction impossible : the central directory cannot be read".
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(const std::filesystem::path& path);

// The sum of the entries' declared uncompressed sizes (the largest 64-bit
// value when it would overflow).
std::uint64_t declared_size(const std::vector<ZipDirectoryEntry>& entries);

}  // namespace av::install
