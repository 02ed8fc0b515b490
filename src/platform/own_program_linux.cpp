/*
 * Reads the process's command line from /proc and splits it into words, which are either returned
 * without the program name or handed whole to execv to replace the running process.
 */
#include "platform/own_program.hpp"

#include "platform/os_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace av::platform {
namespace {

// Every word of the command line, the program name first.
std::vector<std::string> command_line_words() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    // Each word ends with a zero byte, so "a\0\0b\0" gives "a", "" and "b": an empty argument is
    // kept, and the last zero adds no extra word.
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

}  // namespace

std::vector<std::string> own_arguments() {
    auto words = command_line_words();
    if (!words.empty()) words.erase(words.begin());  // the program name
    return words;
}

std::expected<void, std::string> restart_program() {
    auto words = command_line_words();
    if (words.empty()) return std::unexpected(std::string("the program's command line cannot be read"));
    std::vector<char*> argv;
    // These pointers lead into `words`, which must stay unchanged until execv.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv failed, as success never returns.
    return std::unexpected(os_error_text(errno));
}

}  // namespace av::platform
