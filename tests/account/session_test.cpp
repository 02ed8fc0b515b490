/*
 * Checks how a saved session is read from, written to and deleted from session.ini, and how the
 * in-memory access token slot behaves. The parsing tests feed raw bytes through tables of cases.
 * The file tests share a fixture that gives each test its own temporary directory, then compare
 * exact bytes, error texts and the names left in the folder, so a stray temporary file fails them.
 * The last group works on one token slot, first case by case and then from several threads at
 * once.
 */
#include "account/session.hpp"
#include "account/text.hpp"
#include "platform/os_error.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using av::account::ini_value;
using av::testing::read_file;
using av::testing::write_file;

// One row of the parser table. The text is a std::string so that rows can be built from the shared
// token; an expected nullopt means the key yields no value.
struct IniCase {
    const char* label;
    std::string text;
    const char* key;
    std::optional<std::string> expected;
};

// The expected values agree with cutting each line at its first '=' and trimming both sides. For "
// pseudo =  Alice  " that gives the key "pseudo" and the value "Alice"; for "refresh=ab=cd==" the
// value keeps its later signs and is "ab=cd==". The first line with the exact key decides, even
// when its value is blank, so "pseudo=" followed by "pseudo=Bob" gives nothing rather than "Bob".
TEST(IniValue, ReadsTheToleratedForms) {
    const std::string token = "r1.AbC-_x";
    const IniCase cases[] = {
        {"as written", "pseudo=Alice\nrefresh=" + token + "\n", "pseudo", "Alice"},
        {"as written, second key", "pseudo=Alice\nrefresh=" + token + "\n", "refresh", token},
        {"keys in the other order", "refresh=" + token + "\npseudo=Alice\n", "pseudo", "Alice"},
        {"CR LF line ends", "pseudo=Alice\r\nrefresh=" + token + "\r\n", "refresh", token},
        {"blanks around key and value", "  pseudo =  Alice  \n", "pseudo", "Alice"},
        {"tabs and Unicode blanks are white space", "\tpseudo\u00A0=\u3000Alice\u2003\u0085\n", "pseudo", "Alice"},
        {"inner blanks stay", "pseudo=Al ice\n", "pseudo", "Al ice"},
        {"'=' inside the value belongs to it", "refresh=ab=cd==\n", "refresh", "ab=cd=="},
        {"empty first value ends the search", "pseudo=\npseudo=Bob\n", "pseudo", std::nullopt},
        {"blank-only first value ends the search", "pseudo=   \r\npseudo=Bob\n", "pseudo", std::nullopt},
        {"first of two values wins", "pseudo=Alice\npseudo=Bob\n", "pseudo", "Alice"},
        {"keys are case-sensitive", "Pseudo=Alice\n", "pseudo", std::nullopt},
        {"a later exact key after a different case", "PSEUDO=X\npseudo=Alice\n", "pseudo", "Alice"},
        {"lines without '=' are skipped", "[session]\n# pseudo\npseudo=Alice\n", "pseudo", "Alice"},
        {"last line without LF counts", "refresh=x\npseudo=Alice", "pseudo", "Alice"},
        {"only a lone CR is dropped", "pseudo=Alice\r\r\n", "pseudo", "Alice"},
        {"key missing", "refresh=x\n", "pseudo", std::nullopt},
        {"empty text", "", "pseudo", std::nullopt},
        {"key with a prefix is another key", "xpseudo=Alice\n", "pseudo", std::nullopt},
        {"key that is only a prefix", "pseud=Alice\n", "pseudo", std::nullopt},
        {"empty key", "=Alice\n", "pseudo", std::nullopt},
        {"invalid UTF-8 in another line does not matter", "note=\xFF\xFE\npseudo=Alice\n", "pseudo", "Alice"},
        {"invalid UTF-8 bytes are never white space", "pseudo=\xC3 Alice \xA0\n", "pseudo", "\xC3 Alice \xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini_value(c.text, c.key), c.expected) << c.label;
    }
}

TEST(TrimUnicode, KeepsMalformedBytesAndInnerSpace) {
    EXPECT_EQ(av::account::trim_unicode(" \u2028 Alice Bob \u205F"), "Alice Bob");
    // A text made of blanks alone becomes an empty string.
    EXPECT_EQ(av::account::trim_unicode("\u00A0"), "");
    EXPECT_EQ(av::account::trim_unicode("\xE3\x80"), "\xE3\x80");  // cut-off U+3000 is not white space
    // The trailing space goes, but the stray continuation byte before it stays: bytes that do not
    // decode are kept as content.
    EXPECT_EQ(av::account::trim_unicode("\x80\x20"), "\x80");
    EXPECT_EQ(av::account::trim_unicode("\xC2\x85x"), "x");          // U+0085 NEXT LINE
    EXPECT_EQ(av::account::trim_unicode("\xC0\xA0x"), "\xC0\xA0x");  // overlong U+0020
}

// gtest builds a new fixture for each test, so no session file carries over from one test to the
// next. The folder itself does not exist until put() or a save creates it.
class SessionFile : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path() / "Ashen Vigil"; }
    fs::path file() const { return dir() / "session.ini"; }
    void put(const std::string& bytes) {
        fs::create_directories(dir());
        write_file(file(), bytes);
    }
    // Needs the folder to exist, since directory_iterator throws otherwise. The order of names is
    // unspecified, which does not matter to the tests here because they expect a single entry.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
        return names;
    }

    av::testing::TempDir home_;
    // Declared after home_ because dir() reads home_ during initialisation. Tests that reassign
    // paths_ move where the session functions work, while dir(), file() and put() keep pointing at
    // the original folder.
    av::Paths paths_ = av::paths_in(dir());
};

TEST_F(SessionFile, LoadsTheToleratedFilesAndRefusesTheRest) {
    struct Case {
        const char* label;
        std::optional<std::string> bytes;  // nothing: no file
        std::optional<av::account::SavedSession> expected;
    };
    // Unlike the single-key lookup, loading needs both keys and refuses the whole file when any
    // byte of it is not valid UTF-8: a bad byte in a trailing comment line is enough. An encoded
    // surrogate such as ED A0 80 counts as invalid too.
    const Case cases[] = {
        {"as written", "pseudo=Alice\nrefresh=tok.1=\n", av::account::SavedSession{"Alice", "tok.1="}},
        {"other order, CR LF", "refresh=tok\r\npseudo=Alice\r\n", av::account::SavedSession{"Alice", "tok"}},
        {"blanks", "  pseudo =  Alice  \nrefresh= tok \n", av::account::SavedSession{"Alice", "tok"}},
        {"empty first pseudo", "pseudo=\npseudo=Bob\nrefresh=tok\n", std::nullopt},
        {"no refresh", "pseudo=Alice\n", std::nullopt},
        {"no pseudo", "refresh=tok\n", std::nullopt},
        {"case of keys", "Pseudo=Alice\nrefresh=tok\n", std::nullopt},
        {"not UTF-8 anywhere", "pseudo=Alice\nrefresh=tok\n# \xFF\n", std::nullopt},
        {"UTF-8 surrogate", "pseudo=\xED\xA0\x80\nrefresh=tok\n", std::nullopt},
        {"UTF-8 pseudo", "pseudo=Zoé\nrefresh=tok\n", av::account::SavedSession{"Zoé", "tok"}},
        {"no file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // Clears the previous row's file so that the row without bytes really finds none. On the
        // first pass there is not even a folder, hence the ignored error code.
        fs::remove(file(), ignored);
        if (c.bytes) put(*c.bytes);
        auto loaded = av::account::load_session(paths_);
        // Fatal on a mismatch, so the dereferences of c.expected below are reached only when both
        // sides hold a value.
        ASSERT_EQ(loaded.has_value(), c.expected.has_value()) << c.label;
        if (loaded) {
            EXPECT_EQ(loaded->pseudo, c.expected->pseudo) << c.label;
            EXPECT_EQ(loaded->refresh, c.expected->refresh) << c.label;
        }
    }
}

TEST_F(SessionFile, NoFolderMeansNoSession) {
    EXPECT_FALSE(av::account::load_session(paths_));
    EXPECT_FALSE(fs::exists(dir()));  // loading creates nothing
}

TEST_F(SessionFile, SaveCreatesTheFolderAndWritesExactBytes) {
    // None of the three nested folders exists yet, so the save has to create the whole chain.
    paths_ = av::paths_in(home_.path() / "a" / "b" / "Ashen Vigil");
    ASSERT_TRUE(av::account::save_session(paths_, "Zoé", "r.1=x"));
    EXPECT_EQ(read_file(home_.path() / "a" / "b" / "Ashen Vigil" / "session.ini"), "pseudo=Zoé\nrefresh=r.1=x\n");
}

TEST_F(SessionFile, SaveReplacesALongerFileWholeAndLeavesNothingElse) {
    // The old file is far longer than the new one: overwriting in place without truncating would
    // leave a tail of 'q' bytes and the extra line behind.
    put("pseudo=SomeoneWithALongName\nrefresh=" + std::string(500, 'q') + "\nextra=line\n");
    ASSERT_TRUE(av::account::save_session(paths_, "Al", "t"));
    EXPECT_EQ(read_file(file()), "pseudo=Al\nrefresh=t\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"session.ini"});
    auto loaded = av::account::load_session(paths_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pseudo, "Al");
    EXPECT_EQ(loaded->refresh, "t");
}

#ifndef _WIN32
// Permission bits, and folders that permission bits or chattr +i lock.
TEST_F(SessionFile, SavedFileIsReadableByItsOwnerOnly) {
    ASSERT_TRUE(av::account::save_session(paths_, "Alice", "secret"));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

#endif

TEST_F(SessionFile, FolderThatCannotBeCreatedGivesTheSystemDescriptionAlone) {
    // A regular file where a parent folder should be.
    write_file(home_.path() / "blocker", "x");
    paths_ = av::paths_in(home_.path() / "blocker" / "Ashen Vigil");
    auto saved = av::account::save_session(paths_, "Alice", "tok");
    ASSERT_FALSE(saved);
    // No "La session ne peut être gardée" prefix here, unlike the tests where the folder exists
    // and it is the file that cannot be written.
    EXPECT_EQ(saved.error(), av::os_error_text(av::testing::kNotAFolder));
}

#ifndef _WIN32
TEST_F(SessionFile, FileThatCannotBeWrittenGivesThePrefixedDescriptionAndKeepsTheOldFile) {
    put("pseudo=Old\nrefresh=old\n");
    // Permission bits do not bind the superuser; an immutable folder does.
    const bool superuser = ::geteuid() == 0;
    std::optional<av::testing::Immutable> immutable;
    if (superuser) {
        // Private first, as the launcher leaves its data folder: the folder
        // itself is the player's, only the file cannot be written.
        fs::permissions(dir(), fs::perms::owner_all);
        immutable.emplace(dir());
        ASSERT_TRUE(immutable->set()) << "chattr +i";
    } else {
        // Without the write bit no entry can be created or renamed in the folder, yet the old file
        // can still be listed and read.
        fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto saved = av::account::save_session(paths_, "Alice", "tok");
    // The guard goes before the permissions are restored, because an immutable folder refuses a
    // mode change. Both steps precede the assertions: a failing ASSERT returns at once and would
    // leave a locked folder that the temporary directory cannot remove.
    immutable.reset();
    fs::permissions(dir(), fs::perms::owner_all);
    ASSERT_FALSE(saved);
    // The two ways of locking fail with different codes: the immutable flag gives EPERM, a missing
    // write bit gives EACCES.
    EXPECT_EQ(saved.error(), "La session ne peut être gardée : " + av::os_error_text(superuser ? EPERM : EACCES));
    EXPECT_EQ(read_file(file()), "pseudo=Old\nrefresh=old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"session.ini"});
}
#endif

TEST_F(SessionFile, SessionPathThatIsAFolderCannotBeReplaced) {
    // Makes session.ini itself a folder with something in it, so a file cannot take its place.
    fs::create_directories(file() / "inside");
    auto saved = av::account::save_session(paths_, "Alice", "tok");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "La session ne peut être gardée : " + av::os_error_text(av::testing::kIsAFolder));
    EXPECT_FALSE(av::account::load_session(paths_));
    EXPECT_EQ(entries(), std::vector<std::string>{"session.ini"});  // no temporary left behind
}

TEST_F(SessionFile, DeleteRemovesOnlyTheFile) {
    // Deleting succeeds when there is nothing to delete, so a caller may repeat it or call it
    // before any save.
    EXPECT_TRUE(av::account::delete_session(paths_));  // no folder at all
    ASSERT_TRUE(av::account::save_session(paths_, "Alice", "tok"));
    EXPECT_TRUE(av::account::delete_session(paths_));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(dir()));                    // only the file goes
    EXPECT_TRUE(av::account::delete_session(paths_));  // no file
    // A folder of that name is no session: left as it is, empty or not.
    fs::create_directories(file());
    EXPECT_TRUE(av::account::delete_session(paths_));
    EXPECT_TRUE(fs::is_directory(file()));
    fs::create_directories(file() / "inside");
    EXPECT_TRUE(av::account::delete_session(paths_));
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

#ifndef _WIN32
// The leftovers are named by POSIX process ids.
TEST_F(SessionFile, SaveSweepsTheTemporaryFilesOfEndedWriters) {
    const auto leftovers = av::testing::leftovers_of("session.ini", "installed.json");
    av::testing::put_leftovers(dir(), leftovers);
    ASSERT_TRUE(av::account::save_session(paths_, "Alice", "tok"));
    EXPECT_EQ(read_file(file()), "pseudo=Alice\nrefresh=tok\n");
    for (const auto& leftover : leftovers) {
        // Checks both directions: a leftover marked swept must be gone, and one not marked must
        // still be there, so a sweep that removes too much fails as well.
        EXPECT_EQ(fs::exists(dir() / leftover.name), !leftover.swept) << leftover.name;
    }
}
#endif

// Four threads save to the same path 25 times each. Which save wins is left open; the test asks
// that the survivor is complete and that its two values belong together.
TEST_F(SessionFile, ConcurrentSavesLeaveOneWholeSession) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string name = std::string("P").append(std::to_string(t));
                // The token starts with the writer's own name and its length changes each round:
                // thread 2 in round 3 saves "P2" with "P2-" and 203 'x'. A mix of two saves
                // therefore shows as a wrong prefix or a wrong length. A failed ASSERT here ends
                // this thread's lambda, not the test.
                ASSERT_TRUE(av::account::save_session(paths_, name, name + "-" + std::string(200 + i, 'x')));
            }
        });
    }
    for (auto& w : writers) w.join();
    auto text = read_file(file());
    auto loaded = av::account::load_session(paths_);
    ASSERT_TRUE(loaded);
    // Rebuilding the file from the loaded values and comparing it whole catches extra lines or
    // leftover bytes that the parser would skip.
    EXPECT_EQ(text, "pseudo=" + loaded->pseudo + "\nrefresh=" + loaded->refresh + "\n");
    EXPECT_EQ(loaded->refresh.rfind(loaded->pseudo + "-", 0), 0u);  // pseudo and token of one save
    EXPECT_EQ(entries(), std::vector<std::string>{"session.ini"});
}

class AccessTokenSlot : public ::testing::Test {
protected:
    av::account::TokenSlot slot;
};

TEST_F(AccessTokenSlot, StoresOnlyAStringTokenOfATokensObject) {
    using nlohmann::json;
    struct Case {
        const char* label;
        json result;
        std::optional<std::string> expected;
    };
    // The JSON library turns a brace list of pairs that start with a string into an object, so
    // {{"tokens", nullptr}} means {"tokens":null}. An empty string is still a token and differs
    // from having none.
    const Case cases[] = {
        {"token and refresh", {{"tokens", {{"refreshToken", "r"}, {"token", "a.b.c"}}}}, "a.b.c"},
        {"token alone", {{"tokens", {{"token", "t"}}}}, "t"},
        {"empty token is a token", {{"tokens", {{"token", ""}}}}, ""},
        {"tokens null", {{"tokens", nullptr}}, std::nullopt},
        {"tokens missing", json::object(), std::nullopt},
        {"tokens not an object", {{"tokens", "t"}}, std::nullopt},
        {"token not a string", {{"tokens", {{"token", 7}}}}, std::nullopt},
        {"token null", {{"tokens", {{"token", nullptr}}}}, std::nullopt},
        {"result not an object", json::array({"tokens"}), std::nullopt},
        {"result null", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // Fills the slot first, so an expected nullopt proves that storing a result without a
        // usable token drops the old one instead of keeping it.
        slot.store({{"tokens", {{"token", "previous"}}}});
        slot.store(c.result);
        EXPECT_EQ(slot.current(), c.expected) << c.label;
    }
}

TEST_F(AccessTokenSlot, ClearEmptiesIt) {
    slot.store({{"tokens", {{"token", "t"}}}});
    slot.clear();
    EXPECT_EQ(slot.current(), std::nullopt);
}

// Several threads store, read and clear at once. Every read must be one whole
// value that some thread stored (or nothing): a torn or freed string would show
// here, and ThreadSanitizer/AddressSanitizer builds report any unguarded access.
TEST_F(AccessTokenSlot, ConcurrentUseSeesOnlyWholeValues) {
    constexpr int kWriters = 4, kRounds = 2000;
    // Thread 2 in round 15 stores "token-2-15" followed by 64 'z'. The fixed start and end let a
    // reader recognise a whole value without knowing who wrote it, and the length puts the text
    // beyond the small-string buffers of the usual standard libraries, so it lives on the heap.
    auto token_of = [](int t, int i) {
        return "token-" + std::to_string(t) + "-" + std::to_string(i) + std::string(64, 'z');
    };
    // Each thread spins on this flag until all are created; otherwise the early ones could finish
    // before the later ones start and little would overlap.
    std::atomic<bool> go{false};
    std::atomic<int> torn{0};
    std::atomic<long> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                slot.store({{"tokens", {{"token", token_of(t, i)}}}});
                // Empties the slot in both possible ways while others read: round 14 clears it,
                // round 22 stores a result without a token, and rounds 0 and 77 do both.
                if (i % 7 == 0) slot.clear();
                if (i % 11 == 0) slot.store({{"tokens", nullptr}});
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds * 2; ++i) {
                auto token = slot.current();
                // An empty slot is a legitimate sight, since writers clear it along the way.
                if (!token) continue;
                ++seen;
                // The size test comes before substr: with fewer than 64 characters the unsigned
                // subtraction would wrap round and substr would throw.
                bool whole = token->rfind("token-", 0) == 0 && token->size() > 64 &&
                             token->substr(token->size() - 64) == std::string(64, 'z');
                // Counted in an atomic and asserted after the join, which keeps the readers
                // running instead of stopping at the first bad value.
                if (!whole) ++torn;
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    // With the other threads joined, a plain store and read must still work after the contention.
    slot.store({{"tokens", {{"token", "last"}}}});
    EXPECT_EQ(slot.current(), "last");
}

}  // namespace
