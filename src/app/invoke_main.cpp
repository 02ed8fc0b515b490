// ashen-vigil-invoke: runs launcher commands from the command line, one after
// another in one process, with the launcher's compiled-in configuration.
//
//   ashen-vigil-invoke NAME [ARGS] [NAME [ARGS]]...
//
// Each event is printed as {"event": NAME, "payload": ...} when it happens and
// each reply as {"ok": RESULT} or {"err": TEXT}. The exit status is 0 when the
// last command resolved and 1 when it was rejected.

#include "app/app.hpp"
#include "lib/config.hpp"

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Call {
    std::string name;
    std::string args = "{}";
};

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Call> calls;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!word.empty() && word.front() == '{') {
            if (calls.empty()) {
                std::cerr << "usage: ashen-vigil-invoke NAME [ARGS] [NAME [ARGS]]...\n";
                return 2;
            }
            calls.back().args = std::move(word);
        } else {
            calls.push_back({std::move(word)});
        }
    }
    if (calls.empty()) {
        std::cerr << "usage: ashen-vigil-invoke NAME [ARGS] [NAME [ARGS]]...\n";
        return 2;
    }

    bool exit_requested = false;
    auto app = av::app::make_app(av::compiled_config(), av::app::program_paths());
    app->state->host.emit = [](const std::string& event, const std::string& payload) {
        print_line("{\"event\": " + av::to_json_text(av::Json(event)) + ", \"payload\": " + payload + "}");
    };
    app->state->host.exit = [&exit_requested](int) { exit_requested = true; };

    const auto table = av::app::command_table(*app);
    constexpr const char* kProgram = "ashen-vigil-invoke";
    av::app::log_start(*app, kProgram);
    bool last_ok = false;
    for (const auto& call : calls) {
        std::promise<av::CommandResult> promise;
        auto reply = promise.get_future();
        av::dispatch(table, call.name, call.args,
                     [&promise](av::CommandResult result) { promise.set_value(std::move(result)); });
        av::CommandResult result = reply.get();
        last_ok = result.has_value();
        if (result) {
            print_line("{\"ok\": " + *result + "}");
        } else {
            print_line("{\"err\": " + av::to_json_text(av::Json(result.error())) + "}");
        }
        if (exit_requested) break;
    }
    const int status = exit_requested || last_ok ? 0 : 1;
    av::app::log_end(*app, kProgram, status);
    return status;
}
