#include "install/installed.hpp"
#include "install/launch.hpp"
#include "install/pipeline.hpp"

namespace av {

void add_install_commands(std::vector<Command>& commands) {
    commands.push_back({"installed", true, install::installed_command, nullptr});
    commands.push_back({"install", false, nullptr, install::install_command});
    commands.push_back({"launch", true, install::launch_command, nullptr});
}

}  // namespace av
