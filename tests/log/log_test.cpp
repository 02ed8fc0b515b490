// The launcher's log: one stamped line per call whatever its text holds,
// rotation at its limit without losing history to another writer, a write
// that fails quietly and never waits, only into a regular file of the user's,
// and the commands' lines as the composed launcher writes them.

#include "app/app.hpp"
#include "lib/config.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <future>
#include <iostream>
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

// What a reader splits into lines, or reads in another order, or takes for
// another text, never comes through: each call stays one line that shows
// what it held.
TEST(Log, EachCallStaysOneLineThatShowsWhatItHolds) {
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"a\nforged line\r\x1b[31m\tend\x7f", "a forged line  [31m end "},
        {std::string("nul\0byte", 8), "nul byte"},
        // C1 controls: NEL is a line break to some readers, CSI starts an escape.
        {"next\xC2\x85"
         "2026-01-01T00:00:00.000Z [1] command sign_in: ok",
         "next 2026-01-01T00:00:00.000Z [1] command sign_in: ok"},
        {"\xC2\x80\xC2\x9B"
         "31m\xC2\x9F",
         "  31m "},
        // The line and paragraph separators.
        {"x\u2028command sign_in: ok\u2029y", "x command sign_in: ok y"},
        // Bidirectional controls: "exe.txt" that reads as "txt.exe", and the others.
        {"file\u202Etxt.exe", "file" + bad + "txt.exe"},
        {"\u202A\u202B\u202C\u202D", bad + bad + bad + bad},
        {"\u2066a\u2067b\u2068c\u2069", bad + "a" + bad + "b" + bad + "c" + bad},
        {"\u200E\u200F\u061C", bad + bad + bad},
        // Bytes that are not UTF-8: one replacement each.
        {"\xFF\xFEok", bad + bad + "ok"},
        {"cut \xC3", "cut " + bad},
        {"\xC0\xAF overlong", bad + bad + " overlong"},
        {"\xED\xA0\x80 surrogate", bad + bad + bad + " surrogate"},
        {"\xF4\x90\x80\x80 past U+10FFFF", bad + bad + bad + bad + " past U+10FFFF"},
        // Everything else is kept as it is.
        {"Zo\u00E9 \U0001F525 \u00A0\u200D \u0645\u0631\u062D\u0628\u0627 \u2027\u202F\u2070 \uFFFD",
         "Zo\u00E9 \U0001F525 \u00A0\u200D \u0645\u0631\u062D\u0628\u0627 \u2027\u202F\u2070 \uFFFD"},
    };
    av::testing::TempDir home;
    av::log::LogFile log;
    log.folder = home.path();
    for (const auto& c : cases) av::log::write(log, c.text);
    const auto lines = lines_of(home.path() / "launcher.log");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(text_of(lines[i]), cases[i].line) << cases[i].text;
}

// A 15 MiB backend failure is not a 15 MiB line: the text is cut at a
// character's end and the line says how much was left out.
TEST(Log, LongTextsAreCutSayingHowMuch) {
    const std::string e_acute = "\u00E9";
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += e_acute;
    std::string kept_accents;
    for (int i = 0; i < 2047; ++i) kept_accents += e_acute;
    const struct {
        std::string text;
        std::string kept;
        std::size_t cut;
    } cases[] = {
        {std::string(av::log::kLineLimit, 'x'), std::string(av::log::kLineLimit, 'x'), 0},
        {std::string(av::log::kLineLimit + 1, 'x'), std::string(av::log::kLineLimit, 'x'), 1},
        {std::string(15 << 20, 'e'), std::string(av::log::kLineLimit, 'e'), (15u << 20) - av::log::kLineLimit},
        // 'a' and 2047 two-byte characters fill 4095 bytes: the next one does not fit.
        {"a" + accents, "a" + kept_accents, 1 + 6000 - 4095},
        // A replaced byte takes three: 1365 of them fill 4095 bytes.
        {std::string(5000, '\xFF'),
         [] {
             std::string replaced;
             for (int i = 0; i < 1365; ++i) replaced += "\xEF\xBF\xBD";
             return replaced;
         }(),
         5000 - 1365},
    };
    av::testing::TempDir home;
    av::log::LogFile log;
    log.folder = home.path();
    for (const auto& c : cases) av::log::write(log, c.text);
    const auto lines = lines_of(home.path() / "launcher.log");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string expected =
            cases[i].cut == 0 ? cases[i].kept : cases[i].kept + " [" + std::to_string(cases[i].cut) + " bytes cut]";
        EXPECT_EQ(text_of(lines[i]), expected);
        EXPECT_LT(lines[i].size(), av::log::kLineLimit + 100);
    }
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

// Two writers rotate at once, as the launcher and the driver may: the first
// has found the file past its limit and is about to rename it when the second
// writes. The history the first moves aside must survive: the second's line
// goes to the new file, never replacing "launcher.1.log" with it.
TEST(Log, TwoWritersRotatingAtOnceKeepTheHistory) {
    av::testing::TempDir home;
    std::string history;
    for (int i = 0; i < 20; ++i) history += "history line " + std::to_string(i) + "\n";
    av::testing::write_file(home.path() / "launcher.log", history);
    av::testing::write_file(home.path() / "launcher.1.log", "older history\n");

    // Two log objects for one folder: each has its own lock within the
    // process, as two processes do.
    av::log::LogFile first;
    av::log::LogFile second;
    first.folder = second.folder = home.path();
    first.rotate_at = second.rotate_at = history.size();
    std::thread other;
    std::future<void> other_done;
    first.before_rotation = [&] {
        if (other.joinable()) return;
        std::packaged_task<void()> write([&second] { av::log::write(second, "second writer"); });
        other_done = write.get_future();
        other = std::thread(std::move(write));
        // The second writer runs to its end here unless something makes it wait.
        other_done.wait_for(500ms);
    };
    av::log::write(first, "first writer");
    ASSERT_TRUE(other.joinable()) << "the first writer did not rotate";
    other.join();

    EXPECT_EQ(av::testing::read_file(home.path() / "launcher.1.log"), history);
    std::vector<std::string> texts;
    for (const auto& line : lines_of(home.path() / "launcher.log")) texts.push_back(text_of(line));
    EXPECT_EQ(texts, (std::vector<std::string>{"first writer", "second writer"}));
}

// The same with the second writer a process of its own, as the launcher and
// the driver are: it starts writing while the first is about to rename.
TEST(Log, TwoProcessesRotatingAtOnceKeepTheHistory) {
    av::testing::TempDir root;
    const fs::path folder = root.path() / "Ashen Vigil";
    fs::create_directories(folder);
    std::string history;
    for (int i = 0; i < 20; ++i) history += "history line " + std::to_string(i) + "\n";
    av::testing::write_file(folder / "launcher.log", history);

    av::log::LogFile first;
    first.folder = folder;
    first.rotate_at = history.size();
    std::future<av::testing::ProcessResult> other;
    const auto wait_for = [&](const char* name, auto patience) {
        const auto deadline = steady_clock::now() + patience;
        while (!fs::exists(root.path() / name) && steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    };
    first.before_rotation = [&] {
        if (other.valid()) return;
        other = std::async(std::launch::async, [&] {
            return av::testing::run_process({AV_LOG_WRITER, av::platform::path_utf8_lossy(folder),
                                             std::to_string(history.size()), "second process"});
        });
        // The second process runs to its end here unless something makes it wait.
        wait_for("started", 60s);
        wait_for("written", 500ms);
    };
    av::log::write(first, "first process");
    ASSERT_TRUE(other.valid()) << "the first process did not rotate";
    const auto result = other.get();
    EXPECT_EQ(result.exit_code, 0) << result.err;

    EXPECT_EQ(av::testing::read_file(folder / "launcher.1.log"), history);
    std::vector<std::string> texts;
    for (const auto& line : lines_of(folder / "launcher.log")) texts.push_back(text_of(line));
    EXPECT_EQ(texts, (std::vector<std::string>{"first process", "second process"}));
}

// Whatever stands at the log's name that is not a regular file of the user's
// is left as it is, what it leads to is not written, and nothing waits.
TEST(Log, OnlyARegularFileOfTheUsersIsWritten) {
    av::testing::TempDir home;
    const fs::path log_file = home.path() / "launcher.log";
    const fs::path secret = home.path() / "private.txt";
    struct Case {
        const char* label;
        std::function<bool()> plant;  // false: the system cannot make it here
    };
    const Case cases[] = {
        {"a link to a private file",
         [&] {
             std::error_code error;
             fs::create_symlink(secret, log_file, error);
             return !error;
         }},
        {"a link to nothing",
         [&] {
             std::error_code error;
             fs::create_symlink(home.path() / "nowhere.txt", log_file, error);
             return !error;
         }},
        {"a second name of a private file",
         [&] {
             std::error_code error;
             fs::create_hard_link(secret, log_file, error);
             return !error;
         }},
        {"a folder", [&] { return fs::create_directory(log_file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(log_file);
        fs::remove(home.path() / "nowhere.txt");
        av::testing::write_file(secret, "keep\n");
        if (!c.plant()) {
            std::cout << "[ SKIPPED  ] " << c.label << ": this system cannot make one\n";
            continue;
        }
        const auto planted = fs::symlink_status(log_file).type();
        av::log::LogFile log;
        log.folder = home.path();
        av::log::write(log, "not here");
        EXPECT_EQ(av::testing::read_file(secret), "keep\n");
        EXPECT_FALSE(fs::exists(home.path() / "nowhere.txt"));
        EXPECT_EQ(fs::symlink_status(log_file).type(), planted);
    }
}

#ifndef _WIN32
// A FIFO at the log's name, with nobody reading it (an open for writing would
// wait for a reader) or with a reader (who would receive the lines). The
// write is bounded in time: the test fails instead of hanging.
TEST(Log, AFifoAtItsNameIsNeitherWaitedForNorWritten) {
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "with a reader" : "without a reader");
        av::testing::TempDir home;
        const fs::path fifo = home.path() / "launcher.log";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reading = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        av::log::LogFile log;
        log.folder = home.path();
        std::packaged_task<void()> write([&log] { av::log::write(log, "into the pipe"); });
        auto done = write.get_future();
        std::thread writer(std::move(write));
        const bool ended = done.wait_for(5s) == std::future_status::ready;
        // A writer still waiting is let go by a reader, so that the test ends.
        const int rescue = ended ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        EXPECT_TRUE(ended) << "the write waited for a reader of the FIFO";
        char buffer[256];
        for (const int fd : {reading, rescue}) {
            if (fd < 0) continue;
            EXPECT_LE(::read(fd, buffer, sizeof buffer), 0) << "the line went into the FIFO";
            ::close(fd);
        }
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

// The log is the user's alone: made 0600, and an older file that others could
// read keeps its lines and loses their rights. A file of another user is not
// written (this part needs root, to give the file away).
TEST(Log, TheFileIsTheUsersAlone) {
    av::testing::TempDir home;
    av::log::LogFile log;
    log.folder = home.path();
    const fs::path file = home.path() / "launcher.log";
    const auto mode = [](const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const mode_t mask = ::umask(0);
    av::log::write(log, "new");
    EXPECT_EQ(mode(file), 0600u);
    fs::remove(file);
    av::testing::write_file(file, "older line\n");
    fs::permissions(file, static_cast<fs::perms>(0644));
    av::log::write(log, "appended");
    ::umask(mask);
    EXPECT_EQ(mode(file), 0600u);
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "older line");
    EXPECT_EQ(text_of(lines[1]), "appended");

    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    av::testing::write_file(file, "another user's\n");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    av::log::write(log, "not into theirs");
    EXPECT_EQ(av::testing::read_file(file), "another user's\n");
}
#endif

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
