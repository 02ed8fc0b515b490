#pragma once
// The JSON helpers every module uses: one JSON type, one way of writing it and
// one way of naming a value that is not what a reader expected.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace av {

using Json = nlohmann::json;

// How deep the arrays and objects of a JSON text from outside the process
// (a backend reply, the update manifest, the page's arguments) may nest: far
// above any real document, and low enough that no reader, copy or writer of
// the value ever recurses deeply.
inline constexpr std::size_t kJsonNestingLimit = 64;

// Whether the arrays and objects of `text` nest at most `limit` levels deep
// (brackets inside strings do not count). One pass, no recursion; a text that
// is not JSON may pass, the parser refuses it afterwards.
bool nests_within(std::string_view text, std::size_t limit);

// Reads one JSON value from text that comes from outside the process: a
// discarded value (`is_discarded()`) when the text is not one JSON value or
// nests deeper than kJsonNestingLimit. `watch` sees the parse events as the
// parser's callback does. Time and memory grow linearly with the text.
template <class J>
J read_json_as(std::string_view text, typename J::parser_callback_t watch = nullptr) {
    if (!nests_within(text, kJsonNestingLimit)) return J(J::value_t::discarded);
    return J::parse(text.begin(), text.end(), std::move(watch), /*allow_exceptions=*/false);
}

inline Json read_json(std::string_view text, Json::parser_callback_t watch = nullptr) {
    return read_json_as<Json>(text, std::move(watch));
}

// Serialises a value: compact, UTF-8 errors replaced.
std::string to_json_text(const Json& value);
template <class J>
std::string to_json_text(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// How a JSON value is named when it is not what a decoder expected, e.g.
// `string "abc"`, `boolean `true``, `null`, `map`.
std::string describe_unexpected(const Json& value);

// The kind of a JSON value alone, in the same words and never with the value:
// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
// For what the page or the driver sent, which may hold a secret and reaches
// the log with the failure.
std::string json_type_name(const Json& value);

}  // namespace av
