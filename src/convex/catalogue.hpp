#pragma once
// The release catalogue: the records the backend publishes about game builds
// and the commands "latest" and "news" that hand them to the page.

#include "convex/convex.hpp"
#include "lib/bridge.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace av::convex {

// One published build of the game for one platform.
struct Release {
    std::string version;
    std::string url;
    std::string sha256;  // hexadecimal digest of the package
    double size = 0;     // bytes
    std::string notes;
    double published_at = 0;  // "publishedAt", milliseconds since the Unix epoch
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
// (whatever they hold).
std::expected<Release, std::string> release_from_json(const Json& value, const Origin& origin = {});
std::expected<News, std::string> news_from_json(const Json& value, const Origin& origin = {});
std::expected<Release, std::string> release_from_text(std::string_view text);

// Writing, as JSON text: exactly the record's members, in definition order;
// numbers in the shortest form that reads back to the same double, a whole
// number with a trailing ".0" (1048576 as 1048576.0, 1e16 as 1e16).
std::string to_json_text(const Release& release);
std::string to_json_text(const News& news);
std::string to_json_text(const std::vector<News>& list);
// One double in that form; "null" for a value that is not finite.
std::string json_number(double value);

template <>
struct Decode<Release> {
    static std::expected<Release, std::string> from(const Json& value, const Origin& origin = {}) {
        return release_from_json(value, origin);
    }
};
template <>
struct Decode<News> {
    static std::expected<News, std::string> from(const Json& value, const Origin& origin = {}) {
        return news_from_json(value, origin);
    }
};

// The command bodies.
Task<CommandResult> latest(std::shared_ptr<App> app, Json args);
Task<CommandResult> news(std::shared_ptr<App> app, Json args);

}  // namespace av::convex

namespace av {
// Adds "latest" and "news" to the launcher's command table.
void add_convex_commands(std::vector<Command>& commands);
}  // namespace av
