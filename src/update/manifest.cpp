#include "update/manifest.hpp"

#include "lib/json.hpp"
#include "semver/semver.hpp"

#include <array>

namespace av::update {

using semver::is_newer;
using semver::parse_version;
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

void replace_variable(std::string& text, std::string_view name, std::string_view value) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(text, "%7b%7b" + std::string(name) + "%7d%7d", value);
}

bool digits(std::string_view s, std::size_t pos, std::size_t count) {
    if (pos + count > s.size()) return false;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

int number(std::string_view s, std::size_t pos, std::size_t count) {
    int n = 0;
    for (std::size_t i = pos; i < pos + count; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::expected<std::string, std::string> required_string(const nlohmann::ordered_json& object, const char* key,
                                                        std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::unexpected("the `" + std::string(key) + "` field was not set on the " + std::string(where));
    }
    if (!it->is_string()) {
        return std::unexpected("the `" + std::string(key) + "` field of the " + std::string(where) +
                               " is not a string");
    }
    return it->get<std::string>();
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string expand_endpoint(std::string_view endpoint_template, std::string_view current_version,
                            const Target& target) {
    std::string url(endpoint_template);
    replace_variable(url, "current_version", percent_encode(current_version));
    replace_variable(url, "target", target.target);
    replace_variable(url, "arch", target.arch);
    replace_variable(url, "bundle_type", target.bundle_type);
    return url;
}

bool is_rfc3339_date_time(std::string_view s) {
    // full-date "T" partial-time time-offset
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) {
        return false;
    }
    const int year = number(s, 0, 4);
    const int month = number(s, 5, 2);
    const int day = number(s, 8, 2);
    static constexpr std::array<int, 12> days_in = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    if (day > days_in[month - 1] + (month == 2 && is_leap(year) ? 1 : 0)) return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
    if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return false;
    }
    if (pos >= s.size()) return false;
    if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-') return false;
    if (pos + 6 != s.size() || !digits(s, pos + 1, 2) || s[pos + 3] != ':' || !digits(s, pos + 4, 2)) return false;
    return number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
}

std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body, std::string_view current_version,
                                                                const Target& target) {
    auto manifest = read_json_as<nlohmann::ordered_json>(body);
    if (manifest.is_discarded()) return std::unexpected(std::string("the update response is not valid JSON"));
    if (!manifest.is_object()) return std::unexpected(std::string("the update response is not a JSON object"));

    auto version_text = required_string(manifest, "version", "updater response");
    if (!version_text) return std::unexpected(version_text.error());
    auto offered = parse_version(*version_text);
    if (!offered) return std::unexpected("the updater response holds an invalid version: " + offered.error());
    auto running = parse_version(current_version);
    if (!running) return std::unexpected("the running version is invalid: " + running.error());

    Update update;
    update.current_version = std::string(current_version);
    update.version = *version_text;

    if (const auto it = manifest.find("notes"); it != manifest.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected(std::string("the `notes` field of the updater response is not a string"));
        update.body = it->get<std::string>();
    }
    if (const auto it = manifest.find("pub_date"); it != manifest.end() && !it->is_null()) {
        if (!it->is_string() || !is_rfc3339_date_time(it->get_ref<const std::string&>())) {
            return std::unexpected("the `pub_date` field of the updater response is not an RFC 3339 date-time: " +
                                   it->dump());
        }
        update.date = it->get<std::string>();
    }

    // The whole manifest must fit before the versions are compared: every
    // platform entry, and the top-level download fields when they are given.
    const auto platforms = manifest.find("platforms");
    const bool has_platforms = platforms != manifest.end() && !platforms->is_null();
    if (has_platforms) {
        if (!platforms->is_object()) {
            return std::unexpected(std::string("the `platforms` field of the updater response is not an object"));
        }
        for (const auto& [key, entry] : platforms->items()) {
            if (!entry.is_object()) {
                return std::unexpected("the platform entry `" + key + "` of the updater response is not an object");
            }
            const std::string where = "`" + key + "` platform entry";
            for (const char* field : {"url", "signature"}) {
                if (auto value = required_string(entry, field, where); !value) return std::unexpected(value.error());
            }
        }
    }
    for (const char* field : {"url", "signature"}) {
        if (const auto it = manifest.find(field); it != manifest.end() && !it->is_null() && !it->is_string()) {
            return std::unexpected("the `" + std::string(field) + "` field of the updater response is not a string");
        }
    }

    if (!is_newer(*offered, *running)) return std::optional<Update>{};

    if (has_platforms) {
        const std::string plain = platform_key(target);
        const std::string with_bundle = plain + "-" + target.bundle_type;
        auto entry = platforms->find(with_bundle);
        if (entry == platforms->end()) entry = platforms->find(plain);
        if (entry == platforms->end()) {
            return std::unexpected("the platform `" + with_bundle + "` or `" + plain +
                                   "` was not found in the updater response's `platforms` field");
        }
        const std::string where = "`" + entry.key() + "` platform entry";
        auto url = required_string(*entry, "url", where);
        if (!url) return std::unexpected(url.error());
        auto signature = required_string(*entry, "signature", where);
        if (!signature) return std::unexpected(signature.error());
        update.download_url = std::move(*url);
        update.signature = std::move(*signature);
    } else {
        auto url = required_string(manifest, "url", "updater response");
        if (!url) return std::unexpected(url.error());
        auto signature = required_string(manifest, "signature", "updater response");
        if (!signature) return std::unexpected(signature.error());
        update.download_url = std::move(*url);
        update.signature = std::move(*signature);
    }
    update.raw_json = std::move(manifest);
    return std::optional<Update>{std::move(update)};
}

nlohmann::ordered_json describe(const Update& update) {
    nlohmann::ordered_json out;
    out["currentVersion"] = update.current_version;
    out["version"] = update.version;
    out["date"] = update.date ? nlohmann::ordered_json(*update.date) : nlohmann::ordered_json(nullptr);
    out["body"] = update.body ? nlohmann::ordered_json(*update.body) : nlohmann::ordered_json(nullptr);
    out["rawJson"] = update.raw_json;
    return out;
}

}  // namespace av::update
