// The installed-game record, the "installed" command, the executable search
// and "launch", on real files in a temporary data directory.

#include "install/find_exe.hpp"
#include "install/installed.hpp"
#include "install/launch.hpp"
#include "install/commands.hpp"
#include "lib/bridge.hpp"
#include "run_command.hpp"
#include "platform/files.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using av::install::find_game_exe;
using av::install::Installed;
using av::testing::read_file;
using av::testing::TempDir;
using av::testing::write_file;

namespace {

// Checks how the installed build is recorded, found and started, by running the install module
// against real files under a fresh temporary folder. The fixture points a host at that folder and
// runs commands by name; state passes between commands through the files and the shared host. One
// group of tests pins the text of the record and what the parser refuses, and another searches
// throwaway folder trees for the executable. The launch tests build on the same fixture: they save
// a record, run the command and compare its answer, the exit code handed to the host and the trace
// left by the started program.
class DataHome : public ::testing::Test {
protected:
    // Only the paths are set here. The data folder itself does not exist yet, so tests that save a
    // record create it first, and one test relies on its absence.
    void SetUp() override { host_->paths = av::paths_in(home_.path() / "Ashen Vigil"); }
    fs::path data() const { return host_->paths.data; }
    // One command of the install module, as the launcher's table has it.
    av::CommandResult run(const std::string& name, const av::Json& args = av::Json::object()) {
        // Each call builds a new table and a new guard, so nothing held by either can carry over
        // from one command to the next.
        av::CommandTable table;
        av::install::add_commands(table, host_, std::make_shared<av::install::InstallGuard>());
        return av::testing::run_command(table, name, args.dump());
    }
    av::CommandResult installed() { return run("installed"); }

    TempDir home_;
    av::testing::EnvGuard env_;
    std::shared_ptr<av::Host> host_ = std::make_shared<av::Host>();
};

}  // namespace

TEST_F(DataHome, SavedLayoutIsExact) {
    fs::create_directories(data());
    // 300 bytes stand where 57 will be written: a save that overwrote in place without truncating
    // would leave 243 of the old ones behind the record.
    write_file(data() / "installed.json", std::string(300, 'x'));  // longer than the record
    ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.4.0", "bin\\ashen-vigil.exe"}));
    const std::string expected = "{\n  \"version\": \"1.4.0\",\n  \"exe\": \"bin\\\\ashen-vigil.exe\"\n}";
    EXPECT_EQ(expected.size(), 57u);
    EXPECT_EQ(read_file(data() / "installed.json"), expected);
    // Nothing but the record is left in the folder (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename().string());
    // The whole listing is compared, so an extra file of whatever name fails the test, not just
    // one with an expected temporary suffix.
    EXPECT_EQ(names, std::vector<std::string>{"installed.json"});
}

#ifndef _WIN32
// The leftovers are named by POSIX process ids.
TEST_F(DataHome, SaveSweepsTheTemporaryFilesOfEndedWriters) {
    // The list mixes files the save must delete with files it must leave; `swept` says which. A
    // sweep that deletes too much therefore fails just as one that deletes too little.
    const auto leftovers = av::testing::leftovers_of("installed.json", "session.ini");
    av::testing::put_leftovers(data(), leftovers);
    ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.4.0", "ashen-vigil.exe"}));
    EXPECT_EQ(av::install::load_installed(host_->paths)->version, "1.4.0");
    for (const auto& leftover : leftovers) {
        EXPECT_EQ(fs::exists(data() / leftover.name), !leftover.swept) << leftover.name;
    }
}
#endif

TEST(InstalledText, EscapesAsJson) {
    auto text =
        av::install::installed_text({"2.0 \"beta\"\t\x01", av::platform::path_from_utf8("données/ashen-vigil.exe")});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"version\": \"2.0 \\\"beta\\\"\\t\\u0001\",\n  \"exe\": \"données/ashen-vigil.exe\"\n}");
#ifdef _WIN32
    const fs::path not_unicode = std::wstring(L"bin/\xD800/ashen-vigil.exe");  // an unpaired surrogate
#else
    // The byte 0xFF never occurs in UTF-8, so this path has no JSON string form. The writer has to
    // return an error instead of storing an altered name that would point to another file.
    const fs::path not_unicode = "bin/\xff/ashen-vigil.exe";
#endif
    auto invalid = av::install::installed_text({"1.0", not_unicode});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "path contains invalid UNICODE characters");
}

TEST(InstalledText, ReadsBackWhatItWrites) {
    // The quotes and the backslash need escaping while the slash does not; all must come back
    // unchanged for the records to compare equal.
    Installed record{"3.1.0-rc.1", "a \"b\"/c\\d/ashen-vigil.exe"};
    auto text = av::install::installed_text(record);
    ASSERT_TRUE(text);
    auto read = av::install::parse_installed(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
}

TEST(ParseInstalled, FollowsTheReaderRules) {
    struct Case {
        std::string text;
        bool loads;
    };
    // Key order, whitespace and unknown keys do not matter, and an unknown key may even repeat.
    // `version` and `exe` must each appear exactly once as strings: a second `version` is refused
    // even when its value is the same. The text must hold one object and nothing else, so a byte
    // order mark, trailing characters, an enclosing array or a comment makes it unusable.
    const Case cases[] = {
        {R"({"version":"1.0","exe":"ashen-vigil.exe"})", true},
        {"\t\r\n {\"exe\" : \"a.exe\" ,\n\"version\":\"1\", \"other\": [1, {\"x\": null}]}\n \t", true},
        {R"({"version":"1.0","exe":"a.exe","note":1,"note":2})", true},
        {R"({"version":"1.0"})", false},
        {R"({"version":1,"exe":"a.exe"})", false},
        {R"({"version":"1.0","exe":null})", false},
        {R"({"version":"1.0","exe":"a.exe","version":"1.0"})", false},
        {R"({"version":"1.0","exe":"a.exe","exe":"b.exe"})", false},
        {"\xEF\xBB\xBF{\"version\":\"1.0\",\"exe\":\"a.exe\"}", false},
        {R"({"version":"1.0","exe":"a.exe"} x)", false},
        {R"({"version":"1.0","exe":"a.exe"}{})", false},
        {R"([{"version":"1.0","exe":"a.exe"}])", false},
        {"{\"version\":\"1.0\",\"exe\":\"a\xff.exe\"}", false},
        {"", false},
        {R"({"version":"1.0","exe":"a.exe" // note
})",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av::install::parse_installed(c.text).has_value(), c.loads) << c.text;
    }
}

// The executable is joined to the game folder: a path that would replace the
// folder or climb out of it makes the record unusable, whatever it names.
TEST(ParseInstalled, TheExecutableStaysInsideTheGameFolder) {
    struct Case {
        std::string exe;
        bool loads;
    };
    // What counts is the depth at every step, not where the path ends. "a/b/../../ashen-vigil.exe"
    // goes 1, 2, 1, 0 and loads; "a/../b/../../game/x" goes 1, 0, 1, 0, -1 and is refused although
    // it then enters a folder called game. Dots inside a longer name, as in "..ashen", are
    // ordinary characters. The backslash and drive cases run on Windows alone, because elsewhere
    // those characters are legal parts of a file name.
    const Case cases[] = {
        {"ashen-vigil.exe", true},
        {"bin/ashen-vigil.exe", true},
        {"./bin/ashen-vigil.exe", true},
        {"bin/../ashen-vigil.exe", true},
        {"a/b/../../ashen-vigil.exe", true},
        {"..ashen/vigil../x.exe", true},
        {"/usr/bin/x", false},
        {"//server/share/x", false},
        {"../x", false},
        {"..", false},
        {"a/../../x", false},
        {"bin/./../../x", false},
        {"a/b/../../../x", false},
        {"a/../b/../../game/x", false},
#ifdef _WIN32
        {"bin\\ashen-vigil.exe", true},
        {"bin\\..\\ashen-vigil.exe", true},
        {"\\x", false},
        {"\\Windows\\System32\\cmd.exe", false},
        {"C:x", false},
        {"C:\\x", false},
        {"c:/x", false},
        {"\\\\server\\share\\x", false},
        {"\\\\?\\C:\\x", false},
        {"a\\..\\..\\x", false},
        {"a/..\\..\\x", false},
#endif
    };
    for (const auto& c : cases) {
        // Built through the JSON library so that backslashes in the path are escaped; a refusal
        // then comes from the path and not from malformed text.
        const std::string text = av::Json{{"version", "1.0"}, {"exe", c.exe}}.dump();
        EXPECT_EQ(av::install::parse_installed(text).has_value(), c.loads) << c.exe;
    }
}

TEST_F(DataHome, InstalledCommandChecksTheExecutable) {
    // The answer "null" is a successful result holding JSON null, not an error: having no game is
    // a normal state for this command.
    EXPECT_EQ(installed(), av::CommandResult("null"));  // no data directory at all

    fs::create_directories(data() / "game/bin");
    ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.2.0", "bin/ashen-vigil.exe"}));
    EXPECT_EQ(installed(), av::CommandResult("null"));       // executable missing
    EXPECT_TRUE(av::install::load_installed(host_->paths));  // while the record itself loads

    // A folder bearing the executable's name shows that existence alone is not enough.
    fs::create_directories(data() / "game/bin/ashen-vigil.exe");
    EXPECT_EQ(installed(), av::CommandResult("null"));  // a folder
    // The name has to be free again before a link or a file can be created under it.
    fs::remove(data() / "game/bin/ashen-vigil.exe");

#ifndef _WIN32
    // The link is made before its target, so the same link is seen first dangling and then, once
    // the target is written, leading to a file. Only the second state counts as installed.
    fs::create_symlink(data() / "nowhere", data() / "game/bin/ashen-vigil.exe");
    EXPECT_EQ(installed(), av::CommandResult("null"));  // dangling link
    write_file(data() / "nowhere", "game");
#else
    write_file(data() / "game/bin/ashen-vigil.exe", "game");
#endif
    EXPECT_EQ(installed(), av::CommandResult(R"({"version":"1.2.0","exe":"bin/ashen-vigil.exe"})"));

    // The executable is still in place, so the null that follows can only come from the record,
    // which now lacks its version.
    write_file(data() / "installed.json", "{\"exe\": \"bin/ashen-vigil.exe\"}");
    EXPECT_EQ(installed(), av::CommandResult("null"));
}

namespace {

struct Tree {
    TempDir dir;
    fs::path root() const { return dir.path() / "game.new"; }
    void file(const std::string& name) { write_file(root() / name, "x"); }
    // Results are compared with paths relative to the root, the form in which a record stores the
    // executable.
    std::optional<fs::path> find() const { return find_game_exe(root(), root()); }
};

// The subfolders of `folder` in the order the listing gives them.
std::vector<std::string> listing(const fs::path& folder) {
    // The standard leaves the order of a directory listing unspecified, so a test that depends on
    // it must ask for it instead of assuming that names come sorted.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(FindGameExe, NameTestIsByteExact) {
    // The accepted names start with "ashen-vigil" and end with ".exe", with anything allowed
    // between the two, including a further ".exe".
    for (const char* name : {"ashen-vigil.exe", "ashen-vigil-win64.exe", "ashen-vigil.exe.exe"}) {
        EXPECT_TRUE(av::install::is_game_exe_name(name)) << name;
    }
    // Case matters in both the start and the ending, on Windows too. A leading space, an
    // underscore for the hyphen or a missing ending is enough to refuse a name.
    for (const char* name : {"Ashen-Vigil.exe", "ASHEN-VIGIL.EXE", "game.exe", "ashen-vigil.EXE", "ashen-vigil",
                             " ashen-vigil.exe", "ashen_vigil.exe"}) {
        EXPECT_FALSE(av::install::is_game_exe_name(name)) << name;
    }
}

TEST(FindGameExe, FileInAFolderWinsOverItsSubfolders) {
    Tree t;
    // This name matches as well, so the result depends on precedence: the file directly in the
    // root must win even when the listing gives the tools folder first.
    t.file("tools/ashen-vigil-debug.exe");
    t.file("ashen-vigil.exe");
    EXPECT_EQ(t.find(), fs::path("ashen-vigil.exe"));
}

TEST(FindGameExe, ExecutableInASubfolder) {
    Tree t;
    t.file("bin/ashen-vigil.exe");
    t.file("readme.txt");
    EXPECT_EQ(t.find(), fs::path("bin/ashen-vigil.exe"));
}

TEST(FindGameExe, NoMatchingName) {
    Tree t;
    t.file("Game.exe");
    t.file("ASHEN-VIGIL.EXE");
    t.file("bin/Ashen-Vigil.exe");
    EXPECT_EQ(t.find(), std::nullopt);
}

TEST(FindGameExe, FolderWithTheNameIsSearchedNotTaken) {
    Tree t;
    // The folder's name passes the name test while its only file does not; taking the folder
    // itself would record something that cannot be started.
    t.file("ashen-vigil.exe/data.bin");
    EXPECT_EQ(t.find(), std::nullopt);
    t.file("ashen-vigil.exe/ashen-vigil-inner.exe");
    EXPECT_EQ(t.find(), fs::path("ashen-vigil.exe/ashen-vigil-inner.exe"));
}

TEST(FindGameExe, DepthFirstInListingOrder) {
    Tree t;
    t.file("a/b/ashen-vigil-deep.exe");
    t.file("c/ashen-vigil-shallow.exe");
    // Whichever of a and c the listing gives first is searched to the bottom first.
    const auto order = listing(t.root());
    // With "a" listed first the deeper file wins over the shallower one in "c", which tells a
    // depth-first search from one that goes level by level.
    const bool a_first = order.front() == "a";
    EXPECT_EQ(t.find(), fs::path(a_first ? "a/b/ashen-vigil-deep.exe" : "c/ashen-vigil-shallow.exe"));
}

// Far past the 260 characters of a Windows path: 600 characters below the root.
TEST(FindGameExe, NoDepthLimit) {
    Tree t;
    std::string deep;
    // 300 rounds of two characters give the 600 characters, nested 300 folders deep.
    for (int i = 0; i < 300; ++i) deep += "d/";
    const fs::path exe = t.root() / (deep + "ashen-vigil.exe");
    // The long path goes through `extended_path` both for the folders and for the file, since the
    // plain form would fail on Windows before the search is even tried.
    fs::create_directories(av::platform::extended_path(exe.parent_path()));
    std::FILE* file = av::platform::open_file(av::platform::extended_path(exe), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(t.find(), fs::path(deep + "ashen-vigil.exe"));
    // The temporary folder's own clean-up stops at the Windows path length.
    EXPECT_TRUE(av::platform::remove_tree(t.root()));
}

#ifndef _WIN32
// Symbolic links to folders need a privilege on Windows that a player lacks.
TEST(FindGameExe, FollowsLinksAndSurvivesLoops) {
    Tree t;
    t.file("readme.txt");
    fs::create_directories(t.root() / "sub");
    // With no matching file anywhere the search cannot stop early, so it has to meet both links.
    // Returning at all shows that it does not go round for ever.
    fs::create_directory_symlink(t.root(), t.root() / "sub/loop");          // back to the top
    fs::create_directory_symlink(t.root() / "sub", t.root() / "sub/self");  // to itself
    EXPECT_EQ(t.find(), std::nullopt);

    // The file lies outside the searched root and is reachable only through the link. The result
    // names the way through the link, not the place it leads to, so it stays relative to the root.
    // Both loops are still present during this second search.
    write_file(t.dir.path() / "elsewhere/ashen-vigil.exe", "x");
    fs::create_directory_symlink(t.dir.path() / "elsewhere", t.root() / "linked");
    EXPECT_EQ(t.find(), fs::path("linked/ashen-vigil.exe"));
}
#endif

// "launch": a stand-in game records its arguments and working folder.
class Launch : public DataHome {
protected:
    av::CommandResult launch(const std::string& renderer) {
        // Replaces the host's exit with a recorder, so the test can see whether the command asked
        // to quit and with which code.
        host_->exit = [this](int code) { exit_code_ = code; };
        return run("launch", av::Json{{"renderer", renderer}});
    }
    // The script writes its working folder, the number of arguments and then each argument, one
    // per line. It writes to a ".part" file and renames it at the end, so whoever waits for the
    // final name never reads half a record. AV_TEST_RECORD must be set before the launch, because
    // the script learns the destination from its environment.
    void install_script(const std::string& exe) {
        const fs::path path = data() / "game" / exe;
        write_file(
            path,
            "#!/bin/sh\n{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$AV_TEST_RECORD.part\"\n"
            "mv \"$AV_TEST_RECORD.part\" \"$AV_TEST_RECORD\"\n");
        fs::permissions(path, fs::perms(0755));
        ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.0.0", exe}));
    }
    std::string wait_for_record() {
        // The launch returns without waiting for the game, so the record may appear later. The
        // wait ends as soon as it exists, or after 1000 rounds of 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && !fs::exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_file(record_);
    }

    // Uses `home_` of the base class, which is constructed before the members declared here.
    fs::path record_ = home_.path() / "record.txt";
    // Empty means that no exit was requested, which differs from an exit with code 0.
    std::optional<int> exit_code_;
};

TEST_F(Launch, RendererIsCheckedFirst) {
    // Nothing is installed, so both errors could apply: an unknown renderer must be reported
    // before the record is looked at. Names are matched exactly, which the capital letter and the
    // trailing space show, and the message repeats the name as given. Only "vulkan" and "dx12" get
    // as far as the missing game.
    EXPECT_EQ(launch("Vulkan"), av::CommandResult(std::unexpected("Backend inconnu : Vulkan")));
    EXPECT_EQ(launch(""), av::CommandResult(std::unexpected("Backend inconnu : ")));
    EXPECT_EQ(launch("vulkan "), av::CommandResult(std::unexpected("Backend inconnu : vulkan ")));
    EXPECT_EQ(launch("vulkan"), av::CommandResult(std::unexpected("Le jeu n'est pas installé")));
    EXPECT_EQ(launch("dx12"), av::CommandResult(std::unexpected("Le jeu n'est pas installé")));
    EXPECT_FALSE(exit_code_);
}

TEST_F(Launch, MissingExecutable) {
    fs::create_directories(data());
    ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.0.0", "bin/ashen-vigil.exe"}));
    // The program alone is gone, or its folder with it, or the whole game:
    // each time the player reads that the program is missing.
    for (const bool bin_folder : {true, false}) {
        for (const bool game_folder : {true, false}) {
            // A bin folder cannot exist without the game folder around it, which leaves three of
            // the four combinations.
            if (bin_folder && !game_folder) continue;
            SCOPED_TRACE(std::string(game_folder ? "game folder" : "no game folder") +
                         (bin_folder ? ", bin folder" : ", no bin folder"));
            // Each round starts from no game folder, so that nothing made by the previous one
            // remains.
            fs::remove_all(data() / "game");
            if (game_folder) fs::create_directories(data() / (bin_folder ? "game/bin" : "game"));
            const auto result = launch("vulkan");
#ifdef _WIN32
            // The system's message in the user's language (Wine's differs from Windows').
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with("Le jeu ne peut démarrer : ")) << result.error();
            EXPECT_TRUE(result.error().ends_with(". (os error 2)")) << result.error();
#else
            // A missing working folder must read the same as a missing program, since the game is
            // started from the folder that holds it.
            EXPECT_EQ(result, av::CommandResult(
                                  std::unexpected("Le jeu ne peut démarrer : No such file or directory (os error 2)")));
#endif
        }
    }
    // After a failed start the launcher has to stay open to show the error, so no exit may have
    // been requested.
    EXPECT_FALSE(exit_code_);
}

TEST_F(Launch, NotAProgram) {
    write_file(data() / "game/ashen-vigil.exe", "plain text");
    // Without execute bits an ordinary user gets "Permission denied", while the plain text has no
    // format the system can run: hence the two accepted messages below.
    fs::permissions(data() / "game/ashen-vigil.exe", fs::perms(0644));
    ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.0.0", "ashen-vigil.exe"}));
    auto result = launch("vulkan");
    ASSERT_FALSE(result);
#ifdef _WIN32
    EXPECT_TRUE(result.error().starts_with("Le jeu ne peut démarrer : ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(". (os error 193)")) << result.error();  // ERROR_BAD_EXE_FORMAT
#else
    // Root may run a file without execute bits; the loader then refuses it.
    EXPECT_TRUE(result.error() == "Le jeu ne peut démarrer : Permission denied (os error 13)" ||
                result.error() == "Le jeu ne peut démarrer : Exec format error (os error 8)")
        << result.error();
#endif
    EXPECT_FALSE(exit_code_);
}

#ifdef _WIN32
// The Windows demo game records how it was started in "launch-record.txt" of
// its working folder.
TEST_F(Launch, TheGameStartsFromItsFolderWithTheRenderer) {
    struct Case {
        std::string exe;
        std::string renderer;
    };
    const Case cases[] = {{"bin/ashen-vigil.exe", "dx12"}, {"ashen-vigil.exe", "vulkan"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        fs::remove_all(data() / "game");
        const fs::path exe = data() / "game" / c.exe;
        fs::create_directories(exe.parent_path());
        fs::copy_file(AV_DEMO_GAME_EXE, exe);
        ASSERT_TRUE(av::install::save_installed(host_->paths, {"1.0.0", c.exe}));
        // Cleared for each case, or the 0 left by the first launch would let the second pass
        // without requesting an exit.
        exit_code_.reset();
        EXPECT_EQ(launch(c.renderer), av::CommandResult("null"));
        EXPECT_EQ(exit_code_, 0);
        const fs::path record = exe.parent_path() / "launch-record.txt";
        // Waits for the final newline and not merely for the file, because the game may still be
        // writing when the record first appears.
        for (int i = 0; i < 1000 && !read_file(record).ends_with("\n"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Parsing without exceptions turns a broken record into a discarded value, so the
        // assertion can print what was read.
        const auto launched = av::Json::parse(read_file(record), nullptr, false);
        ASSERT_FALSE(launched.is_discarded()) << read_file(record);
        EXPECT_EQ(launched["args"], av::Json::array({"--renderer=" + c.renderer}));
        // The canonical form is expected because the temporary folder may itself be reached
        // through a link or another spelling.
        EXPECT_EQ(fs::path(launched["cwd"].get<std::string>()), fs::canonical(exe.parent_path()));
    }
}
#else

TEST_F(Launch, StartsFromTheExecutablesFolderWithTheRenderer) {
    env_.set("AV_TEST_RECORD", record_.string());
    install_script("bin/ashen-vigil.exe");
    EXPECT_EQ(launch("dx12"), av::CommandResult("null"));
    EXPECT_EQ(exit_code_, 0);
    // The three lines are the working folder, the argument count and the argument. The count of 1
    // shows that the renderer is the only argument passed.
    EXPECT_EQ(wait_for_record(), fs::canonical(data() / "game/bin").string() + "\n1\n--renderer=dx12\n");
}

TEST_F(Launch, ExecutableAtTheTopOfTheGameFolder) {
    env_.set("AV_TEST_RECORD", record_.string());
    install_script("ashen-vigil.exe");
    EXPECT_EQ(launch("vulkan"), av::CommandResult("null"));
    EXPECT_EQ(exit_code_, 0);
    // With no subfolder in the recorded path, the working folder is the game folder itself.
    EXPECT_EQ(wait_for_record(), fs::canonical(data() / "game").string() + "\n1\n--renderer=vulkan\n");
}
#endif

// A record whose executable lies outside the game folder names no game: a
// program placed elsewhere (another user's, in a folder she can write) is
// never started, and "installed" answers null as for any unusable record.
TEST_F(Launch, NeverStartsAProgramOutsideTheGameFolder) {
    const fs::path elsewhere = data() / "elsewhere" / "ashen-vigil.exe";
#ifdef _WIN32
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(AV_DEMO_GAME_EXE, elsewhere);
    const fs::path started = elsewhere.parent_path() / "launch-record.txt";
    // The same file named from the root of its drive, without the drive.
    const std::string rooted = "\\" + elsewhere.relative_path().string();
#else
    // If it were ever run, this script would leave a marker beside itself, and that marker is what
    // the end of the test looks for.
    write_file(elsewhere, "#!/bin/sh\ntouch \"$0.started\"\n");
    fs::permissions(elsewhere, fs::perms(0755));
    const fs::path started = elsewhere.string() + ".started";
    const std::string rooted = elsewhere.string();
#endif
    // The bin folder has to exist for the paths through "bin/.." to lead to the real program;
    // otherwise they could fail merely because a folder is missing.
    fs::create_directories(data() / "game" / "bin");
    const std::string named[] = {elsewhere.string(), rooted, "../elsewhere/ashen-vigil.exe",
                                 "bin/../../elsewhere/ashen-vigil.exe", "./bin/../../elsewhere/ashen-vigil.exe"};
    for (const auto& exe : named) {
        SCOPED_TRACE(exe);
        // Written directly and not through `save_installed`, so the check on reading is tested
        // whatever the writer would accept.
        write_file(data() / "installed.json", av::Json{{"version", "1.0.0"}, {"exe", exe}}.dump());
        EXPECT_EQ(installed(), av::CommandResult("null"));
        // The error is that of an absent game and not of a failed start: the record is rejected
        // before an attempt is made to run anything.
        EXPECT_EQ(launch("vulkan"), av::CommandResult(std::unexpected("Le jeu n'est pas installé")));
    }
    EXPECT_FALSE(exit_code_);
    // A started program would need a moment to leave its marker, so checking at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(started));
}
