#pragma once

#include <filesystem>

namespace av {

// The per-user folder of the launcher: APPDATA, else XDG_CONFIG_HOME, else
// HOME/.config, else the working directory, followed by "Ashen Vigil". The
// environment is read on every call; nothing is created or checked.
std::filesystem::path data_dir();

}  // namespace av
