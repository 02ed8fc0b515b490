#pragma once
// The backend functions behind POST /api/query, /api/mutation and /api/action,
// and the JSON forms of what they return.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store.hpp"

namespace av::deploy {

struct AuthSettings {
    std::int64_t access_ttl_ms = 3600LL * 1000;             // an hour
    std::int64_t refresh_ttl_ms = 30LL * 24 * 3600 * 1000;  // thirty days
    int max_failures = 10;                                  // failed sign-ins per pseudo ...
    std::int64_t failure_window_ms = 3600LL * 1000;         // ... within this window
};

enum class FunctionKind { query, mutation, action };

struct FunctionReply {
    int http_status = 200;
    nlohmann::ordered_json body;  // the reply envelope, or an HTTP error body
    std::string fault;            // for the server's log only: what broke when http_status is 500
};

// A function call as the body of POST /api/query, /api/mutation and
// /api/action gives it.
struct CallRequest {
    std::string path;
    nlohmann::json args;  // an object; empty when the body gives none
};

// Reads a call body: a JSON object with a string "path", "format" absent or
// "json", "args" absent or an object, other members ignored. The error is the
// message of the 400 reply.
std::expected<CallRequest, std::string> parse_call_body(std::string_view body);

// Runs one function. `user_id` is the account of a valid bearer token, if any
// (an invalid token never gets this far). `site_base` is the base URL that
// package URLs are built from.
FunctionReply call_function(Store& store, const AuthSettings& settings, const std::string& site_base, FunctionKind kind,
                            const std::string& path, const nlohmann::json& args, std::optional<std::int64_t> user_id);

std::string file_url(const std::string& site_base, const std::string& file_key);

// A Release as clients read it: "version", "url", "sha256", "size", "notes",
// "publishedAt", then "platform" and "product", and last "manifest" ({"url",
// "sha256", "size"} of the package's manifest) when the release has one.
nlohmann::ordered_json release_json(const GameRelease& release, const std::string& site_base);

// What a pseudo may be: 3 to 16 ASCII letters, digits, '-' or '_'. The
// account rules are shared with the Convex backend: docs/account-rules.md.
bool valid_pseudo(std::string_view pseudo);
// The case-folded form under which pseudos are unique.
std::string pseudo_key(std::string_view pseudo);

nlohmann::ordered_json http_error_body(std::string_view code, std::string_view message);

}  // namespace av::deploy
