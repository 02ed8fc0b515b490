#pragma once
// "installed", "install", "repair" and "launch".

#include "install/pipeline.hpp"
#include "lib/bridge.hpp"

#include <memory>

namespace av::install {

// The text a second "install" gets while one runs.
inline constexpr std::string_view kInstallRunning = "Une installation est déjà en cours";

void add_commands(CommandTable& table, std::shared_ptr<const Host> host, std::shared_ptr<InstallGuard> guard);

}  // namespace av::install
