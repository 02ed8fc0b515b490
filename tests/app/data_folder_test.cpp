// The composed launcher in a data folder that is not the player's: every
// command that would write there fails with the folder's refusal, and nothing
// at all is written, the log included.

#include "account/session.hpp"
#include "app/app.hpp"
#include "lib/config.hpp"
#include "run_command.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// "nobody", to own what the test plants, when the test runs as root.
std::optional<uid_t> second_user() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == ::geteuid()) return std::nullopt;
    return entry->pw_uid;
}

// Every entry below `folder`, links not followed.
std::set<std::string> contents(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        names.insert(it->path().lexically_relative(folder).string());
    }
    return names;
}

struct Planting {
    const char* label;
    bool needs_second_user;
    // Makes what stands at the data folder's name; gives the folder whose
    // content the test watches (the data folder, or what a link leads to).
    std::function<fs::path(const fs::path& folder, const fs::path& home, uid_t other)> plant;
    std::string why;
};

TEST(ForeignDataFolder, NothingIsWrittenAndEachWriteSaysWhy) {
    const Planting plantings[] = {
        {"another user's folder open to all", true,
         [](const fs::path& folder, const fs::path&, uid_t other) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::all);
             EXPECT_EQ(::chown(folder.c_str(), other, static_cast<gid_t>(-1)), 0);
             // Her own files, which the launcher must neither replace nor remove.
             av::testing::write_file(folder / "session.ini", "pseudo=hers\nrefresh=hers\n");
             return folder;
         },
         " appartient à un autre utilisateur : le launcher n'y écrit rien"},
        {"a link to a folder elsewhere", false,
         [](const fs::path& folder, const fs::path& home, uid_t) {
             const fs::path elsewhere = home / "elsewhere";
             fs::create_directory(elsewhere);
             av::testing::write_file(elsewhere / "session.ini", "pseudo=hers\nrefresh=hers\n");
             fs::create_directory_symlink(elsewhere, folder);
             return elsewhere;
         },
         " est un lien : le launcher n'y écrit rien"},
    };
    const auto other = second_user();
    for (const auto& p : plantings) {
        SCOPED_TRACE(p.label);
        if (p.needs_second_user && !other) continue;
        av::testing::TempDir home;
        const fs::path folder = home.path() / "Ashen Vigil";
        const fs::path watched = p.plant(folder, home.path(), other.value_or(0));
        const auto before = contents(watched);
        const std::string refusal = "Le dossier de données « " + folder.string() + " »" + p.why;
        {
            auto app = av::app::make_app(av::compiled_config(), av::paths_in(folder));
            av::app::log_start(*app, "data-folder-test");
            const auto table = av::app::command_table(*app);
            const av::Json release = {{"version", "1.0.0"},
                                      {"url", "http://127.0.0.1:9/game.zip"},
                                      {"sha256", std::string(64, '0')},
                                      {"size", 1},
                                      {"notes", ""},
                                      {"publishedAt", 0}};
            EXPECT_EQ(av::testing::run_command(table, "install", av::Json{{"release", release}}.dump()),
                      av::CommandResult(std::unexpected(refusal)));
            EXPECT_EQ(av::testing::run_command(table, "sign_out"),
                      av::CommandResult(std::unexpected("La session ne peut être supprimée : " + refusal)));
            const auto saved = av::account::save_session(app->state->host.paths, "mine", "secret");
            EXPECT_EQ(saved ? std::string() : saved.error(), refusal);
            av::app::log_end(*app, "data-folder-test", 0);
        }
        EXPECT_EQ(contents(watched), before);
        EXPECT_EQ(av::testing::read_file(watched / "session.ini"), "pseudo=hers\nrefresh=hers\n");
    }
    if (!other) GTEST_SKIP() << "another user's folder needs root, to give a folder to \"nobody\"";
}

}  // namespace
