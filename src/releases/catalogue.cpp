#include "releases/catalogue.hpp"

#include "lib/runtime.hpp"

#include <charconv>
#include <cmath>

namespace av::releases {

using convex::invalid_type;
using convex::parse_json;

namespace {

// How a value of the wrong type is told: with the value, as the JSON reader
// tells a backend's reply, or by its kind and member alone for what a caller
// sent as a command's argument.
enum class Told { with_value, kind_only };

// Reads the members of one record object in definition order.
class RecordReader {
public:
    RecordReader(const Json& value, const Origin& origin, std::string_view record, Told told = Told::with_value)
        : value_(value), origin_(origin), told_(told) {
        if (!value.is_object()) error_ = wrong_type(value, {}, "struct " + std::string(record));
    }

    void string(std::string_view key, std::string& out) {
        if (const Json* v = member(key)) {
            if (v->is_string())
                out = v->get<std::string>();
            else
                error_ = wrong_type(*v, key, "a string");
        }
    }
    void number(std::string_view key, double& out) {
        if (const Json* v = member(key)) {
            if (v->is_number())
                out = v->get<double>();
            else
                error_ = wrong_type(*v, key, "f64");
        }
    }
    // The optional member `key`: nothing when it is absent.
    const Json* optional_member(std::string_view key) {
        if (error_) return nullptr;
        if (origin_.repeats(key)) {
            error_ = "duplicate field `" + std::string(key) + "`";
            return nullptr;
        }
        auto it = value_.find(std::string(key));
        return it == value_.end() ? nullptr : &*it;
    }
    void fail(std::string text) {
        if (!error_) error_ = std::move(text);
    }
    const std::optional<std::string>& error() const { return error_; }
    // Where the record came from and how its faults are told, for a record nested in it.
    const Origin& origin() const { return origin_; }
    Told told() const { return told_; }

private:
    std::string wrong_type(const Json& value, std::string_view key, std::string_view expected) const {
        if (told_ == Told::with_value) return invalid_type(value, expected);
        std::string text = "invalid type";
        if (!key.empty()) text += " for member `" + std::string(key) + "`";
        text += ": " + json_type_name(value) + ", expected ";
        text += expected;
        return text;
    }

    const Json* member(std::string_view key) {
        if (error_) return nullptr;
        if (origin_.repeats(key)) {
            error_ = "duplicate field `" + std::string(key) + "`";
            return nullptr;
        }
        auto it = value_.find(std::string(key));
        if (it == value_.end()) {
            error_ = "missing field `" + std::string(key) + "`";
            return nullptr;
        }
        return &*it;
    }

    const Json& value_;
    const Origin& origin_;
    Told told_;
    std::optional<std::string> error_;
};

std::expected<Release, std::string> read_release(RecordReader& reader) {
    Release release;
    reader.string("version", release.version);
    reader.string("url", release.url);
    reader.string("sha256", release.sha256);
    reader.number("size", release.size);
    reader.string("notes", release.notes);
    reader.number("publishedAt", release.published_at);
    if (const Json* manifest = reader.optional_member("manifest")) {
        ManifestLink link;
        const Origin inner = reader.origin().member("manifest");
        RecordReader members(*manifest, inner, "ManifestLink", reader.told());
        members.string("url", link.url);
        members.string("sha256", link.sha256);
        members.number("size", link.size);
        if (members.error()) {
            reader.fail("manifest: " + *members.error());
        } else if (link.sha256.size() != 64 || link.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
            reader.fail("manifest: the sha256 is not 64 lower-case hexadecimal digits");
        } else {
            release.manifest = std::move(link);
        }
    }
    if (reader.error()) return std::unexpected(*reader.error());
    return release;
}

}  // namespace

std::expected<Release, std::string> release_from_json(const Json& value, const Origin& origin) {
    RecordReader reader(value, origin, "Release");
    return read_release(reader);
}

std::expected<Release, std::string> release_from_argument(const Json& value) {
    const Origin no_repeats;
    RecordReader reader(value, no_repeats, "Release", Told::kind_only);
    return read_release(reader);
}

std::expected<News, std::string> news_from_json(const Json& value, const Origin& origin) {
    News item;
    RecordReader reader(value, origin, "News");
    reader.string("version", item.version);
    reader.string("notes", item.notes);
    reader.number("publishedAt", item.published_at);
    if (reader.error()) return std::unexpected(*reader.error());
    return item;
}

std::expected<Release, std::string> release_from_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    return release_from_json(parsed->value, parsed->origin);
}

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back to the same double, then laid out
    // plainly for decimal exponents from -5 to 16 and in exponent form beyond.
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    if (digits == "0") return sign + "0.0";
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    std::string out = sign;
    if (point >= length && point <= 16) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(point - 1);
    }
    return out;
}

namespace {

std::string json_string(const std::string& text) { return av::to_json_text(Json(text)); }

}  // namespace

std::string to_json_text(const Release& release) {
    std::string text = "{\"version\":" + json_string(release.version) + ",\"url\":" + json_string(release.url) +
                       ",\"sha256\":" + json_string(release.sha256) + ",\"size\":" + json_number(release.size) +
                       ",\"notes\":" + json_string(release.notes) +
                       ",\"publishedAt\":" + json_number(release.published_at);
    if (const auto& manifest = release.manifest) {
        text += ",\"manifest\":{\"url\":" + json_string(manifest->url) +
                ",\"sha256\":" + json_string(manifest->sha256) + ",\"size\":" + json_number(manifest->size) + "}";
    }
    return text + "}";
}

std::string to_json_text(const News& item) {
    return "{\"version\":" + json_string(item.version) + ",\"notes\":" + json_string(item.notes) +
           ",\"publishedAt\":" + json_number(item.published_at) + "}";
}

std::string to_json_text(const std::vector<News>& list) {
    std::string out = "[";
    for (const auto& item : list) {
        if (out.size() > 1) out += ",";
        out += to_json_text(item);
    }
    return out + "]";
}

Task<std::expected<std::optional<Release>, convex::Error>> fetch_latest(Config config) {
    Json args = {{"platform", platform_key(config.platform)}, {"product", "game"}};
    co_return co_await convex::call<std::optional<Release>>(std::move(config), "query", "releases:latest",
                                                            std::move(args));
}

Task<std::expected<std::vector<News>, convex::Error>> fetch_news(Config config) {
    co_return co_await convex::call<std::vector<News>>(std::move(config), "query", "releases:news", Json::object());
}

}  // namespace av::releases
