#pragma once
// Text helpers of the account module.

#include <string>
#include <string_view>

namespace av::account {

// `text` without leading and trailing white space as Unicode defines it
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000), read as UTF-8. Bytes that are not valid
// UTF-8 count as non-white.
std::string_view trim_unicode(std::string_view text);

}  // namespace av::account
