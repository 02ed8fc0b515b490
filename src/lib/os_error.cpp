#include "lib/os_error.hpp"

#include <cstring>

namespace av {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace av
