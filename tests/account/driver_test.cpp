// The account commands are in the launcher's table: a fresh driver process
// runs them by name (only the calls that need no backend: the driver talks to
// the compiled-in deployment).

#include "testing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> reply_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST(AccountDriver, FreshProcessRunsTheAccountCommandsByName) {
    av::testing::TempDir home;
#ifdef _WIN32
    std::map<std::string, std::optional<std::string>> env = {{"APPDATA", home.path().string()}};
    auto driver = (av::testing::binary_dir() / "src" / "app" / "ashen-vigil-invoke.exe").string();
#else
    std::map<std::string, std::optional<std::string>> env = {{"APPDATA", std::nullopt},
                                                             {"XDG_CONFIG_HOME", home.path().string()}};
    auto driver = (av::testing::binary_dir() / "src" / "app" / "ashen-vigil-invoke").string();
#endif
    auto session = home.path() / "Ashen Vigil" / "session.ini";
    fs::create_directories(session.parent_path());
    av::testing::write_file(session, "pseudo=Alice\nrefresh=R\n");

    // A new process has no access token even with a saved session.
    auto result = av::testing::run_process(
        {driver, "edition", "sign_out", "resume", "sign_in", R"({"pseudo":"Alice","password":"secret1"})"}, env);
    auto lines = reply_lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out << result.err;
    EXPECT_EQ(lines[0], json({{"err", "Non connecté"}}));
    EXPECT_EQ(lines[1], json({{"ok", nullptr}}));
    EXPECT_EQ(lines[2], json({{"ok", nullptr}}));  // signed out: nothing to resume, no request
    ASSERT_TRUE(lines[3].contains("err"));
    EXPECT_NE(lines[3]["err"].get<std::string>().find("signUp"), std::string::npos);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(fs::exists(session));
}

}  // namespace
