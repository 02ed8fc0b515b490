#include "platform/system.hpp"

#include <sys/utsname.h>
#include <unistd.h>

namespace av::platform {

std::string system_description() {
    utsname names{};
    if (::uname(&names) != 0) return "unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace av::platform
