// A program that restarts itself once: each run appends to "runs.txt" in its
// current folder one line with its own arguments (as UTF-8, separated by
// "|"), then the first run restarts the program and the second ends.
#include "platform/files.hpp"
#include "platform/own_program.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

int main() {
    namespace fs = std::filesystem;
    const fs::path record = fs::current_path() / "runs.txt";
    const bool first = !fs::exists(record);
    std::string line;
    for (const auto& argument : av::platform::own_arguments()) line += argument + "|";
    std::FILE* file = av::platform::open_file(record, "ab");
    if (file == nullptr) return 3;
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
    if (!first) return 0;
    const auto restarted = av::platform::restart_program();
    if (!restarted) {
        std::fprintf(stderr, "%s\n", restarted.error().c_str());
        return 4;
    }
    return 0;
}
