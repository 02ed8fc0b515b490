#include "platform/process.hpp"

#include "platform/os_error.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <thread>

extern char** environ;

namespace av::platform {
namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// The started program is not waited for, but the launcher may run on after
// starting it (a failed exit request, tests): a small thread collects its exit
// status so that it never lingers as a zombie.
void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_folder) {
    // The child changes folder before it loads the program, so a relative
    // program path would be looked up from the wrong place.
    std::error_code error;
    std::filesystem::path absolute_program = std::filesystem::absolute(program, error);
    if (error) return std::unexpected(os_error_text(error));

    FileActions actions;
    if (int code = posix_spawn_file_actions_addchdir_np(&actions.actions, working_folder.c_str()); code != 0) {
        return std::unexpected(os_error_text(code));
    }

    std::string program_text = absolute_program.string();
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program_text);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // glibc reports a failed chdir or exec of the child as the return value.
    pid_t pid = 0;
    if (int code = ::posix_spawn(&pid, program_text.c_str(), &actions.actions, nullptr, argv.data(), environ);
        code != 0) {
        return std::unexpected(os_error_text(code));
    }
    reap_later(pid);
    return {};
}

}  // namespace av::platform
