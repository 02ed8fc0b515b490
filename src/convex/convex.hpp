#pragma once
// The backend client: calls one function of the Convex deployment over HTTP,
// reads the reply envelope and converts its value to the caller's type.

#include "net/http.hpp"
#include "lib/config.hpp"
#include "lib/task.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace av::convex {

using Json = nlohmann::json;

// A reply body longer than this is refused while it arrives (a transport
// failure): real replies are a few kilobytes.
inline constexpr std::uint64_t kReplyLimit = std::uint64_t{16} << 20;

struct Error {
    enum class Kind {
        transport,  // no readable reply envelope: sending, HTTP 400-599, unreadable body
        backend,    // a failure envelope, or a value that does not fit the caller's type
    };
    Kind kind;
    std::string text;
};

struct Parsed;

// Where a value read from JSON text sits in that text, and which keys the
// text gave twice in each of its objects (the value itself keeps the last
// occurrence). A record uses it to refuse a key of its own given twice.
class Origin {
public:
    Origin() = default;  // a value in which no key was given twice

    Origin member(std::string_view key) const;  // the member `key` of this object
    Origin element(std::size_t index) const;    // the element `index` of this array
    bool repeats(std::string_view key) const;   // `key` occurs twice in this object
    // The first key (in the order of the text) that occurs twice in this object.
    std::optional<std::string> first_repeat() const;

    // The containers of the text on the way to a key given twice: only these
    // are kept, each once, so their record grows with the text and no more.
    // A member or element given twice shares one container.
    struct Container {
        std::map<std::string, std::size_t, std::less<>> members;  // key -> container
        std::map<std::size_t, std::size_t> elements;              // index -> container
        std::vector<std::string> repeats;                         // keys given twice, text order
    };

private:
    friend std::expected<Parsed, std::string> parse_json(std::string_view text);
    using Containers = std::vector<Container>;  // the whole text's is the first
    Origin(std::shared_ptr<const Containers> containers, std::size_t index);
    std::shared_ptr<const Containers> containers_;
    std::size_t index_ = 0;
};

struct Parsed {
    Json value;
    Origin origin;
};

// Reads one JSON value from text: anything else (several values, trailing
// characters, not JSON, nesting deeper than kJsonNestingLimit) is "invalid
// JSON text". A key given twice is not an error here: the origin tells who it
// concerns. Time and memory grow linearly with the text.
std::expected<Parsed, std::string> parse_json(std::string_view text);

// The reply envelope's value, or the failure. `kind` is "query" or "action".
// A key given twice in the envelope itself is an unreadable body; one given
// twice inside the value concerns the conversion of the value.
Task<std::expected<Parsed, Error>> call_value(Config config, std::string kind, std::string path, Json args,
                                              std::optional<std::string> token);

// The value or failure that a reply body of status 200 carries: a JSON object
// with a string "status" ("success" and an optional "value", or a failure with
// "errorMessage" and "errorData"). Anything else, a key given twice in the
// envelope included, is a transport error "error decoding response body".
std::expected<Parsed, Error> read_envelope(std::string_view body);

// "invalid type: <what the value is>, expected <expected>", e.g.
// "invalid type: null, expected a sequence".
std::string invalid_type(const Json& value, std::string_view expected);

// Conversion of a value to a caller's type, with a description of the mismatch
// in the JSON reader's words ("missing field `url`", "duplicate field `url`",
// "invalid type: null, expected a string", ...). Specialised for each type a
// caller uses; `origin` tells the keys the text gave twice.
template <class T>
struct Decode;

// A plain JSON value has no keys of its own to refuse: a key given twice in
// it keeps its last occurrence.
template <>
struct Decode<Json> {
    static std::expected<Json, std::string> from(const Json& value, const Origin& = {}) { return value; }
};

template <class T>
struct Decode<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> from(const Json& value, const Origin& origin = {}) {
        if (value.is_null()) return std::optional<T>();
        auto inner = Decode<T>::from(value, origin);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> from(const Json& value, const Origin& origin = {}) {
        if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
        std::vector<T> items;
        items.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = Decode<T>::from(value[i], origin.element(i));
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
    auto value =
        co_await call_value(std::move(config), std::move(kind), std::move(path), std::move(args), std::move(token));
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto converted = Decode<T>::from(value->value, value->origin);
    if (!converted) co_return std::unexpected(Error{Error::Kind::backend, std::move(converted.error())});
    co_return std::move(*converted);
}

// The text a release command reports: transport failures behind
// "Convex injoignable : ", backend errors unchanged.
std::string command_failure(const Error& error);

}  // namespace av::convex
