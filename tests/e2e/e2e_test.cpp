// The whole launcher end to end: the real window shell and core under a
// private Xvfb server, the real local deployment, the demo game.
#include "testing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using av::testing::random_bytes;
using av::testing::Xvfb;

struct HostRun {
    int code;
    json report;
    std::string err;
};

TEST(EndToEnd, SignUpInstallLaunchResumeAndOffline) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    av::testing::TempDir home;
    // Packages are sent at 3 MiB/s, so that the install takes a few seconds
    // and its picture shows it under way.
    av::testing::Deployment deployment({.extra_args = {"--file-rate", "3072"}});

    // The demo game, packaged as the studio would.
    fs::path game = av::testing::binary_dir() / "deploy" / "ashen-vigil-demo-game";
    av::testing::TempDir staging;
    av::testing::make_zip(staging.path() / "game.zip", {{"bin/ashen-vigil.exe", av::testing::read_file(game)},
                                                        {"version.txt", "1.1.0\n"},
                                                        {"data/ash.bin", random_bytes(24 * 1024 * 1024, 1)}});
    fs::permissions(staging.path(), fs::perms::owner_all, fs::perm_options::add);
    auto published = deployment.admin(
        {"publish-game", "--version", "1.1.0", "--notes", "Première vigie.", (staging.path() / "game.zip").string()});
    ASSERT_EQ(published.exit_code, 0) << published.err;

    fs::path record = home.path() / "game-record.jsonl";
    fs::path shots = av::testing::binary_dir() / "e2e-screenshots";
    auto host = [&](const std::string& scenario) {
        fs::path report_file = home.path() / ("report-" + scenario + ".json");
        auto result =
            av::testing::run_process({(av::testing::binary_dir() / "tests" / "e2e" / "ashen-vigil-e2e-host").string(),
                                      "--api", deployment.api_url(), "--site", deployment.site_url(), "--scenario",
                                      scenario, "--report", report_file.string(), "--shots", shots.string()},
                                     {{"DISPLAY", xvfb.display()},
                                      {"APPDATA", std::nullopt},
                                      {"XDG_CONFIG_HOME", home.path().string()},
                                      {"HOME", home.path().string()},
                                      {"AV_DEMO_GAME_RECORD", record.string()}});
        // The report has its own file: the game the host starts shares its
        // output and may write into the middle of any line there.
        json report =
            json::parse(fs::exists(report_file) ? av::testing::read_file(report_file) : std::string(), nullptr, false);
        return HostRun{result.exit_code, std::move(report), result.out + result.err};
    };

    // First run: signed out, create an account, install, launch.
    auto first = host("first-run");
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_TRUE(first.report.is_object()) << first.err;
    EXPECT_EQ(first.report["dialog"]["open"], true);
    EXPECT_EQ(first.report["dialog"]["play"], "SE CONNECTER");
    // The page's own style attribute holds under its Content-Security-Policy
    // (WebKit gives the custom property's value with its characters escaped).
    std::string icon = first.report["dialog"]["icon"].get<std::string>();
    std::erase(icon, '\\');
    EXPECT_EQ(icon, "url(/src/ui/backpack.png)");
    EXPECT_EQ(first.report["signup"]["pseudo"], "survivant");
    EXPECT_EQ(first.report["signup"]["play"], "INSTALLER");
    EXPECT_EQ(first.report["install-start"]["shown"], true);
    EXPECT_EQ(first.report["install-start"]["disabled"], true);
    // Still under way once the picture of the install has been taken.
    EXPECT_EQ(first.report["installing"]["progress"], true);
    EXPECT_EQ(first.report["installing"]["disabled"], true);
    EXPECT_TRUE(first.report["installing"]["status"].get<std::string>().starts_with("Téléchargement… "))
        << first.report["installing"];
    const json& events = first.report["install-end"]["events"];
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0]["stage"], "download");
    EXPECT_EQ(events[events.size() - 3]["done"], events[events.size() - 3]["total"]);
    EXPECT_EQ(events[events.size() - 2], json::parse(R"({"stage":"extract","done":0,"total":0})"));
    EXPECT_EQ(events.back(), json::parse(R"({"stage":"done","done":1,"total":1})"));
    EXPECT_EQ(first.report["install-end"]["play"], "JOUER");

    // The demo game was started with the renderer and from its own folder.
    auto game_run = json::parse(av::testing::read_file(record), nullptr, false);
    ASSERT_FALSE(game_run.is_discarded()) << av::testing::read_file(record);
    EXPECT_EQ(game_run["args"], json::parse(R"(["--renderer=vulkan"])"));
    EXPECT_EQ(fs::path(game_run["cwd"].get<std::string>()), home.path() / "Ashen Vigil" / "game" / "bin");

    // The refresh tokens the player's sessions held, for the log's check.
    std::vector<std::string> refresh_tokens;
    const auto keep_refresh_token = [&] {
        std::istringstream session(av::testing::read_file(home.path() / "Ashen Vigil" / "session.ini"));
        for (std::string line; std::getline(session, line);) {
            if (line.starts_with("refresh=")) refresh_tokens.push_back(line.substr(8));
        }
    };
    keep_refresh_token();

    // A restart finds the player still signed in and the game ready; a file
    // of the game that went missing meanwhile is put back by VÉRIFIER.
    const fs::path version_file = home.path() / "Ashen Vigil" / "game" / "version.txt";
    ASSERT_TRUE(fs::remove(version_file));
    auto second = host("resume");
    keep_refresh_token();
    ASSERT_EQ(second.code, 0) << second.err;
    ASSERT_TRUE(second.report.is_object()) << second.err;
    EXPECT_EQ(second.report["resumed"]["dialog"], false);
    EXPECT_EQ(second.report["resumed"]["pseudo"], "survivant");
    EXPECT_EQ(second.report["resumed"]["play"], "JOUER");
    // Markup injected into the page runs no script in the real window.
    EXPECT_EQ(second.report["policy"]["pwned"], nullptr) << second.report["policy"];
    ASSERT_FALSE(second.report["policy"]["violated"].empty()) << second.report["policy"];
    for (const auto& directive : second.report["policy"]["violated"]) {
        EXPECT_TRUE(directive.get<std::string>().starts_with("script-src")) << directive;
    }

    EXPECT_EQ(second.report["repair"]["status"], "Réparation terminée : 1 fichier remis en place.")
        << second.report["repair"];
    EXPECT_EQ(second.report["repair"]["play"], "JOUER");
    EXPECT_EQ(second.report["repair"]["disabled"], false);
    EXPECT_EQ(av::testing::read_file(version_file), "1.1.0\n");

    // Without the deployment the launcher says so and still offers to play.
    deployment.stop();
    auto third = host("offline");
    ASSERT_EQ(third.code, 0) << third.err;
    ASSERT_TRUE(third.report.is_object()) << third.err;
    EXPECT_EQ(third.report["offline"]["link"], "HORS LIGNE // LOCAL");
    EXPECT_EQ(third.report["offline"]["dot"], "dot down");
    EXPECT_EQ(third.report["offline"]["status"], "Hors ligne : version installée.");
    EXPECT_EQ(third.report["offline"]["dialog"], false);
    EXPECT_EQ(third.report["offline"]["play"], "JOUER");
    EXPECT_EQ(third.report["offline"]["disabled"], false);

    // The log says what each run did, for support, and holds no secret: not
    // the password, not a refresh token, nothing shaped like a token.
    const std::string log = av::testing::read_file(home.path() / "Ashen Vigil" / "launcher.log");
    ASSERT_EQ(refresh_tokens.size(), 2u);
    for (const std::string& secret : {std::string("Cendres#2026"), refresh_tokens[0], refresh_tokens[1]}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    std::smatch token;
    EXPECT_FALSE(std::regex_search(log, token, std::regex("[A-Za-z0-9_-]{32,}"))) << token.str();
    const std::regex expected[] = {
        std::regex("ashen-vigil-e2e-host [^ ]+ started on Linux "),
        std::regex(R"(window: WebKitGTK \d+\.\d+\.\d+)"),
        std::regex(R"(command sign_in: ok in [0-9.]+ m?s)"),
        std::regex(R"(install 1\.1\.0: download in [0-9.]+ m?s, \d+ bytes \([0-9.]+ MiB/s\))"),
        std::regex(R"(install 1\.1\.0: done)"),
        std::regex(R"(command install: ok in )"),
        std::regex(R"(command launch: ok in )"),
        std::regex(R"(command latest: failed in [0-9.]+ m?s: )"),
        std::regex("ashen-vigil-e2e-host ended with status 0"),
    };
    for (const auto& line : expected) EXPECT_TRUE(std::regex_search(log, line)) << log;
}

}  // namespace
