#pragma once
// The "launch" command: starts the installed game with the chosen renderer,
// then asks the shell to end the launcher.

#include "lib/bridge.hpp"

#include <expected>
#include <string>

namespace av::install {

// Starts the game without waiting for it. Failures: "Backend inconnu : …",
// "Le jeu n'est pas installé", "Le jeu ne peut démarrer : …".
std::expected<void, std::string> start_game(const std::string& renderer);

// The command body: start_game, then App::exit(0); the result is null.
CommandResult launch_command(App& app, const Json& args);

}  // namespace av::install
