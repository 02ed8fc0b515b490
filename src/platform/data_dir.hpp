#pragma once

#include <filesystem>
#include <system_error>

namespace av::platform {

// The launcher's data directory (one file for every system: the calls that
// differ are environment_path and keep_folder_private).

// The per-user folder of the launcher: APPDATA, else XDG_CONFIG_HOME, else
// HOME/.config, else the working directory, followed by "Ashen Vigil". The
// environment is read on every call; nothing is created or checked. Only the
// composition (app/) reads it, once: everything else is handed the Paths it
// builds from it.
std::filesystem::path data_dir();

// Creates the data directory `folder` with its missing parents and keeps it private
// to the player where the system allows: on POSIX systems the folder itself
// loses every right of the group and others (0700 as the launcher makes it),
// whatever the process's mask or an older launcher left, so that no other
// user reaches what the launcher keeps in it. Windows leaves it to the rights
// of the user's profile. Gives the system's failure to create it, if any.
std::error_code make_data_dir(const std::filesystem::path& folder);

}  // namespace av::platform
