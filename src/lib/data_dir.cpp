#include "lib/data_dir.hpp"

#include <cstdlib>

namespace av {

std::filesystem::path data_dir() {
    std::filesystem::path base;
    if (const char* appdata = std::getenv("APPDATA")) {
        base = appdata;
    } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME")) {
        base = std::filesystem::path(home) / ".config";
    }
    return base / "Ashen Vigil";
}

}  // namespace av
