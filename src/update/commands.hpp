#pragma once
// "updater:check" resolves with the update description or null and keeps the
// update it found for "updater:install", which downloads and installs it,
// emitting "Started", "Progress" and "Finished".

#include "lib/bridge.hpp"
#include "update/updater.hpp"

#include <memory>
#include <string_view>

namespace av::update {

// The command that starts the launcher's installer; the window may hide
// meanwhile and shows again when it fails.
inline constexpr std::string_view kInstallCommand = "updater:install";

void add_commands(CommandTable& table, std::shared_ptr<const Host> host, std::shared_ptr<FoundUpdate> found);

}  // namespace av::update
