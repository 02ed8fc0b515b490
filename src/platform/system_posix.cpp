#include "platform/system.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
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

std::optional<std::filesystem::path> account_config_folder() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        if (buffer.size() >= (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    std::filesystem::path home(found->pw_dir);
    if (!home.is_absolute()) return std::nullopt;
    return home / ".config";
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace av::platform
