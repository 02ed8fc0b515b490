#include "lib/utf8.hpp"

#include <cstdint>

namespace av {

char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return kInvalidCodePoint;
    }
    if (i + need >= s.size()) return kInvalidCodePoint;
    for (std::size_t k = 1; k <= need; ++k) {
        std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return kInvalidCodePoint;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalidCodePoint;
    length = need + 1;
    return c;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 0;
        if (decode_utf8_at(bytes, i, length) == kInvalidCodePoint) return false;
        i += length;
    }
    return true;
}

}  // namespace av
