/*
 * Builds the line by holding back each run of backslashes until the character after it shows
 * whether to double them.
 */
#include "platform/command_line.hpp"

namespace av::platform {

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three: two for itself, one for the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_windows_arguments(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        // Even an empty first argument leaves "" here, so its separator is never missed.
        if (!line.empty()) line += ' ';
        line += quote_windows_argument(a);
    }
    return line;
}

}  // namespace av::platform
