#pragma once
// The package's download: into "download.zip", hashed as it arrives, and
// resumed where an earlier attempt at the same package stopped.
//
// Beside the partial file, "download.json" says which package it is part of:
// the package's SHA-256 (the release's, so that a signed address that changed
// between the attempts does not matter), its whole size when the server
// declared it, and the server's strong validator (ETag) when it gave one. The
// next attempt at the same package asks only for the rest (Range: bytes=N-,
// with If-Range when there is a validator) and hashes the kept bytes again;
// the whole file is still checked against the release's digest before
// anything is extracted. It starts from the first byte when the server sends
// the whole package (200), answers anything but the exact rest, refuses the
// range (416), or when the kept file is larger than the package; a partial
// file of another package is removed.

#include "install/pipeline.hpp"
#include "lib/config.hpp"
#include "lib/paths.hpp"
#include "lib/task.hpp"
#include "releases/catalogue.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace av::install {

// What "download.json" holds.
struct PackageRecord {
    std::string sha256;                 // lower-case hexadecimal
    std::optional<std::uint64_t> size;  // the whole package, when the server declared it
    std::optional<std::string> etag;    // a strong validator, as the server sent it
    bool operator==(const PackageRecord&) const = default;
};

// One JSON object with "sha256" (64 lower-case hexadecimal digits), "size" (a
// whole number, or null) and, optionally, "etag" (a string); anything else is
// no record.
std::optional<PackageRecord> parse_package_record(std::string_view text);
std::string package_record_text(const PackageRecord& record);

// A Content-Range header of one byte range of a known whole ("bytes 10-99/100").
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t whole = 0;
    bool operator==(const ContentRange&) const = default;
};
// The range, or nothing for any other form ("bytes */100", a range past its
// whole, blanks, signs, numbers past 64 bits).
std::optional<ContentRange> parse_content_range(std::string_view value);

// `text` with its ASCII letters lower-cased, nothing else changed. For
// comparing with a hexadecimal digest this is the same as full Unicode
// lower-casing: no other character lower-cases to a digit or to a letter from
// a to f, so either way the texts differ.
std::string ascii_lower(std::string text);

// Whether `text` is a SHA-256 digest as the record keeps it: 64 lower-case
// hexadecimal digits.
bool lower_hex_digest(std::string_view text);

// Whether an ETag is a strong validator ("..." of printable ASCII, not
// W/"..."), the only kind If-Range takes and the record keeps.
bool strong_etag(std::string_view etag);

using Progress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

// Downloads the release's package into `paths.package` (resuming what an
// earlier attempt kept) and keeps it only when its digest is the release's.
// Progress counts the bytes on disk, from where a resumed download starts.
// The package and its record stay for the extraction, which removes them.
Task<std::expected<void, std::string>> download_package(const Config& config, const releases::Release& release,
                                                        const Paths& paths, const Progress& progress,
                                                        const LogLine& log);

// Whether an earlier attempt left bytes of the package whose SHA-256 is
// `sha256` (any case), with their record: the download can go on from there.
bool package_kept(const Paths& paths, const std::string& sha256);

// Removes the package file and its record; what cannot go stays.
void remove_package(const Paths& paths);

}  // namespace av::install
