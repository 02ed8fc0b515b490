// A launcher that dies in the middle of an install, for the crash test: runs
// "install" with the release given (JSON) in the data folder given, and ends
// the process at once (no clean-up, no flush of buffered writes, as a kill
// does) at the Nth point where an interruption matters to the files. It prints
// the name of that point, or "completed after K points" when the install got
// through the K points it met.
//
//   interrupted-install DATA_FOLDER RELEASE_JSON N

#include "app/app.hpp"
#include "lib/interruption.hpp"
#include "run_command.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

long target = 0;
long reached = 0;

void count_point(std::string_view step) {
    if (++reached != target) return;
    std::fwrite(step.data(), 1, step.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::_Exit(77);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: interrupted-install DATA_FOLDER RELEASE_JSON N\n";
        return 2;
    }
    target = std::strtol(argv[3], nullptr, 10);
    auto app = av::app::make_app(av::compiled_config(), av::paths_in(argv[1]));
    const av::CommandTable table = av::app::command_table(*app);
    av::set_interruption_hook(count_point);
    const auto result = av::testing::run_command(table, "install", std::string(R"({"release":)") + argv[2] + "}");
    av::set_interruption_hook(nullptr);
    if (!result) {
        std::cout << "failed: " << result.error() << std::endl;
        return 1;
    }
    std::cout << "completed after " << reached << " points" << std::endl;
    return 0;
}
