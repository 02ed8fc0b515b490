#include "lib/commands.hpp"

namespace av {

void add_shell_facilities(std::vector<Command>& commands) {
    commands.push_back({"app:version", true,
                        [](App& app, const Json&) -> CommandResult { return to_json_text(Json(app.config.version)); },
                        {}});
    commands.push_back({"process:restart", true,
                        [](App& app, const Json&) -> CommandResult {
                            if (!app.restart) return std::unexpected(std::string("restart is not available here"));
                            app.restart();
                            return std::string("null");
                        },
                        {}});
}

}  // namespace av
