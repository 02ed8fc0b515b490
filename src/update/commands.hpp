#pragma once

#include <vector>

#include "lib/bridge.hpp"

namespace av {

// "updater:check" resolves with the update description or null and keeps the
// update it found for "updater:install", which downloads and installs it,
// emitting "Started", "Progress" and "Finished".
void add_update_commands(std::vector<Command>& commands);

}  // namespace av
