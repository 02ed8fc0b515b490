#pragma once
// The manifest of a game package: what a zip holds, entry by entry, with where
// each entry's bytes lie in the zip and the digest of its content, so that an
// installed build can be compared with a release and single entries can be
// fetched by byte ranges of the zip.
//
// The layout, format 1, is one JSON object, written compactly with its members
// in this order:
//
//   {"format": 1,
//    "zip": {"size": <bytes of the zip>, "sha256": <its SHA-256>},
//    "entries": [{"path": <name as stored in the central directory>,
//                 "kind": "file" | "folder",
//                 "mode": <unix permission bits, 0 to 4095>,
//                 "method": 0 (stored) | 8 (deflated),
//                 "header": <offset of the entry's local header in the zip>,
//                 "data": <offset of the entry's first compressed byte>,
//                 "compressed": <bytes from "data" on>,
//                 "size": <bytes of the uncompressed content>,
//                 "crc32": <CRC-32 of the content>,
//                 "sha256": <SHA-256 of the content>}, ...]}
//
// Digests are 64 lower-case hexadecimal digits; numbers are whole decimal
// numbers. Entries are in the order of the zip's central directory. An
// entry's data starts after its local header's own name and extra field,
// which may be longer or shorter than the central directory's, so "data" is
// not "header" plus a length the central directory gives. A later layout is
// a new format number.

#include "install/zip_directory.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace av::install {

inline constexpr int kManifestFormat = 1;

// The longest manifest text read: far above the text of kMaxEntries entries
// with real paths.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{128} << 20;

enum class EntryKind { file, folder };

struct ManifestEntry {
    std::string path;  // as stored in the central directory (UTF-8)
    EntryKind kind = EntryKind::file;
    std::uint32_t mode = 0;        // unix permission bits (set-user-ID and the like included)
    std::uint16_t method = 0;      // 0: stored, 8: deflated
    std::uint64_t header = 0;      // offset of the local header
    std::uint64_t data = 0;        // offset of the first byte of the compressed data
    std::uint64_t compressed = 0;  // compressed size
    std::uint64_t size = 0;        // uncompressed size
    std::uint32_t crc32 = 0;       // of the uncompressed content
    std::string sha256;            // of the uncompressed content
    bool operator==(const ManifestEntry&) const = default;
};

struct ZipSummary {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const ZipSummary&) const = default;
};

struct Manifest {
    ZipSummary zip;
    std::vector<ManifestEntry> entries;
    bool operator==(const Manifest&) const = default;
};

// Reads a manifest text. Strict: one JSON object of format 1, every member
// present once with its type, no member the layout does not name; at most
// kMaxManifestBytes of text and kMaxEntries entries; paths of 1 to 65535
// bytes; modes of at most 07777; methods 0 or 8; a folder of no content; a
// stored entry whose compressed size is its size; data after its local
// header's fixed part and name, and inside the zip. The text is read as it
// comes (no document is built), so memory stays within a small multiple of
// the text's length, and reading stops at the first fault.
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// The manifest in the layout above.
std::string manifest_text(const Manifest& manifest);

// The manifest of the zip at `zip`, made from its central directory (the
// truth for sizes, CRC-32 and offsets, zip64 fields included) and, for each
// entry, its local header (only for the length of its name and extra field).
// Every entry is inflated, its size and CRC-32 checked against the central
// directory, and hashed. Entries the launcher would not extract are refused:
// encrypted ones, links and other kinds than files and folders, methods other
// than stored and deflated, names that are not UTF-8, local headers that do
// not name the entry as the central directory does. Failures: the system
// failure text when the file cannot be opened, else "Manifeste impossible : "
// and the reason.
std::expected<Manifest, std::string> make_manifest(const std::filesystem::path& zip);

}  // namespace av::install
