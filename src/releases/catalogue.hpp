#pragma once
// The release catalogue: the records the backend publishes about game builds,
// how they are read and written, and the two backend queries that fetch them.

#include "convex/convex.hpp"
#include "lib/config.hpp"
#include "lib/json.hpp"
#include "lib/task.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace av::releases {

using convex::Origin;

// The manifest of a release's package (its entries, where they lie in the zip
// and their digests), published beside the package.
struct ManifestLink {
    std::string url;
    std::string sha256;  // of the manifest text: 64 lower-case hexadecimal digits
    double size = 0;     // bytes of the manifest text
    bool operator==(const ManifestLink&) const = default;
};

// One published build of the game for one platform.
struct Release {
    std::string version;
    std::string url;
    std::string sha256;  // hexadecimal digest of the package
    double size = 0;     // bytes
    std::string notes;
    double published_at = 0;               // "publishedAt", milliseconds since the Unix epoch
    std::optional<ManifestLink> manifest;  // absent from the records of older publications
};

// One entry of the release notes.
struct News {
    std::string version;
    std::string notes;
    double published_at = 0;  // "publishedAt"
};

// Reading: every member is required and given once ("duplicate field `url`"
// when the text that `origin` tells of gave it twice), strings must be strings
// (null is not), numbers may be any JSON number, other members are ignored
// (whatever they hold). A release's "manifest" is optional; given, it is an
// object whose "url" is a string, "sha256" 64 lower-case hexadecimal digits and
// "size" a number, each given once (other members ignored).
std::expected<Release, std::string> release_from_json(const Json& value, const Origin& origin = {});
std::expected<News, std::string> news_from_json(const Json& value, const Origin& origin = {});
std::expected<Release, std::string> release_from_text(std::string_view text);
// The same for a release a command was given as its argument: a member of the
// wrong type is told by its name and JSON kind, never its value ("invalid
// type for member `url`: integer, expected a string").
std::expected<Release, std::string> release_from_argument(const Json& value);

// Writing, as JSON text: exactly the record's members, in definition order;
// numbers in the shortest form that reads back to the same double, a whole
// number with a trailing ".0" (1048576 as 1048576.0, 1e16 as 1e16). A release
// with a manifest has it last, {"url", "sha256", "size"}; one without has no
// such member.
std::string to_json_text(const Release& release);
std::string to_json_text(const News& news);
std::string to_json_text(const std::vector<News>& list);
// One double in that form; "null" for a value that is not finite.
std::string json_number(double value);

// The newest build of the game for Windows, or nothing when none is published.
Task<std::expected<std::optional<Release>, convex::Error>> fetch_latest(Config config);
// Every entry of the release notes, newest first.
Task<std::expected<std::vector<News>, convex::Error>> fetch_news(Config config);

}  // namespace av::releases

namespace av::convex {

template <>
struct Decode<releases::Release> {
    static std::expected<releases::Release, std::string> from(const Json& value, const Origin& origin = {}) {
        return releases::release_from_json(value, origin);
    }
};
template <>
struct Decode<releases::News> {
    static std::expected<releases::News, std::string> from(const Json& value, const Origin& origin = {}) {
        return releases::news_from_json(value, origin);
    }
};

}  // namespace av::convex
