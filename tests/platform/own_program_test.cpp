#include "platform/files.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Started with arguments that a command line must quote, the program comes
// back once, from the same folder, with the same arguments read the same way.
TEST(OwnProgram, RestartsWithItsOwnArgumentsInItsFolder) {
    av::testing::TempDir folder;
    const std::vector<std::string> arguments = {"--plain", "two words", "quote\"inside", "trailing\\", "données 中文"};
    std::vector<std::string> argv = {AV_OWN_PROGRAM_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto started = av::testing::run_process(argv, {}, folder.path());
    ASSERT_EQ(started.exit_code, 0) << started.err;

    std::string expected;
    for (const auto& argument : arguments) expected += argument + "|";
    expected += "\n";
    // Where the restart is a new process (Windows), the first run may end
    // before the second has written its line.
    const fs::path record = folder.path() / "runs.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string runs = av::testing::read_file(record);
    while (runs != expected + expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runs = av::testing::read_file(record);
    }
    EXPECT_EQ(runs, expected + expected);
}

}  // namespace
