// What Windows does to the installed record and the game folder that Linux
// does not: files held open by other programs, names that differ only in case,
// a game folder held by the running game. Run under Wine.

#include "install/extract.hpp"
#include "install/find_exe.hpp"
#include "install/installed.hpp"
#include "install/launch.hpp"
#include "install/pipeline.hpp"
#include "install/swap.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"
#include "testing.hpp"
#include "zip_craft.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using av::testing::read_file;
using av::testing::TempDir;
using av::testing::write_file;

using av::platform::Handle;

// Opens a file or folder as a virus scanner or a running program does: read
// and write sharing, no delete sharing.
Handle hold(const fs::path& path) {
    return Handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

class WindowsData : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(data()); }
    fs::path data() const { return paths_.data; }

    TempDir home_;
    av::Paths paths_ = av::paths_in(home_.path() / "Ashen Vigil");
};

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
}

// The record names the executable with the system's separator, escaped.
TEST_F(WindowsData, RecordBytesAndTheFoundExecutable) {
    write_file(data() / "game" / "bin" / "ashen-vigil.exe", "MZ");
    const auto exe = av::install::find_game_exe(data() / "game", data() / "game");
    ASSERT_TRUE(exe);
    ASSERT_TRUE(av::install::save_installed(paths_, {"1.0.0", *exe}));
    const std::string bytes = read_file(data() / "installed.json");
    EXPECT_EQ(bytes, "{\n  \"version\": \"1.0.0\",\n  \"exe\": \"bin\\\\ashen-vigil.exe\"\n}");
    EXPECT_EQ(bytes.size(), 57u);
    EXPECT_EQ(av::install::load_installed(paths_)->exe, fs::path("bin") / "ashen-vigil.exe");
    EXPECT_EQ(av::install::installed_game(paths_)->version, "1.0.0");
}

TEST_F(WindowsData, ARecordHeldForAMomentIsReplacedOnceLetGo) {
    ASSERT_TRUE(av::install::save_installed(paths_, {"1.0.0", "bin/ashen-vigil.exe"}));
    auto held = hold(data() / "installed.json");
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    std::thread letting_go([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        held.reset();
    });
    auto saved = av::install::save_installed(paths_, {"2.0.0", "bin/ashen-vigil.exe"});
    letting_go.join();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(av::install::load_installed(paths_)->version, "2.0.0");
    EXPECT_TRUE(temporary_files(data()).empty());
}

TEST_F(WindowsData, ARecordHeldForGoodIsReportedAndKeptWhole) {
    ASSERT_TRUE(av::install::save_installed(paths_, {"1.0.0", "bin/ashen-vigil.exe"}));
    const std::string before = read_file(data() / "installed.json");
    auto held = hold(data() / "installed.json");
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    auto saved = av::install::save_installed(paths_, {"2.0.0", "bin/ashen-vigil.exe"});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().ends_with(" (os error 5)")) << saved.error();
    held.reset();
    EXPECT_EQ(read_file(data() / "installed.json"), before);
    EXPECT_TRUE(temporary_files(data()).empty());
}

// The launcher's own readers, reading again and again, never make a
// replacement fail: each holds the file only while it reads it.
TEST_F(WindowsData, ReadersAndReplacementsGoTogether) {
    ASSERT_TRUE(av::install::save_installed(paths_, {"0", "bin/ashen-vigil.exe"}));
    std::atomic<bool> done{false};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!done) {
            if (!av::install::load_installed(paths_)) ++unreadable;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int failures = 0;
    for (int i = 1; i <= 200; ++i) {
        if (!av::install::save_installed(paths_, {std::to_string(i), "bin/ashen-vigil.exe"})) ++failures;
    }
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unreadable.load(), 0);
    EXPECT_EQ(av::install::load_installed(paths_)->version, "200");
}

// "Data/level.bin" and "data/level.bin" are one file here: the later entry
// must replace the earlier one, as it does where names differ by case.
TEST(WindowsExtraction, NamesThatDifferOnlyInCaseAreOneFile) {
    TempDir dir;
    for (int round = 0; round < 5; ++round) {
        const std::string early = av::testing::random_bytes(3 * 1024 * 1024, static_cast<unsigned>(round));
        const std::string zip = av::testing::crafted_zip({{.name = "Data/level.bin", .data = early},
                                                          {.name = "other.bin", .data = std::string(10, 'o')},
                                                          {.name = "data/LEVEL.bin", .data = "later"}});
        write_file(dir.path() / "package.zip", zip);
        const fs::path target = dir.path() / ("out" + std::to_string(round));
        auto extracted = av::install::extract_package(dir.path() / "package.zip", target);
        ASSERT_TRUE(extracted) << extracted.error();
        EXPECT_EQ(read_file(target / "data" / "level.bin"), "later") << "round " << round;
    }
}

// The running game holds its folder: the update fails, names the cause and
// leaves the old build in place and launchable.
TEST_F(WindowsData, AGameFolderInUseIsNotReplaced) {
    const fs::path game = data() / "game";
    fs::create_directories(game / "bin");
    fs::copy_file(AV_DEMO_GAME_EXE, game / "bin" / "ashen-vigil.exe");
    write_file(game / "version.txt", "1.0.0\n");
    ASSERT_TRUE(av::install::save_installed(paths_, {"1.0.0", "bin/ashen-vigil.exe"}));
    write_file(data() / "game.new" / "bin" / "ashen-vigil.exe", "new build");

    {
        auto running = hold(game);
        ASSERT_NE(running.get(), INVALID_HANDLE_VALUE);
        auto swapped = av::install::swap_in(data() / "game.new", game, data() / "game.old");
        ASSERT_FALSE(swapped);
        EXPECT_TRUE(swapped.error().starts_with("L'ancienne version ne peut être retirée (le jeu tourne ?) : "))
            << swapped.error();
        EXPECT_EQ(read_file(game / "version.txt"), "1.0.0\n");
        EXPECT_TRUE(fs::exists(data() / "game.new" / "bin" / "ashen-vigil.exe"));
    }

    // The old build still starts, from its folder, with the renderer.
    ASSERT_TRUE(av::install::start_game(paths_, "dx12"));
    const fs::path record = game / "bin" / "launch-record.txt";
    for (int i = 0; i < 400 && !read_file(record).ends_with("\n"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(read_file(record).find("\"args\":[\"--renderer=dx12\"]"), std::string::npos) << read_file(record);
    EXPECT_NE(read_file(record).find("\"version\":\"1.0.0\""), std::string::npos) << read_file(record);
}

}  // namespace
