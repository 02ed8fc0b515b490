// The game tree's paths at any depth: the extended form that Windows opens
// past 260 characters, and the listing and removal of folders, on real files.

#include "platform/files.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/windows.hpp"
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using av::platform::extended_path;
using av::platform::list_folder;
using av::platform::remove_tree;
using av::testing::random_bytes;
using av::testing::TempDir;

namespace {

// A chain of folders below `base` whose deepest one lies past `length`
// characters; made through the extended form, as the system needs it there.
fs::path deep_folder(const fs::path& base, std::size_t length) {
    // The length counts the whole native path, `base` included, and not the steps alone. Each step
    // adds a separator and 22 characters while its number has one digit, one more from step 10 on.
    // A base of 40 characters with a length of 300 reaches 270 after ten steps, 294 after eleven
    // and stops at 318 after twelve.
    fs::path folder = base;
    for (int i = 0; folder.native().size() <= length; ++i) {
        folder /= "level-" + std::to_string(i) + "-of-a-deep-tree";
    }
    // Only the call gets the extended form. The path returned is the plain one, so callers can
    // append names to it and must extend the result themselves before handing it to the standard
    // library.
    fs::create_directories(extended_path(folder));
    return folder;
}

void write_at(const fs::path& path, const std::string& bytes) {
    // Binary mode keeps "\n" a single byte on Windows, so contents compare exactly. The folder
    // must exist already, as nothing here makes it. A failed assertion returns from this helper
    // alone; the test that called it goes on.
    std::FILE* file = av::platform::open_file(extended_path(path), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // The stream buffers, so a write that fails late may show up only when closing.
    EXPECT_EQ(std::fclose(file), 0);
}

bool present(const fs::path& path) {
    // The link itself is looked at, not its target, so a dangling link counts as present. With the
    // error code nothing is thrown for a missing path, and a status that cannot be had at all
    // (file type none) reads as absent.
    std::error_code error;
    return fs::exists(fs::symlink_status(extended_path(path), error));
}

struct Listed {
    std::string name;
    bool folder;
    bool link;
    bool operator==(const Listed&) const = default;
};

// The listing of `folder` in name order (the system's order is its own).
std::vector<Listed> listed(const fs::path& folder) {
    // The path goes in unextended, unlike in the other helpers: for a deep folder on Windows, the
    // extended form is left to list_folder.
    auto entries = list_folder(folder);
    EXPECT_TRUE(entries) << entries.error();
    std::vector<Listed> names;
    // A failed listing has been reported above and goes on as an empty one, so the caller's
    // comparison fails too instead of reading a value that is not there.
    for (const auto& entry : entries.value_or(std::vector<av::platform::FolderEntry>())) {
        names.push_back({av::platform::path_utf8_lossy(entry.name), entry.folder, entry.link});
    }
    // Names within one folder are unique, so the name alone settles the order.
    std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return names;
}

}  // namespace

TEST(ExtendedPath, FormsTheSystemOpensAtAnyLength) {
    struct Case {
        const char* label;
        fs::path path;
        fs::path extended;
    };
#ifdef _WIN32
    // Two such steps below a drive make 3 + 200 + 1 + 200 = 404 characters, while each single name
    // stays within the 255 that a file system usually allows.
    const std::wstring long_step(200, L'x');
    const Case cases[] = {
        {"drive path", LR"(C:\Users\Ana\AppData\Roaming\Ashen Vigil\game)",
         LR"(\\?\C:\Users\Ana\AppData\Roaming\Ashen Vigil\game)"},
        {"forward slashes", L"c:/games/Ashen Vigil/bin/ashen-vigil.exe",
         LR"(\\?\c:\games\Ashen Vigil\bin\ashen-vigil.exe)"},
        {"dot and dot-dot steps", LR"(C:\a\.\b\..\c\.\d\..)", LR"(\\?\C:\a\c)"},
        {"dot-dot never above the drive", LR"(C:\a\..\..\..\b)", LR"(\\?\C:\b)"},
        {"doubled and trailing separators", LR"(C:\a\\b/\c\)", LR"(\\?\C:\a\b\c)"},
        {"drive root", LR"(C:\)", LR"(\\?\C:\)"},
        {"past 260 characters", L"D:\\" + long_step + L"\\" + long_step,
         L"\\\\?\\D:\\" + long_step + L"\\" + long_step},
        {"network share", LR"(\\server\share\games\x)", LR"(\\?\UNC\server\share\games\x)"},
        {"network share with forward slashes and steps", L"//server/share/games/./x/../y",
         LR"(\\?\UNC\server\share\games\y)"},
        {"dot-dot never above the share", LR"(\\server\share\a\..\..\..\b)", LR"(\\?\UNC\server\share\b)"},
        {"the share itself", LR"(\\server\share\)", LR"(\\?\UNC\server\share)"},
        {"prefixed drive path", LR"(\\?\C:\a\.\b)", LR"(\\?\C:\a\.\b)"},
        {"prefixed share", LR"(\\?\UNC\server\share\a\..\b)", LR"(\\?\UNC\server\share\a\..\b)"},
        {"device path", LR"(\\.\pipe\ashen)", LR"(\\.\pipe\ashen)"},
        {"relative", LR"(game\bin\..\x)", LR"(game\bin\..\x)"},
        {"relative with forward slashes", L"./game/x", L"./game/x"},
        {"relative to a drive's folder", LR"(C:game\x)", LR"(C:game\x)"},
        {"rooted without a drive", LR"(\game\x)", LR"(\game\x)"},
        {"empty", L"", L""},
    };
#else
    // No limit to lift: every path stays as it is.
    const std::string long_step(200, 'x');
    const Case cases[] = {
        {"absolute", "/home/ana/.config/Ashen Vigil/game", "/home/ana/.config/Ashen Vigil/game"},
        {"dot and dot-dot steps", "/a/./b/../c", "/a/./b/../c"},
        {"past 260 characters", "/" + long_step + "/" + long_step, "/" + long_step + "/" + long_step},
        {"backslashes are name characters", R"(C:\a\..\b)", R"(C:\a\..\b)"},
        {"relative", "game/bin/../x", "game/bin/../x"},
        {"empty", "", ""},
    };
#endif
    // The native strings are compared because fs::path equality works by elements: it would take
    // doubled separators, and on Windows forward and backward slashes, as equal, and hide the very
    // differences these cases are about.
    for (const auto& c : cases) {
        EXPECT_EQ(extended_path(c.path).native(), c.extended.native()) << c.label;
    }
}

// A tree whose deepest entries lie past 300 characters is listed at its own
// depth, and removed whole.
TEST(GameFolders, ATreePastTheWindowsLengthIsListedAndRemoved) {
    // The tree sits one level below the temporary folder, so that the end of the test can tell the
    // removal of `game` from a removal that went further up.
    TempDir dir;
    const fs::path game = dir.path() / "game";
    const fs::path deep = deep_folder(game, 300);
    ASSERT_GT(deep.native().size(), 300u);
    write_at(deep / "texture.bin", random_bytes(5000, 1));
    write_at(deep / "ashen-vigil.exe", "MZ");
    // A folder inside the deep folder, with a file in it, makes the removal descend again beyond
    // 300 characters and empty each level before its parent.
    fs::create_directories(extended_path(deep / "sounds" / "ambient"));
    write_at(deep / "sounds" / "ambient" / "wind.ogg", "ogg");
    write_at(game / "version.txt", "1.0.0\n");
#ifdef _WIN32
    // A read-only file stops DeleteFileW; the removal takes it all the same.
    ASSERT_TRUE(::SetFileAttributesW(extended_path(deep / "texture.bin").c_str(), FILE_ATTRIBUTE_READONLY));
#endif

    // Only direct entries are expected: "ambient" and "wind.ogg" lie below "sounds" and must not
    // show up here.
    EXPECT_EQ(listed(deep), (std::vector<Listed>{
                                {"ashen-vigil.exe", false, false},
                                {"sounds", true, false},
                                {"texture.bin", false, false},
                            }));
    EXPECT_EQ(listed(game), (std::vector<Listed>{
                                {"level-0-of-a-deep-tree", true, false},
                                {"version.txt", false, false},
                            }));
    // Making the same bytes again from the same two arguments stands in for keeping a copy. The
    // check has to come before the removal.
    EXPECT_EQ(av::platform::read_file(extended_path(deep / "texture.bin")), random_bytes(5000, 1));

    auto removed = remove_tree(game);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(present(deep / "texture.bin"));
    EXPECT_FALSE(present(game));
    // The parent of the removed tree must survive.
    EXPECT_TRUE(present(dir.path()));
    // Nothing there is nothing to remove.
    EXPECT_TRUE(remove_tree(game));
    // Here the parent folders are missing as well, not just the last name as in the check before.
    EXPECT_TRUE(remove_tree(deep / "texture.bin"));
}

TEST(GameFolders, OneFileIsRemovedAlone) {
    TempDir dir;
    write_at(dir.path() / "download.zip", "PK");
    write_at(dir.path() / "installed.json", "{}");
    // The path names a file, so the removal must not depend on listing it as a folder first; its
    // neighbour must stay.
    ASSERT_TRUE(remove_tree(dir.path() / "download.zip"));
    EXPECT_FALSE(present(dir.path() / "download.zip"));
    EXPECT_TRUE(present(dir.path() / "installed.json"));
}

TEST(GameFolders, AFolderThatCannotBeListedIsAFailure) {
    TempDir dir;
    // A missing folder is an error for list_folder, though remove_tree counts a missing path as
    // success. The second check does the same for a path that exists but is a file.
    EXPECT_FALSE(list_folder(dir.path() / "missing"));
    write_at(dir.path() / "file", "x");
    EXPECT_FALSE(list_folder(dir.path() / "file"));
}

#ifndef _WIN32
// Links are listed as links and removed as links: what they lead to is kept.
// Symbolic links need a privilege on Windows that a player lacks.
TEST(GameFolders, LinksAreRemovedNeverEntered) {
    TempDir dir;
    const fs::path game = dir.path() / "game";
    // The link targets lie outside `game`, so a removal that followed a link would destroy
    // something the last check reads.
    const fs::path saves = dir.path() / "saves";
    fs::create_directories(saves);
    write_at(saves / "slot1.sav", "progress");
    fs::create_directories(game);
    fs::create_directory_symlink(saves, game / "saves-link");
    fs::create_symlink(saves / "slot1.sav", game / "slot-link");
    fs::create_symlink(dir.path() / "nowhere", game / "dangling");
    // The link to a folder is listed with `folder` false, so code that descends wherever `folder`
    // is true never passes through it. The dangling link is listed like the others, although its
    // target never existed.
    EXPECT_EQ(listed(game), (std::vector<Listed>{
                                {"dangling", false, true},
                                {"saves-link", false, true},
                                {"slot-link", false, true},
                            }));

    ASSERT_TRUE(remove_tree(game));
    EXPECT_FALSE(present(game));
    EXPECT_EQ(av::testing::read_file(saves / "slot1.sav"), "progress");
}
#endif
