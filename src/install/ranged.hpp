#pragma once
// Entries of a package fetched by byte ranges of its zip: the manifest says
// where each entry's compressed bytes lie, so an update or a repair asks the
// server for those bytes only, one single range per request (what object
// stores and CDNs honour), and inflates and checks each entry as it arrives.
//
// Neighbouring entries share a request when the bytes between them are few;
// a few requests are in flight at once, over connections kept open for the
// next range of the same package. Every byte written is checked: an entry is
// kept only when its content has the size, CRC-32 and SHA-256 that the
// manifest gives it, and an answer is read only when it is exactly the range
// asked for (206, its Content-Range, its length).

#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "lib/config.hpp"
#include "lib/task.hpp"
#include "releases/catalogue.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace av::install {

// Entries whose data lie at most this many bytes apart share a request.
inline constexpr std::uint64_t kRangeGap = 64 * 1024;
// A request that takes in more entries spans at most this many bytes (one
// entry larger than that is one request of its own).
inline constexpr std::uint64_t kRangeSpan = std::uint64_t{8} << 20;
// Requests in flight at once.
inline constexpr std::size_t kRangesInFlight = 3;

// One request: the bytes first..last (inclusive) of the zip, which hold the
// data of `entries` (indexes into the manifest, in the order of their data).
struct RangeRequest {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::vector<std::size_t> entries;
    bool operator==(const RangeRequest&) const = default;
};

// The requests that fetch the entries `wanted` (indexes into the manifest's
// entries; a folder or an entry given twice is fetched once): ordered by
// their data, neighbours merged while the bytes between two entries are at
// most `gap` and the request spans at most `span`; entries whose data overlap
// never share a request. An entry of no compressed byte needs no request and
// is in none.
std::vector<RangeRequest> plan_requests(const Manifest& manifest, std::vector<std::size_t> wanted,
                                        std::uint64_t gap = kRangeGap, std::uint64_t span = kRangeSpan);

// The bytes the requests ask for.
std::uint64_t requested_bytes(const std::vector<RangeRequest>& requests);

// Why fetching failed. A fault of the peer (an answer that is not the range
// asked for, a body of the wrong length, content that fails its checks) may
// be cured by downloading the whole package; anything else (no connection,
// an HTTP error status, a full disk) would fail that too.
struct FetchFailure {
    bool peer = false;
    std::string text;
};

// Fetches the data of the entries the requests name from the zip at `url`,
// whose manifest is `manifest`, and writes each entry's content to the file
// `destination(index)` (its folders made as needed, a fresh file, never a
// link standing there), with the entry's permissions. Entries of no
// compressed byte are written too. Progress: "download" events, the bytes
// received of requested_bytes(), thinned as a download's are. On failure the
// files written so far stay for the caller to remove.
Task<std::expected<void, FetchFailure>> fetch_entries(
    Config config, std::string url, const Manifest& manifest, std::vector<RangeRequest> requests,
    std::vector<std::size_t> empty_entries, std::function<std::filesystem::path(std::size_t)> destination,
    std::function<void(std::uint64_t done, std::uint64_t total)> progress);

// The release's manifest, fetched from its link and checked: its length and
// SHA-256 those the link gives, its layout readable, and the zip it describes
// the release's package (the same SHA-256 and size). The failure says why, for
// the log.
Task<std::expected<Manifest, std::string>> fetch_manifest(Config config, releases::Release release);

}  // namespace av::install
