/*
 * Turns a package's digest, optional size and optional ETag into a JSON record and back, and
 * parses the Content-Range and ETag values of HTTP answers. The parsers answer with nothing
 * instead of throwing when the text does not fit, and a record is accepted or refused as a whole.
 */
#include "install/download.hpp"

#include "lib/json.hpp"

#include <algorithm>
#include <charconv>

namespace av::install {

namespace {

// A whole decimal number of 64 bits, digits only.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits, such as 18446744073709551616, is reported as an error here
    // and refused, not wrapped.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool lower_hex_digest(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<PackageRecord> parse_package_record(std::string_view text) {
    const Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto sha256 = value.find("sha256");
    const auto size = value.find("size");
    if (sha256 == value.end() || !sha256->is_string() || size == value.end()) return std::nullopt;
    PackageRecord record;
    record.sha256 = sha256->get<std::string>();
    if (!lower_hex_digest(record.sha256)) return std::nullopt;
    // A size of -1 or 1.0 is refused; null is accepted and leaves record.size unset.
    if (size->is_number_unsigned()) {
        record.size = size->get<std::uint64_t>();
    } else if (!size->is_null()) {
        return std::nullopt;
    }
    if (const auto etag = value.find("etag"); etag != value.end()) {
        if (!etag->is_string()) return std::nullopt;
        record.etag = etag->get<std::string>();
    }
    return record;
}

std::string package_record_text(const PackageRecord& record) {
    nlohmann::ordered_json object;
    object["sha256"] = record.sha256;
    // An unknown size is written as null because the parser requires the key. A missing etag is
    // left out, since there null is refused.
    object["size"] = record.size ? Json(*record.size) : Json(nullptr);
    if (record.etag) object["etag"] = *record.etag;
    return to_json_text(object);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = decimal(value.substr(0, dash));
    const auto last = decimal(value.substr(dash + 1, slash - dash - 1));
    const auto whole = decimal(value.substr(slash + 1));
    // The last offset is inclusive, so it must stay below the whole size.
    if (!first || !last || !whole || *first > *last || *last >= *whole) return std::nullopt;
    return ContentRange{*first, *last, *whole};
}

bool strong_etag(std::string_view etag) {
    // A weak tag such as W/"a" fails on its first character. The length check keeps a lone quote
    // from counting as both ends.
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') return false;
    const std::string_view inside = etag.substr(1, etag.size() - 2);
    return std::all_of(inside.begin(), inside.end(), [](char c) { return c >= 0x21 && c <= 0x7E && c != '"'; });
}

}  // namespace av::install
