#pragma once

#include <string>
#include <system_error>

namespace av {

// An operating-system failure as the player sees it: the system's message, a
// blank and "(os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace av
