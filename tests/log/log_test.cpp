// The launcher's log: one stamped line per call, rotation at its limit, a
// write that fails quietly, and the commands' lines as the composed launcher
// writes them.

#include "app/app.hpp"
#include "lib/config.hpp"
#include "log/log.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    std::istringstream in(av::testing::read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text of a line, without its time and process.
std::string text_of(const std::string& line) {
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[\d+\] (.*)$)");
    std::smatch match;
    return std::regex_match(line, match, stamped) ? match[1].str() : "<unstamped> " + line;
}

TEST(Log, TimesAreUtcWithMilliseconds) {
    const struct {
        sys_time<milliseconds> when;
        const char* text;
    } cases[] = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2026y / December / 14} + 10h + 35min + 53s + 123ms, "2026-12-14T10:35:53.123Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 9ms, "2024-02-29T23:59:59.009Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(av::log::utc_timestamp(c.when), c.text);
    EXPECT_EQ(av::log::duration_text(850ms), "850 ms");
    EXPECT_EQ(av::log::duration_text(12345ms), "12.3 s");
}

TEST(Log, EachCallIsOneStampedLineInAFolderMadeOnFirstUse) {
    av::testing::TempDir home;
    av::log::LogFile log;
    log.folder = home.path() / "not yet" / "Ashen Vigil";
    av::log::write(log, "first");
    av::log::write(log, "a\nforged line\r\x1b[31m\tend");
    const auto lines = lines_of(log.folder / "launcher.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text_of(lines[0]), "first");
    EXPECT_EQ(text_of(lines[1]), "a forged line  [31m end");
}

TEST(Log, PastItsLimitTheFileBecomesThePreviousOne) {
    av::testing::TempDir home;
    av::log::LogFile log;
    log.folder = home.path();
    log.rotate_at = 400;
    for (int i = 0; i < 40; ++i) av::log::write(log, "line " + std::to_string(i));
    const auto current = lines_of(home.path() / "launcher.log");
    const auto previous = lines_of(home.path() / "launcher.1.log");
    EXPECT_LE(fs::file_size(home.path() / "launcher.log"), 400u);
    EXPECT_LE(fs::file_size(home.path() / "launcher.1.log"), 400u);
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(previous.empty());
    // The newest lines, in order and without a gap across the two files;
    // older ones are gone.
    std::vector<std::string> kept;
    for (const auto& line : previous) kept.push_back(text_of(line));
    for (const auto& line : current) kept.push_back(text_of(line));
    const int first = 40 - static_cast<int>(kept.size());
    EXPECT_GT(first, 0);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "line " + std::to_string(first + i));
}

TEST(Log, AFolderThatCannotHoldItLosesTheLineQuietly) {
    av::testing::TempDir home;
    av::testing::write_file(home.path() / "occupied", "a file where the folder should be");
    av::log::LogFile log;
    log.folder = home.path() / "occupied";
    av::log::write(log, "lost");
    EXPECT_EQ(av::testing::read_file(home.path() / "occupied"), "a file where the folder should be");
}

TEST(Log, ThreadsWriteWholeLines) {
    av::testing::TempDir home;
    av::log::LogFile log;
    log.folder = home.path();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 100; ++i)
                av::log::write(log, "writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    const auto lines = lines_of(home.path() / "launcher.log");
    ASSERT_EQ(lines.size(), 400u);
    static const std::regex whole(R"(writer [0-3] line \d{1,2})");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(text_of(line), whole)) << line;
}

TEST(Log, CommandsAreLoggedByNameWithTheirOutcomeNeverTheirArguments) {
    av::testing::TempDir home;
    auto app = av::app::make_app(av::compiled_config(), av::paths_in(home.path() / "Ashen Vigil"));
    av::app::log_start(*app, "log-test");
    const auto table = av::app::command_table(*app);
    const auto call = [&](const std::string& name, const std::string& args) {
        std::promise<av::CommandResult> reply;
        auto result = reply.get_future();
        av::dispatch(table, name, args, [&reply](av::CommandResult r) { reply.set_value(std::move(r)); });
        return result.get();
    };
    EXPECT_TRUE(call("app:version", "{}"));
    EXPECT_FALSE(call("launch", R"({"renderer":"glide-s3cr3t"})"));
    EXPECT_TRUE(call("installed", "{}"));
    av::app::log_end(*app, "log-test", 7);

    const auto file = home.path() / "Ashen Vigil" / "launcher.log";
    std::vector<std::string> texts;
    for (const auto& line : lines_of(file)) texts.push_back(text_of(line));
    ASSERT_EQ(texts.size(), 5u) << av::testing::read_file(file);
    EXPECT_TRUE(texts[0].starts_with("log-test " + av::build_version() + " started on ")) << texts[0];
    const std::regex outcomes[] = {
        std::regex(R"(command app:version: ok in [0-9.]+ m?s)"),
        std::regex(R"(command launch: failed in [0-9.]+ m?s: Backend inconnu : glide-s3cr3t)"),
        std::regex(R"(command installed: ok in [0-9.]+ m?s)"),
    };
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::regex_match(texts[i + 1], outcomes[i])) << texts[i + 1];
    EXPECT_EQ(texts[4], "log-test ended with status 7");
    // The arguments themselves never reach the log (only the failure's own text
    // quotes the renderer here).
    EXPECT_EQ(av::testing::read_file(file).find("renderer"), std::string::npos);
}

// A password sent as a number, a boolean sent as text or a release that is no
// record: the failure names the argument, the member and the JSON kinds, and
// neither the reply nor the log holds the value that was sent.
TEST(Log, ArgumentsOfTheWrongTypeAreToldByTheirKindNeverTheirValue) {
    av::testing::TempDir home;
    auto app = av::app::make_app(av::compiled_config(), av::paths_in(home.path() / "Ashen Vigil"));
    const auto table = av::app::command_table(*app);
    const auto call = [&](const std::string& name, const std::string& args) {
        std::promise<av::CommandResult> reply;
        auto result = reply.get_future();
        av::dispatch(table, name, args, [&reply](av::CommandResult r) { reply.set_value(std::move(r)); });
        return result.get();
    };
    // A release whose members are all right but the one a case replaces.
    const auto release = [](const std::string& member, const std::string& value) {
        av::Json record = {{"version", "1.0.0"}, {"url", "https://example.com/g.zip"},
                           {"sha256", "00"},     {"size", 1},
                           {"notes", ""},        {"publishedAt", 1}};
        record[member] = av::Json::parse(value);
        return av::to_json_text(av::Json{{"release", record}});
    };
    const struct {
        std::string name;
        std::string args;
        std::string secret;
        std::string error;
    } cases[] = {
        {"sign_in", R"({"pseudo":"ash","password":271828182,"signUp":false})", "271828182",
         "invalid args `password` for command `sign_in`: invalid type: integer, expected a string"},
        {"sign_in", R"({"pseudo":"ash","password":["hunter2-in-a-list"],"signUp":false})", "hunter2-in-a-list",
         "invalid args `password` for command `sign_in`: invalid type: sequence, expected a string"},
        {"sign_in", R"({"pseudo":"ash","password":"x","signUp":"hunter2-as-sign-up"})", "hunter2-as-sign-up",
         "invalid args `signUp` for command `sign_in`: invalid type: string, expected a boolean"},
        {"sign_in", R"({"pseudo":31415.9265,"password":"x","signUp":true})", "31415.9265",
         "invalid args `pseudo` for command `sign_in`: invalid type: floating point, expected a string"},
        {"install", R"({"release":"s3cr3t-release"})", "s3cr3t-release",
         "invalid args `release` for command `install`: invalid type: string, expected struct Release"},
        {"install", release("url", R"({"token":"s3cr3t-url"})"), "s3cr3t-url",
         "invalid args `release` for command `install`: invalid type for member `url`: map, expected a string"},
        {"install", release("size", R"("s3cr3t-size")"), "s3cr3t-size",
         "invalid args `release` for command `install`: invalid type for member `size`: string, expected f64"},
        {"launch", R"({"renderer":602214076})", "602214076",
         "invalid args `renderer` for command `launch`: invalid type: integer, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto result = call(c.name, c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    const std::string log = av::testing::read_file(home.path() / "Ashen Vigil" / "launcher.log");
    ASSERT_EQ(lines_of(home.path() / "Ashen Vigil" / "launcher.log").size(), std::size(cases)) << log;
    for (const auto& c : cases) EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret << " in\n" << log;
}

}  // namespace
