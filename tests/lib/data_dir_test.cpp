#include "platform/data_dir.hpp"
#include "lib/paths.hpp"
#include "platform/os_error.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <optional>

namespace {

struct DataDirCase {
    const char* label;
    std::optional<std::string> appdata, xdg, home;
    std::string expected;
};

TEST(DataDir, FirstPresentVariableWins) {
#ifdef _WIN32
    // Windows keeps no empty variable: setting one to "" removes it.
    const DataDirCase cases[] = {
        {"appdata beats the others", "C:\\roaming", "C:\\xdg", "C:\\home", "C:\\roaming\\Ashen Vigil"},
        {"xdg without appdata", std::nullopt, "C:\\xdg", "C:\\home", "C:\\xdg\\Ashen Vigil"},
        {"home alone", std::nullopt, std::nullopt, "C:\\home", "C:\\home\\.config\\Ashen Vigil"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "Ashen Vigil"},
        {"empty appdata is no appdata", "", "C:\\xdg", "C:\\home", "C:\\xdg\\Ashen Vigil"},
        {"values are not normalised", "C:\\a\\\\b\\..\\c", std::nullopt, std::nullopt,
         "C:\\a\\\\b\\..\\c\\Ashen Vigil"},
    };
#else
    const DataDirCase cases[] = {
        {"appdata beats the others", "/roaming", "/xdg", "/home/p", "/roaming/Ashen Vigil"},
        {"xdg without appdata", std::nullopt, "/xdg", "/home/p", "/xdg/Ashen Vigil"},
        {"home alone", std::nullopt, std::nullopt, "/home/p", "/home/p/.config/Ashen Vigil"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "Ashen Vigil"},
        {"empty appdata is used as is", "", "/xdg", "/home/p", "Ashen Vigil"},
        {"empty xdg is used as is", std::nullopt, "", "/home/p", "Ashen Vigil"},
        {"values are not normalised", "/a//b/../c", std::nullopt, std::nullopt, "/a//b/../c/Ashen Vigil"},
    };
#endif
    for (const auto& c : cases) {
        av::testing::EnvGuard env;
        auto apply = [&env](const char* name, const std::optional<std::string>& value) {
            if (value) {
                env.set(name, *value);
            } else {
                env.unset(name);
            }
        };
        apply("APPDATA", c.appdata);
        apply("XDG_CONFIG_HOME", c.xdg);
        apply("HOME", c.home);
        EXPECT_EQ(av::platform::data_dir().string(), c.expected) << c.label;
    }
}

TEST(DataDir, ReadsTheEnvironmentOnEveryCallAndCreatesNothing) {
    av::testing::TempDir home;
    av::testing::EnvGuard env;
    av::testing::use_data_home(env, home.path());
    EXPECT_EQ(av::platform::data_dir(), home.path() / "Ashen Vigil");
    env.set("APPDATA", (home.path() / "other").string());
    EXPECT_EQ(av::platform::data_dir(), home.path() / "other" / "Ashen Vigil");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Ashen Vigil"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "other"));
}

// The files of the launcher are entries of the data directory it is handed,
// whatever the environment says.
TEST(DataDir, PathsAreEntriesOfTheGivenFolder) {
    namespace fs = std::filesystem;
    av::testing::TempDir home;
    av::testing::EnvGuard env;
    av::testing::use_data_home(env, home.path() / "elsewhere");
    const fs::path data = home.path() / "Zo\u00E9" / "data";
    const av::Paths paths = av::paths_in(data);
    const std::pair<const fs::path*, const char*> entries[] = {
        {&paths.session, "session.ini"},
        {&paths.installed, "installed.json"},
        {&paths.game, "game"},
        {&paths.game_new, "game.new"},
        {&paths.game_old, "game.old"},
        {&paths.package, "download.zip"},
        {&paths.window_data, "launcher"},
        {&paths.installing, "installing.json"},
        {&paths.package_record, "download.json"},
    };
    EXPECT_EQ(paths.data, data);
    for (const auto& [path, name] : entries) EXPECT_EQ(*path, data / name) << name;
    EXPECT_FALSE(fs::exists(data));  // naming them creates nothing
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
}

#ifndef _WIN32
// The data folder keeps other users out, whatever the process's mask or an
// older launcher left; the owner's own rights are left as they are.
TEST(DataDir, MadePrivateToThePlayer) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        std::optional<fs::perms> before;  // nothing: the folder does not exist yet
        fs::perms after;
    };
    const Case cases[] = {
        {"made anew", std::nullopt, fs::perms(0700)},
        {"left open to all", fs::perms(0777), fs::perms(0700)},
        {"readable by the group", fs::perms(0750), fs::perms(0700)},
        {"already private", fs::perms(0700), fs::perms(0700)},
        {"the owner's own choice", fs::perms(0500), fs::perms(0500)},
    };
    const mode_t mask = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        av::testing::TempDir home;
        const fs::path folder = home.path() / "parent" / "Ashen Vigil";
        if (c.before) {
            fs::create_directories(folder);
            fs::permissions(folder, *c.before);
        }
        EXPECT_FALSE(av::platform::make_data_dir(folder));
        EXPECT_EQ(fs::status(folder).permissions(), c.after);
        fs::permissions(folder, fs::perms::owner_all);
    }
    ::umask(mask);
}
#endif

#ifdef _WIN32
// A folder name outside every ANSI code page comes through whole.
TEST(DataDir, ReadsTheWideEnvironment) {
    av::testing::EnvGuard env;
    env.set("APPDATA", "C:\\Users\\Zo\u00EB \u4E2D\u6587 \U0001F525\\AppData\\Roaming");
    EXPECT_EQ(av::platform::data_dir().wstring(),
              L"C:\\Users\\Zo\u00EB \u4E2D\u6587 \U0001F525\\AppData\\Roaming\\Ashen Vigil");
}

// The system's own text for a Windows error code, then its number; a C
// runtime errno is told as the system error it stands for.
TEST(OsError, SystemMessageThenNumber) {
    for (int code : {2, 5, 32}) {
        const std::string text = av::os_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const std::string message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty()) << code;
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
    EXPECT_NE(av::os_error_text(2), av::os_error_text(5));
    EXPECT_TRUE(av::os_error_text(std::error_code(EACCES, std::generic_category())).ends_with(" (os error 5)"));
    EXPECT_TRUE(av::os_error_text(std::error_code(ENOENT, std::generic_category())).ends_with(" (os error 2)"));
}
#else
TEST(OsError, SystemMessageThenNumber) {
    EXPECT_EQ(av::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(av::os_error_text(std::error_code(EACCES, std::generic_category())), "Permission denied (os error 13)");
}
#endif

}  // namespace
