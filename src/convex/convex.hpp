#pragma once
// The backend client: calls one function of the Convex deployment over HTTP,
// reads the reply envelope and converts its value to the caller's type.

#include "convex/http.hpp"
#include "lib/config.hpp"
#include "lib/task.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace av::convex {

using Json = nlohmann::json;

// The request settings every request of the launcher starts from: the
// launcher's user agent, otherwise the HTTP layer's defaults. A new one per
// backend call and per download; nothing is shared between uses.
http::Request client(const Config& config);

struct Error {
    enum class Kind {
        transport,  // no readable reply envelope: sending, HTTP 400-599, unreadable body
        backend,    // a failure envelope, or a value that does not fit the caller's type
    };
    Kind kind;
    std::string text;
};

// The reply envelope's value, or the failure. `kind` is "query" or "action".
Task<std::expected<Json, Error>> call_value(Config config, std::string kind, std::string path, Json args,
                                            std::optional<std::string> token);

// Reads JSON text strictly: a key given twice in any object is an error
// ("duplicate field `key`"), as is anything that is not one JSON value.
std::expected<Json, std::string> parse_strict(std::string_view text);

// "invalid type: <what the value is>, expected <expected>", e.g.
// "invalid type: null, expected a sequence".
std::string invalid_type(const Json& value, std::string_view expected);

// Conversion of a value to a caller's type, with a description of the mismatch
// in the JSON reader's words ("missing field `url`", "invalid type: null,
// expected a string", ...). Specialised for each type a caller uses.
template <class T>
struct Decode;

template <>
struct Decode<Json> {
    static std::expected<Json, std::string> from(const Json& value) { return value; }
};

template <class T>
struct Decode<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> from(const Json& value) {
        if (value.is_null()) return std::optional<T>();
        auto inner = Decode<T>::from(value);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> from(const Json& value) {
        if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
        std::vector<T> items;
        items.reserve(value.size());
        for (const auto& element : value) {
            auto item = Decode<T>::from(element);
            if (!item) return std::unexpected(item.error());
            items.push_back(std::move(*item));
        }
        return items;
    }
};

// One backend call converted to T; a value that does not fit is a backend error.
template <class T>
Task<std::expected<T, Error>> call(Config config, std::string kind, std::string path, Json args,
                                   std::optional<std::string> token = std::nullopt) {
    auto value = co_await call_value(std::move(config), std::move(kind), std::move(path), std::move(args),
                                     std::move(token));
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto converted = Decode<T>::from(*value);
    if (!converted) co_return std::unexpected(Error{Error::Kind::backend, std::move(converted.error())});
    co_return std::move(*converted);
}

// The text a release command reports: transport failures behind
// "Convex injoignable : ", backend errors unchanged.
std::string command_failure(const Error& error);

}  // namespace av::convex
