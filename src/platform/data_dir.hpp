#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace av::platform {

// The launcher's data directory (one file for every system: the calls that
// differ are environment_path, account_config_folder and make_private_folder).

// The per-user folder of the launcher: APPDATA, else XDG_CONFIG_HOME, else
// HOME/.config, followed by "Ashen Vigil". A variable that is empty or holds
// a relative path counts as unset; with none usable, the folder the system
// records for the user (account_config_folder()), and failing that the
// relative "Ashen Vigil", which make_data_dir refuses. The environment is
// read on every call; nothing is created or checked. Only the composition
// (app/) reads it, once: everything else is handed the Paths it builds from it.
std::filesystem::path data_dir();

// Makes sure the data directory `folder` is the player's before anything is
// written in it: creates it with its missing parents, then checks the folder
// itself, opened without following a link, is a real folder that belongs to
// the player, and takes away every right of other users that the system keeps
// in the folder's mode (make_private_folder: on POSIX systems 0700 as the
// launcher makes it, the owner's own rights left as they are). Fails with the
// system's description when a call fails, or a French text that says why the
// folder is refused (a relative path, a link, not a folder, another user's,
// still open to others); then nothing may be written there.
std::expected<void, std::string> make_data_dir(const std::filesystem::path& folder);

}  // namespace av::platform
