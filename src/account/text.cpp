#include "account/text.hpp"

#include "lib/utf8.hpp"

#include <cstdint>

namespace av::account {
namespace {

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The start of the code point that ends just before `end`, or `end - 1` when
// the bytes before `end` are no well-formed sequence.
std::size_t start_of_last(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    for (std::size_t back = 0; back < 4 && start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80; ++back) {
        --start;
    }
    std::size_t length = 0;
    if (decode_utf8_at(s, start, length) != kInvalidCodePoint && start + length == end) return start;
    return end - 1;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        char32_t c = decode_utf8_at(text, begin, length);
        if (c == kInvalidCodePoint || !is_white(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = start_of_last(text, end);
        std::size_t length = 0;
        char32_t c = decode_utf8_at(text, start, length);
        if (start < begin || c == kInvalidCodePoint || start + length != end || !is_white(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace av::account
