#pragma once
// Windows command lines: a program's arguments are one line that its C
// runtime splits again. Portable, so that what a Windows build sends can be
// checked anywhere.

#include <string>
#include <string_view>
#include <vector>

namespace av::platform {

// Quotes one argument so that the Windows command-line parser gives it back
// unchanged: inside quotes, backslashes are literal except before a quote or
// at the end.
std::string quote_windows_argument(std::string_view arg);

// Joins arguments (UTF-8) into one Windows command line.
std::string join_windows_arguments(const std::vector<std::string>& args);

}  // namespace av::platform
