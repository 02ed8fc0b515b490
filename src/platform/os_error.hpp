#pragma once

#include <string>
#include <system_error>

namespace av {

// An operating-system failure as the player sees it: the system's message, a
// blank and "(os error N)", e.g. "No such file or directory (os error 2)".
// `code` is the system's own error number: errno on POSIX systems, the
// GetLastError code on Windows (whose message is taken in the user's language
// and written as UTF-8).
std::string os_error_text(int code);

// The same for a failure of the C library's file functions (fopen, fwrite,
// fclose...), which report it in errno. On POSIX systems this is
// os_error_text(errno_value); on Windows the C runtime's errno is told as the
// system error it stands for when there is one (ENOENT as "file not found",
// EACCES as "access denied"...), else with the C runtime's own message.
std::string errno_error_text(int errno_value);

// A system or generic error code told as above; any other category gives its
// own message.
std::string os_error_text(const std::error_code& error);

}  // namespace av
