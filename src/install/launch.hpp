#pragma once
// Starting the installed game with the chosen renderer.

#include "lib/paths.hpp"

#include <expected>
#include <string>

namespace av::install {

// Starts the game without waiting for it. Failures: "Backend inconnu : …",
// "Le jeu n'est pas installé", "Le jeu ne peut démarrer : …".
std::expected<void, std::string> start_game(const Paths& paths, const std::string& renderer);

}  // namespace av::install
