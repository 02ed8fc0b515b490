#include "lib/data_dir.hpp"

#include <cstdlib>
#include <optional>

namespace av {

namespace {

// An environment variable read as a path. On Windows the wide environment is
// read, so a user folder whose name is outside the ANSI code page stays intact.
std::optional<std::filesystem::path> environment_path(const char* name) {
#ifdef _WIN32
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    if (const wchar_t* value = ::_wgetenv(wide.c_str())) return std::filesystem::path(value);
#else
    if (const char* value = std::getenv(name)) return std::filesystem::path(value);
#endif
    return std::nullopt;
}

}  // namespace

std::filesystem::path data_dir() {
    std::filesystem::path base;
    if (auto appdata = environment_path("APPDATA")) {
        base = std::move(*appdata);
    } else if (auto xdg = environment_path("XDG_CONFIG_HOME")) {
        base = std::move(*xdg);
    } else if (auto home = environment_path("HOME")) {
        base = std::move(*home) / ".config";
    }
    return base / "Ashen Vigil";
}

std::error_code make_data_dir(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error;
#ifndef _WIN32
    // Only the group's and others' rights go; the owner's stay as they are. A
    // folder whose rights cannot be changed (not the player's own) is used as
    // it is.
    namespace fs = std::filesystem;
    constexpr auto kShared = fs::perms::group_all | fs::perms::others_all;
    std::error_code ignored;
    if ((fs::status(folder, ignored).permissions() & kShared) != fs::perms::none) {
        fs::permissions(folder, kShared, fs::perm_options::remove, ignored);
    }
#endif
    return error;
}

}  // namespace av
