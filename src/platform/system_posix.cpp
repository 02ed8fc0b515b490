#include "platform/system.hpp"

#include <cstdlib>

#include <sys/utsname.h>
#include <unistd.h>

namespace av::platform {

std::string system_description() {
    utsname names{};
    if (::uname(&names) != 0) return "unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    if (const char* value = std::getenv(name)) return std::filesystem::path(value);
    return std::nullopt;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace av::platform
