#pragma once

#include "lib/config.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace av::update {

// What this launcher is, for the update route and the manifest's platform map
// (the configuration's platform keys).
using Target = PlatformKeys;

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// in the endpoint template, in their plain form and in the percent-encoded
// form that URL parsing gives them ("%7B%7Btarget%7D%7D"). The version is
// percent-encoded.
std::string expand_endpoint(std::string_view endpoint_template, std::string_view current_version, const Target& target);

// Percent-encodes everything outside the unreserved URL characters.
std::string percent_encode(std::string_view text);

// An RFC 3339 date-time ("2025-03-01T12:00:00Z", "2025-03-01T12:00:00.5+02:00").
bool is_rfc3339_date_time(std::string_view text);

// An update found by a check: what the page is shown and what the download needs.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  // the manifest's "pub_date"
    std::optional<std::string> body;  // the manifest's "notes"
    nlohmann::ordered_json raw_json;  // the whole manifest, members in the order received
    std::string download_url;
    std::string signature;  // base64 text of the minisign signature file
};

// Reads a manifest body. Returns nothing when the offered version is not
// strictly greater than the running one; fails when the body does not fit.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body, std::string_view current_version,
                                                                const Target& target);

// The update as the page receives it: "currentVersion", "version", "date",
// "body", "rawJson", in this order.
nlohmann::ordered_json describe(const Update& update);

}  // namespace av::update
