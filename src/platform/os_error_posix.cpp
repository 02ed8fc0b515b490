/*
 * Joins the system's message and its number into one text; errno values, system codes and generic
 * codes share one numbering here, so they all end in the same overload, and other categories keep
 * their own message.
 */
#include "platform/os_error.hpp"

namespace av {

namespace {

std::string with_number(std::string message, int code) {
    return std::move(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string os_error_text(int code) { return with_number(std::system_category().message(code), code); }

std::string errno_error_text(int errno_value) { return os_error_text(errno_value); }

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace av
