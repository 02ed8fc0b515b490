// Package extraction with real archives: what the zip tool makes, and archives
// crafted to reach outside the destination folder.

#include "install/extract.hpp"
#include "platform/files.hpp"
#include "testing.hpp"
#include "zip_craft.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using av::install::extract_package;
using av::install::safe_entry_name;
using av::platform::path_from_utf8;
using av::testing::CraftedEntry;
using av::testing::host_path;
using av::testing::random_bytes;
using av::testing::read_file;
using av::testing::TempDir;
using av::testing::write_file;

namespace {

// Every path below `root` (links not followed), except the content of `skip`.
std::set<std::string> tree(const fs::path& root, const fs::path& skip) {
    // Collects names rather than contents, so two calls around an extraction show which files,
    // folders or links appeared or vanished in between.
    std::set<std::string> paths;
    // The iterator's default options do not descend into a link to a folder: such a link is listed
    // under its own name and nothing behind it is.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The comparison is on the path as spelled, so `skip` has to be built from the same
        // `root`. The skipped folder adds neither its name nor its content. Recursion is disabled
        // before `continue`, since the loop's increment would otherwise step into the folder.
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        // The name is cut lexically, without asking the file system, so a link keeps the place
        // where it stands instead of being resolved to its destination.
        paths.insert(it->path().lexically_relative(root).string());
    }
    return paths;
}

#ifndef _WIN32
// Follows links, and keeps the set-user-ID, set-group-ID and sticky bits along with the nine
// permission bits; the mask drops only the file type. When `stat` fails, the test is marked failed
// but goes on, with a mode of 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
#endif

// The zip tool of the machine that runs the tests, in `folder`.
av::testing::ProcessResult zip(const std::vector<std::string>& options, const fs::path& archive,
                               const std::vector<std::string>& names, const fs::path& folder) {
    // The zip tool expects its options first, then the archive, then what to pack. The names are
    // given relative to `folder`, so that entries hold short relative names and not the path of
    // the temporary folder.
    std::vector<std::string> argv = {"zip"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(host_path(archive));
    argv.insert(argv.end(), names.begin(), names.end());
    return av::testing::run_host_process(argv, {}, folder);
}

}  // namespace

TEST(SafeEntryName, NormalisesOrRefuses) {
    struct Case {
        std::string name;
        // The name expected after normalising, or nullopt when the name must be refused.
        std::optional<std::string> safe;
    };
    // Parent steps are resolved as text: "a/b/../c" gives "a/c", while in "a/../../x" the second
    // step has nothing left to go back from and the name is refused. A backslash counts as a
    // separator, so both spellings of a path meet the same rules. Device names are refused in any
    // step, in any case and with any extension, as "prn/readme.txt" and "NUL.tar.gz" show, but
    // only as a whole: "COM10" and "data/a.con" pass. The length given with "nul\0byte" keeps the
    // string from ending at its null character.
    const Case cases[] = {
        {"a.txt", "a.txt"},
        {"bin/ashen-vigil.exe", "bin/ashen-vigil.exe"},
        {"./bin//x", "bin/x"},
        {"dir/", "dir"},
        {"..foo/..bar", "..foo/..bar"},
        {"..foo/bar..", std::nullopt},
        {"bin\\ashen-vigil.exe", "bin/ashen-vigil.exe"},
        {"a/b/../c", "a/c"},
        {"a\\..\\b", "b"},
        {"a/..", ""},
        {"", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"\\x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"//server/share/x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:/x", std::nullopt},
        {"C:x", std::nullopt},
        {"file.txt:stream", std::nullopt},
        // Names Windows gives to devices, or changes: refused on every system.
        {"CON", std::nullopt},
        {"con", std::nullopt},
        {"Aux.txt", std::nullopt},
        {"NUL.tar.gz", std::nullopt},
        {"NUL .txt", std::nullopt},
        {"prn/readme.txt", std::nullopt},
        {"data/COM1", std::nullopt},
        {"data\\com0.log", std::nullopt},
        {"LPT9", std::nullopt},
        {"lpt5.cfg/x", std::nullopt},
        {"CONIN$", std::nullopt},
        {"bin/conout$.txt", std::nullopt},
        {"name.", std::nullopt},
        {"name ", std::nullopt},
        {"folder./x.txt", std::nullopt},
        {"folder /x.txt", std::nullopt},
        {"...", std::nullopt},
        // The superscript digits one to three make device names too.
        {"COM\u00B9", std::nullopt},
        {"com\u00B2.txt", std::nullopt},
        {"data/Lpt\u00B3", std::nullopt},
        {"LPT\u00B9 .log", std::nullopt},
        {"lpt\u00B2/x", std::nullopt},
        {"COM\u00B3.tar.gz", std::nullopt},
        {"COM\u2074", "COM\u2074"},
        {"COM\u00B9\u00B9", "COM\u00B9\u00B9"},
        {"xCOM\u00B9", "xCOM\u00B9"},
        // Characters Windows refuses in a name, control characters included.
        {"a<b", std::nullopt},
        {"a>b.txt", std::nullopt},
        {"bin/a|b", std::nullopt},
        {"say \"hi\".txt", std::nullopt},
        {"what?", std::nullopt},
        {"data/*.pak", std::nullopt},
        {"tab\there", std::nullopt},
        {"line\nbreak/x", std::nullopt},
        {std::string("nul\0byte", 8), std::nullopt},
        {"escape\x1b[31m", std::nullopt},
        {"unit\x1fsep", std::nullopt},
        {"delete\x7f", "delete\x7f"},
        {"caf\u00e9 (1) [x] {y} #%&'+,;=@^`~!$.txt", "caf\u00e9 (1) [x] {y} #%&'+,;=@^`~!$.txt"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"nul-device.txt", "nul-device.txt"},
        {"data/a.con", "data/a.con"},
        {" leading blank", " leading blank"},
    };
    for (const auto& c : cases) {
        auto safe = safe_entry_name(c.name);
        // An accepted name must exist before it is read, hence the assertion ahead of the
        // comparison. In the other branch the result is read only for the failure message, which
        // is built only when a name was wrongly accepted.
        if (c.safe) {
            ASSERT_TRUE(safe) << c.name << ": " << safe.error();
            EXPECT_EQ(*safe, *c.safe) << c.name;
        } else {
            EXPECT_FALSE(safe) << c.name << " -> " << *safe;
        }
    }
}

// Names outside ASCII arrive as the system stores them (wide names on
// Windows); the permission bits only where there are any.
TEST(ExtractPackage, ExtractsFilesFoldersAndPermissions) {
    TempDir dir;
    const fs::path source = dir.path() / "source";
    // Enough files of both kinds that each reader gets a share.
    std::map<std::string, std::string> files;
    // The remainders by 3 and 5 spread the 40 rounds over all 15 folder pairs; round 7, for
    // example, writes to "level1/sub2/". Each round adds one file of random bytes, which hardly
    // compresses, and one of a single repeated letter, which compresses to almost nothing. The
    // round's number is also the random seed, so that a file given another's content would be
    // noticed.
    for (int i = 0; i < 40; ++i) {
        const std::string folder = "level" + std::to_string(i % 3) + "/sub" + std::to_string(i % 5) + "/";
        files[folder + "random" + std::to_string(i) + ".bin"] =
            random_bytes(50000 + i * 1000, static_cast<unsigned>(i));
        files[folder + "text" + std::to_string(i) + ".txt"] = std::string(200000, static_cast<char>('a' + i % 26));
    }
    files["bin/ashen-vigil.exe"] = "#!/bin/sh\necho game\n";
    files["bin/setuid-tool"] = "tool";
    files["empty.txt"] = "";
    files["données/é.txt"] = "accent";
    // No folder is made beforehand: the loop counts on `write_file` to make the parents of each
    // file.
    for (const auto& [name, bytes] : files) write_file(source / path_from_utf8(name), bytes);
    // No file implies this folder, so it reaches the target only if its own entry in the archive
    // is honoured.
    fs::create_directories(source / "empty-folder");
#ifndef _WIN32
    ::chmod((source / "bin/ashen-vigil.exe").c_str(), 0755);
    ::chmod((source / "bin/setuid-tool").c_str(), 06755);
    ::chmod((source / "level0").c_str(), 0750);
#endif

    // The package lies beside the source folder, not in it, so that the recursive zip of "."
    // cannot take in its own output.
    const fs::path package = dir.path() / "package.zip";
    auto zipped = zip({"-q", "-r"}, package, {"."}, source);
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;

    const fs::path target = dir.path() / "game.new";
    auto result = extract_package(package, target);
    ASSERT_TRUE(result) << result.error();

    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(fs::is_regular_file(target / path_from_utf8(name))) << name;
        EXPECT_EQ(read_file(target / path_from_utf8(name)), bytes) << name;
    }
    EXPECT_TRUE(fs::is_directory(target / "empty-folder"));
#ifndef _WIN32
    EXPECT_EQ(mode_of(target / "bin/ashen-vigil.exe"), 0755u);
    EXPECT_EQ(mode_of(target / "bin/setuid-tool"), 0755u);  // set-user-ID and set-group-ID dropped
    // Folders take their mode from the archive as well: 0750 is not what a folder gets by default
    // under the usual masks.
    EXPECT_EQ(mode_of(target / "level0"), 0750u);
#endif
    // The parent folder must hold the source, the package and the target and nothing more, which
    // would reveal a working file or folder left beside the target.
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.path())) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"source", "package.zip", "game.new"}));
}

// Game packages name their files in UTF-8, whether or not the archive sets the
// flag that says so (the zip tool of Linux and the archiver of macOS do not):
// the names arrive as written, on every system and in any locale.
TEST(ExtractPackage, NamesOutsideAsciiAreUtf8WithOrWithoutTheFlag) {
    const std::vector<std::string> names = {"données/é.txt", "日本語/ゲーム.bin", "Ça va/Ünïcödé ß.dat"};
    // 0x0800 is the flag that declares UTF-8 names. The bytes of the name are the same in both
    // rounds and only the flag differs, so both must give the same file.
    for (const std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x0800}}) {
        for (const auto& name : names) {
            SCOPED_TRACE(name + ", general-purpose flags " + std::to_string(flags));
            TempDir dir;
            const fs::path package = dir.path() / "package.zip";
            write_file(package, av::testing::crafted_zip({{name, "bytes of " + name, 0100644, flags}}));

            const fs::path target = dir.path() / "game.new";
            auto result = extract_package(package, target);
            // A failure is recorded and the loop goes on, so that one run reports every name and
            // flag that fails. An assertion would leave the whole test at the first.
            if (!result) {
                ADD_FAILURE() << result.error();
                continue;
            }
            std::set<std::string> found;
            for (const auto& entry : fs::recursive_directory_iterator(target)) {
                if (!entry.is_regular_file()) continue;
                // The generic form has forward slashes on every system, like the names in the
                // table. UTF-8 text comes as `char8_t`, so its characters are copied one by one
                // into an ordinary string for the comparison.
                const std::u8string relative = fs::relative(entry.path(), target).generic_u8string();
                found.emplace(relative.begin(), relative.end());
            }
            // Comparing the whole set, not just looking the name up, also catches a garbled second
            // copy.
            EXPECT_EQ(found, std::set<std::string>{name});
            EXPECT_EQ(read_file(target / path_from_utf8(name)), "bytes of " + name);
        }
    }
}

TEST(ExtractPackage, Zip64Archive) {
    TempDir dir;
    write_file(dir.path() / "source/bin/ashen-vigil.exe", "game");
    write_file(dir.path() / "source/data.txt", std::string(100000, 'z'));
    const fs::path package = dir.path() / "package.zip";
    // "-fz" forces the Zip64 records even on small files, so their reading is tested without an
    // archive of several gigabytes.
    auto zipped = zip({"-q", "-r", "-fz"}, package, {"."}, dir.path() / "source");
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    auto result = extract_package(package, dir.path() / "game.new");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(dir.path() / "game.new/bin/ashen-vigil.exe"), "game");
    EXPECT_EQ(read_file(dir.path() / "game.new/data.txt"), std::string(100000, 'z'));
}

// Archives made by some Windows tools separate steps with backslashes.
TEST(ExtractPackage, BackslashSeparatorsAndInnerParentSteps) {
    TempDir dir;
    const fs::path zip = dir.path() / "download.zip";
    // The third entry goes through a parent step that stays within the target:
    // "data/../readme.txt" must land as "readme.txt" at its top.
    write_file(zip, av::testing::crafted_zip({{"bin\\ashen-vigil.exe", "game"},
                                              {"data\\levels\\one.bin", "level"},
                                              {"data/../readme.txt", "lisez-moi"}}));
    auto result = extract_package(zip, dir.path() / "game.new");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(dir.path() / "game.new/bin/ashen-vigil.exe"), "game");
    EXPECT_EQ(read_file(dir.path() / "game.new/data/levels/one.bin"), "level");
    EXPECT_EQ(read_file(dir.path() / "game.new/readme.txt"), "lisez-moi");
}

TEST(ExtractPackage, MissingArchiveIsTheSystemFailure) {
    TempDir dir;
    auto result = extract_package(dir.path() / "download.zip", dir.path() / "game.new");
    ASSERT_FALSE(result);
#ifdef _WIN32
    // The system's message in the user's language (Wine's differs from Windows').
    EXPECT_TRUE(result.error().ends_with(". (os error 2)")) << result.error();
#else
    // The system's message comes alone, without the "Extraction impossible : " that opens the
    // errors about an archive's content.
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
#endif
    // A failure to open the archive must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(dir.path() / "game.new"));
}

TEST(ExtractPackage, NotAZipArchive) {
    TempDir dir;
    write_file(dir.path() / "download.zip", "this is not an archive at all, only text");
    auto result = extract_package(dir.path() / "download.zip", dir.path() / "game.new");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Extraction impossible : ")) << result.error();
    // The exact reason is left open, but there must be one: an error made of the prefix alone
    // fails here.
    EXPECT_GT(result.error().size(), std::string("Extraction impossible : ").size());
}

TEST(ExtractPackage, HostileArchivesWriteNothingOutsideTheTarget) {
    TempDir dir;
    const fs::path root = dir.path();
    // The absolute name points into the test's own temporary folder, so that a write through it
    // would be seen below and removed with the folder.
    const std::string absolute = (root / "abs-evil.txt").string();
    const std::string ok = "ok.txt";

    struct Case {
        std::string label;
        std::vector<CraftedEntry> entries;
    };
    // Most cases open with a harmless entry, so the archive must be refused for what comes after
    // it. After the name and bytes come the mode, the flags and the compression method: 040755
    // makes a folder, 0120777 a symbolic link whose bytes are its destination. The link to ".."
    // leads from the target to `root`, where the entry after it would then put "evil.txt".
    std::vector<Case> cases = {
        {"parent step", {{ok, "fine"}, {"../evil.txt", "evil"}}},
        {"parent step inside", {{ok, "fine"}, {"sub/../../evil.txt", "evil"}}},
        {"parent folder entry", {{"../evil-folder/", "", 040755}}},
        {"absolute", {{ok, "fine"}, {absolute, "evil"}}},
        {"drive letter", {{ok, "fine"}, {"C:/evil.txt", "evil"}}},
        {"drive relative", {{ok, "fine"}, {"C:evil.txt", "evil"}}},
        {"unc backslashes", {{ok, "fine"}, {"\\\\server\\share\\evil.txt", "evil"}}},
        {"unc slashes", {{ok, "fine"}, {"//server/share/evil.txt", "evil"}}},
        {"backslash parent", {{ok, "fine"}, {"sub\\..\\..\\evil.txt", "evil"}}},
        {"symbolic link then through it", {{"link", "..", 0120777}, {"link/evil.txt", "evil"}}},
        {"symbolic link to a file", {{"passwd", "/etc/passwd", 0120777}}},
        {"unsupported method", {{ok, "fine"}, {"packed.bin", "not really imploded", 0100644, 0, 6}}},
        {"encrypted flag", {{ok, "fine"}, {"secret.txt", std::string(12, 'x') + "secret", 0100644, 1, 0}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path zip = root / "download.zip";
        write_file(zip, av::testing::crafted_zip(c.entries));
        const fs::path target = root / "game.new";
        fs::remove_all(target);
        // Taken once the archive is written and the old target removed, so that only the
        // extraction can make the two listings differ.
        const auto before = tree(root, target);

        auto result = extract_package(zip, target);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Extraction impossible : ")) << result.error();
        EXPECT_GT(result.error().size(), std::string("Extraction impossible : ").size());

        auto after = tree(root, target);
        after.erase("game.new");
        EXPECT_EQ(after, before);
        // The target is a direct child of `root`, so one step too many lands exactly here. These
        // checks name the places where the parent, absolute and folder cases would write.
        EXPECT_FALSE(fs::exists(root / "evil.txt"));
        EXPECT_FALSE(fs::exists(root / "abs-evil.txt"));
        EXPECT_FALSE(fs::exists(root / "evil-folder"));
        // `is_symlink` looks at the name itself, not at where it leads, and is simply false when
        // the target was never made.
        EXPECT_FALSE(fs::is_symlink(target / "link"));
        EXPECT_FALSE(fs::is_symlink(target / "passwd"));
    }
}

// A name Windows cannot hold fails the extraction wherever it runs, with the
// extraction's text naming the entry (control characters escaped), before
// anything is written: a package extracts alike on every system.
TEST(ExtractPackage, NamesWindowsCannotHoldAreRefusedOnEverySystem) {
    TempDir dir;
    const struct {
        std::string name;
        std::string quoted;
    } cases[] = {
        {"bin/COM\u00B9", "\"bin/COM\u00B9\""},
        {"lpt\u00B3.txt", "\"lpt\u00B3.txt\""},
        {"save|1.dat", "\"save|1.dat\""},
        {"data/<title>.txt", "\"data/<title>.txt\""},
        {"why?.txt", "\"why?.txt\""},
        {"all*.pak", "\"all*.pak\""},
        {"quote\".txt", "\"quote\\\".txt\""},
        {"bell\x07.txt", "\"bell\\u0007.txt\""},
        {"two\nlines.txt", "\"two\\nlines.txt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = dir.path() / "download.zip";
        write_file(zip, av::testing::crafted_zip({{"ok.txt", "fine"}, {c.name, "data"}}));
        const fs::path target = dir.path() / "game.new";
        fs::remove_all(target);
        auto result = extract_package(zip, target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Extraction impossible : entry name that Windows cannot hold as a file: " + c.quoted);
        // The harmless entry comes first in the archive, so its absence shows that the names are
        // all checked before the first write, not each in its turn.
        EXPECT_FALSE(fs::exists(target / "ok.txt"));
    }
}

// An entry may not inflate beyond what the archive declares for it: the free
// space was found enough for the declared sizes. Nothing beyond them is
// written, whether the entry is stored or deflated.
TEST(ExtractPackage, EntriesLargerThanDeclaredAreDamaged) {
    TempDir dir;
    // Deflated by the zip tool, then its declared size cut to 1000 bytes.
    write_file(dir.path() / "source/big.bin", std::string(4 << 20, '\0'));
    const fs::path made = dir.path() / "made.zip";
    auto zipped = zip({"-q", "-X"}, made, {"big.bin"}, dir.path() / "source");
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    std::string deflated = read_file(made);
    // Writes 1000 over the four bytes at `at`, lowest byte first as zip headers store numbers: E8
    // 03 00 00.
    const auto patch_size = [&deflated](std::size_t at) {
        const std::uint32_t declared = 1000;
        for (int i = 0; i < 4; ++i) deflated[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
    };
    ASSERT_EQ(deflated.compare(0, 4, "PK\x03\x04"), 0);
    // The declared size stands twice, 22 bytes into the entry's local header and 24 bytes into its
    // record in the central directory. Both are changed, so that the headers agree and the entry's
    // real length is the only thing wrong.
    patch_size(22);
    const auto central = deflated.find("PK\x01\x02");
    // Checked before the offset is used: adding 24 to `npos` would wrap round to a small index and
    // patch the wrong bytes.
    ASSERT_NE(central, std::string::npos);
    patch_size(central + 24);

    struct Case {
        const char* label;
        std::string archive;
    };
    // The last field of a crafted entry is its declared size: 1 MiB of data is declared as 1000
    // bytes, then 17 bytes as 0. A declared size of 0 is a limit like any other and not a sign
    // that the size is unknown.
    const Case cases[] = {
        {"deflated", deflated},
        {"stored", av::testing::crafted_zip({{"big.bin", std::string(1 << 20, 'x'), 0100644, 0, 0, 1000}})},
        {"stored, declared empty", av::testing::crafted_zip({{"big.bin", "more than nothing", 0100644, 0, 0, 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path package = dir.path() / "download.zip";
        write_file(package, c.archive);
        const fs::path target = dir.path() / "game.new";
        fs::remove_all(target);
        auto result = extract_package(package, target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Extraction impossible : entry larger than its declared size: \"big.bin\"");
        // The file may or may not exist after the failure, and either is accepted. The error code
        // keeps a missing file from throwing; one that was begun may hold 1000 bytes at most.
        std::error_code error;
        const auto written = fs::file_size(target / "big.bin", error);
        if (!error) {
            EXPECT_LE(written, 1000u);
        }
    }
}

// An archive of more entries than any game has is refused before a single
// file or folder is made.
TEST(ExtractPackage, TooManyEntriesAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    std::vector<CraftedEntry> entries;
    entries.reserve(av::install::kMaxEntries + 1);
    // The bound is inclusive, which makes one entry more than the limit: "f0" to "f200000", the
    // smallest archive that must be refused.
    for (std::size_t i = 0; i <= av::install::kMaxEntries; ++i)
        entries.push_back({std::string("f").append(std::to_string(i)), ""});
    const fs::path package = dir.path() / "download.zip";
    write_file(package, av::testing::crafted_zip(entries));
    const fs::path target = dir.path() / "game.new";
    auto result = extract_package(package, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Extraction impossible : the archive holds more than 200000 entries");
    EXPECT_FALSE(fs::exists(target));
}

#ifndef _WIN32
// Whatever the archive says and whatever the process's mask, nothing that the
// extraction makes is writable by the group or others; the executable bits
// stay.
TEST(ExtractPackage, NothingExtractedIsWritableByOthers) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t mode;  // file type and permission bits in the archive
        unsigned expected;
    };
    // The expected mode is the archive's with the write bits of group and others (022) cleared:
    // 0664 becomes 0644 and 0770 becomes 0750. Nothing is added, so 0600 stays as it is, and the
    // sticky bit is kept.
    const Case cases[] = {
        {"world-writable.exe", 0100777, 0755}, {"group-writable.txt", 0100664, 0644},  {"all-write.txt", 0100666, 0644},
        {"private.txt", 0100600, 0600},        {"open-folder/", 040777, 0755},         {"group-folder/", 040770, 0750},
        {"sticky-folder/", 041777, 01755},     {"deep/inner/file.txt", 0100644, 0644},  // its folders are made without
                                                                                        // entries
    };
    std::vector<CraftedEntry> entries;
    for (const auto& c : cases) entries.push_back({c.name, std::string(c.name).ends_with("/") ? "" : "x", c.mode});
    const fs::path package = dir.path() / "download.zip";
    write_file(package, av::testing::crafted_zip(entries));
    const fs::path target = dir.path() / "game.new";
    // With a mask of 0 the system clears no bits itself, so modes can be tight only through the
    // extraction's own work. The mask belongs to the whole process and is put back before the
    // assertion, which could leave the test early.
    const mode_t mask = ::umask(0);
    auto result = extract_package(package, target);
    ::umask(mask);
    ASSERT_TRUE(result) << result.error();
    for (const auto& c : cases) {
        EXPECT_EQ(mode_of(target / c.name), c.expected) << c.name;
    }
    // No entry states a mode for these folders, so only the absence of write access for group and
    // others is required, not an exact value.
    for (const char* folder : {"", "deep", "deep/inner"}) {
        EXPECT_EQ(mode_of(target / folder) & 022u, 0u) << folder;
    }
}

// A link standing where an entry is written is replaced, never written
// through, even when the entry comes a second time.
TEST(ExtractPackage, ALinkAtAnEntrysNameIsNotWrittenThrough) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside.txt";
    write_file(outside, "keep");
    const fs::path target = dir.path() / "game.new";
    fs::create_directories(target);
    // The link is in place before the extraction, so opening "a.txt" for writing in the plain way
    // would follow it and overwrite the file outside.
    fs::create_symlink(outside, target / "a.txt");
    const fs::path package = dir.path() / "download.zip";
    write_file(package, av::testing::crafted_zip({{"a.txt", "first"}, {"a.txt", "second"}}));
    auto result = extract_package(package, target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_FALSE(fs::is_symlink(target / "a.txt"));
    // Of two entries with the same name, the later one wins.
    EXPECT_EQ(read_file(target / "a.txt"), "second");
}
#endif

TEST(ExtractPackage, PasswordProtectedArchiveFails) {
    TempDir dir;
    write_file(dir.path() / "source/secret.txt", "secret");
    const fs::path package = dir.path() / "download.zip";
    // Here the zip tool really encrypts the entry, where the hostile cases only set the flag on
    // plain bytes.
    auto zipped = zip({"-q", "-P", "password"}, package, {"secret.txt"}, dir.path() / "source");
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    auto result = extract_package(package, dir.path() / "game.new");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Extraction impossible : ")) << result.error();
    // No file may stand under the entry's name, not even an empty or still encrypted one that
    // could pass for the real content.
    EXPECT_FALSE(fs::exists(dir.path() / "game.new/secret.txt"));
}
