#include "platform/data_dir.hpp"
#include "lib/paths.hpp"
#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#ifdef _WIN32
#include "platform/windows.hpp"

#include <aclapi.h>
#endif

namespace {

struct DataDirCase {
    const char* label;
    std::optional<std::string> appdata, xdg, home;
    std::optional<std::string> expected;  // nothing: the folder the system records for the user
};

// The folder the system records for the user, followed by the launcher's name.
std::filesystem::path account_data_dir() {
#ifdef _WIN32
    const auto folder = av::platform::account_config_folder();
    return folder ? *folder / "Ashen Vigil" : std::filesystem::path();
#else
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? std::filesystem::path(entry->pw_dir) / ".config" / "Ashen Vigil" : std::filesystem::path();
#endif
}

// The first variable that names an absolute folder wins; an empty or relative
// one counts as unset, so that the data folder is never one found from the
// working directory.
TEST(DataDir, FirstVariableNamingAnAbsoluteFolderWins) {
#ifdef _WIN32
    // Windows keeps no empty variable: setting one to "" removes it.
    const DataDirCase cases[] = {
        {"appdata beats the others", "C:\\roaming", "C:\\xdg", "C:\\home", "C:\\roaming\\Ashen Vigil"},
        {"xdg without appdata", std::nullopt, "C:\\xdg", "C:\\home", "C:\\xdg\\Ashen Vigil"},
        {"home alone", std::nullopt, std::nullopt, "C:\\home", "C:\\home\\.config\\Ashen Vigil"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty appdata is no appdata", "", "C:\\xdg", "C:\\home", "C:\\xdg\\Ashen Vigil"},
        {"relative appdata is no appdata", "roaming", "C:\\xdg", "C:\\home", "C:\\xdg\\Ashen Vigil"},
        {"appdata from the drive's root only", "\\roaming", "C:\\xdg", std::nullopt, "C:\\xdg\\Ashen Vigil"},
        {"appdata relative to a drive", "C:roaming", std::nullopt, "C:\\home", "C:\\home\\.config\\Ashen Vigil"},
        {"relative xdg is no xdg", std::nullopt, "..\\xdg", "C:\\home", "C:\\home\\.config\\Ashen Vigil"},
        {"relative home is no home", std::nullopt, std::nullopt, "home", std::nullopt},
        {"values are not normalised", "C:\\a\\\\b\\..\\c", std::nullopt, std::nullopt,
         "C:\\a\\\\b\\..\\c\\Ashen Vigil"},
    };
#else
    const DataDirCase cases[] = {
        {"appdata beats the others", "/roaming", "/xdg", "/home/p", "/roaming/Ashen Vigil"},
        {"xdg without appdata", std::nullopt, "/xdg", "/home/p", "/xdg/Ashen Vigil"},
        {"home alone", std::nullopt, std::nullopt, "/home/p", "/home/p/.config/Ashen Vigil"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty appdata is no appdata", "", "/xdg", "/home/p", "/xdg/Ashen Vigil"},
        {"empty xdg is no xdg", std::nullopt, "", "/home/p", "/home/p/.config/Ashen Vigil"},
        {"empty everywhere", "", "", "", std::nullopt},
        {"relative appdata is no appdata", "roaming", std::nullopt, "/home/p", "/home/p/.config/Ashen Vigil"},
        {"relative xdg is no xdg", std::nullopt, "./config", "/home/p", "/home/p/.config/Ashen Vigil"},
        {"relative home is no home", std::nullopt, std::nullopt, "home/p", std::nullopt},
        {"a home of dots is no home", "..", "..", "..", std::nullopt},
        {"values are not normalised", "/a//b/../c", std::nullopt, std::nullopt, "/a//b/../c/Ashen Vigil"},
    };
#endif
    const std::filesystem::path account = account_data_dir();
    ASSERT_TRUE(account.is_absolute()) << account;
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
        EXPECT_EQ(av::platform::data_dir().string(), c.expected ? *c.expected : account.string()) << c.label;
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
        const auto made = av::platform::make_data_dir(folder);
        EXPECT_TRUE(made) << made.error();
        EXPECT_EQ(fs::status(folder).permissions(), c.after);
        fs::permissions(folder, fs::perms::owner_all);
    }
    ::umask(mask);
}
#endif

#ifndef _WIN32
// A second user that owns what the test plants: "nobody", given it by the test
// when it runs as root; nothing otherwise (the case is then skipped).
std::optional<uid_t> second_user() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == ::geteuid()) return std::nullopt;
    return entry->pw_uid;
}

void give(const std::filesystem::path& path, uid_t user) {
    ASSERT_EQ(::lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0) << path;
}

// What stands at the data folder's name, how it is left after the launcher
// looked, and what is in what a link leads to.
struct Standing {
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const Standing&) const = default;
};
Standing standing_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_mode, st.st_uid};
}

// Only a real folder of the player's is the data folder: a link (whoever made
// it, wherever it leads), another kind of file, another user's folder (open to
// all or not) is refused with a text naming the folder and why, before
// anything is written, and left exactly as it was, as is what a link leads to.
TEST(DataDir, OnlyThePlayersOwnFolderIsUsed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        bool needs_second_user;
        std::function<void(const fs::path& folder, const fs::path& elsewhere, uid_t other)> plant;
        std::string why;
    };
    const std::string link = " est un lien : le launcher n'y écrit rien";
    const std::string not_folder = " n'est pas un dossier : le launcher n'y écrit rien";
    const std::string foreign = " appartient à un autre utilisateur : le launcher n'y écrit rien";
    const Case cases[] = {
        {"a link to a folder of the player's", false,
         [](const fs::path& folder, const fs::path& elsewhere, uid_t) {
             fs::create_directory_symlink(elsewhere, folder);
         },
         link},
        {"a link that leads nowhere", false,
         [](const fs::path& folder, const fs::path& elsewhere, uid_t) {
             fs::create_directory_symlink(elsewhere / "nowhere", folder);
         },
         link},
        {"a file", false, [](const fs::path& folder, const fs::path&, uid_t) { av::testing::write_file(folder, ""); },
         not_folder},
        {"a named pipe", false,
         [](const fs::path& folder, const fs::path&, uid_t) { ASSERT_EQ(::mkfifo(folder.c_str(), 0666), 0); },
         not_folder},
        {"another user's link to her folder", true,
         [](const fs::path& folder, const fs::path& elsewhere, uid_t other) {
             give(elsewhere, other);
             fs::create_directory_symlink(elsewhere, folder);
             give(folder, other);
         },
         link},
        {"another user's folder open to all", true,
         [](const fs::path& folder, const fs::path&, uid_t other) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::all);
             give(folder, other);
         },
         foreign},
        {"another user's folder closed to others", true,
         [](const fs::path& folder, const fs::path&, uid_t other) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             give(folder, other);
         },
         foreign},
    };
    const auto other = second_user();
    const mode_t mask = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_second_user && !other) {
            std::printf("[  SKIPPED ] %s: a second user is needed, which only root can give a folder to\n", c.label);
            continue;
        }
        av::testing::TempDir home;
        const fs::path folder = home.path() / "Ashen Vigil";
        const fs::path elsewhere = home.path() / "elsewhere";
        fs::create_directory(elsewhere);
        fs::permissions(elsewhere, fs::perms(0755));
        c.plant(folder, elsewhere, other.value_or(0));
        const Standing before = standing_of(folder);
        const Standing target_before = standing_of(elsewhere);

        const auto made = av::platform::make_data_dir(folder);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "Le dossier de données « " + folder.string() + " »" + c.why);
        EXPECT_EQ(standing_of(folder), before);
        EXPECT_EQ(standing_of(elsewhere), target_before);
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    ::umask(mask);
    if (!other) GTEST_SKIP() << "the cases of another user's folder need root, to give a folder to \"nobody\"";
}

#endif

// A relative data folder would be one found from wherever the launcher was
// started: it is refused, and nothing is made there.
TEST(DataDir, ARelativeFolderIsRefused) {
    namespace fs = std::filesystem;
    av::testing::TempDir work;
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    const auto made = av::platform::make_data_dir("Ashen Vigil");
    fs::current_path(before);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              "Le dossier de données « Ashen Vigil » n'est pas un chemin absolu : le launcher n'y écrit rien");
    EXPECT_TRUE(fs::is_empty(work.path()));
}

#ifdef _WIN32
// Gives `path` to another account (Local Service); false when this account
// may not, or the file system keeps no owner of its own.
bool give_to_another_account(const std::filesystem::path& path) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!::CreateWellKnownSid(WinLocalServiceSid, nullptr, sid, &size)) return false;
    std::wstring name = path.native();
    if (::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool given = owner != nullptr && ::EqualSid(owner, sid);
    ::LocalFree(descriptor);
    return given;
}

// Under Wine, which keeps no owner given through Windows' calls, a Linux
// program gives the folder to another user (Wine reports the Linux owner):
// false when there is none to run (real Windows) or it fails.
bool made_by_the_host(const std::vector<std::string>& argv) {
    try {
        return av::testing::run_host_process(argv).exit_code == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Only a real folder of the player's is the data folder: a link or junction
// (any reparse point), a file, another account's folder is refused with a
// text naming the folder and why, and nothing is written in it.
TEST(DataDir, OnlyThePlayersOwnFolderIsUsed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        // Plants what stands at the folder's name; false when this system
        // cannot make it here.
        std::function<bool(const fs::path& folder, const fs::path& elsewhere)> plant;
        std::string why;
    };
    const Case cases[] = {
        {"a link to a folder of the player's",
         [](const fs::path& folder, const fs::path& elsewhere) {
             std::error_code error;
             fs::create_directory_symlink(elsewhere, folder, error);
             // Wine 8 makes no link through Windows' calls, and shows a Linux
             // link as the folder it leads to: the case is real Windows' only.
             return !error;
         },
         " est un lien : le launcher n'y écrit rien"},
        {"a file",
         [](const fs::path& folder, const fs::path&) {
             av::testing::write_file(folder, "");
             return true;
         },
         " n'est pas un dossier : le launcher n'y écrit rien"},
        {"another account's folder",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             return give_to_another_account(folder) ||
                    made_by_the_host({"chown", "nobody", av::testing::host_path(folder)});
         },
         " appartient à un autre utilisateur : le launcher n'y écrit rien"},
    };
    std::vector<std::string> not_made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        av::testing::TempDir home;
        const fs::path folder = home.path() / "Ashen Vigil";
        const fs::path elsewhere = home.path() / "elsewhere";
        fs::create_directory(elsewhere);
        if (!c.plant(folder, elsewhere)) {
            not_made.push_back(c.label);
            continue;
        }
        const auto made = av::platform::make_data_dir(folder);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "Le dossier de données « " + folder.string() + " »" + c.why);
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    if (!not_made.empty()) {
        std::string labels;
        for (const auto& label : not_made) labels += (labels.empty() ? "" : ", ") + label;
        GTEST_SKIP() << "this system could not make: " << labels;
    }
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
