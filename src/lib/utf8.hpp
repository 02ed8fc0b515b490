#pragma once
// Reading UTF-8 text: one code point at a time, and whether bytes are UTF-8
// at all.

#include <cstddef>
#include <string_view>

namespace av {

// What decode_utf8_at gives for bytes that start no well-formed sequence.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the well-formed sequence starting at `i`; `length` receives its byte
// count (1 for a byte that starts no well-formed sequence, whose code point is
// kInvalidCodePoint).
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& length);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace av
