/*
 * Takes the self-update from downloaded bytes to a started installer, then to the clean-up
 * afterwards. Bytes are recognised as a setup program or an msi package, if need be from inside a
 * zip; the kind then decides the program to run, its parameter text and the extension of the file
 * written. The later tests plant folders and check which of them remove_ended_installer_folders
 * deletes and counts. write_installer finds the temporary folder through an environment variable,
 * which its tests set under a guard, while the sweep is handed its folder as an argument.
 * Expectations differ by system: an installer is started and swept on Windows alone.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/windows.hpp"

#include <aclapi.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "testing.hpp"
#include "update/installer.hpp"
#include "platform/installer.hpp"

namespace {

using av::update::InstallerKind;
using av::update::InstallMode;
using av::update::recognise_installer;

// The length is given by hand: 8 signature bytes and the 9 characters of " msi body" make 17.
// Change it with the text, as a larger count would read past the literal. The space after \xE1
// also ends that escape, which would otherwise swallow any hex digit that followed.
const std::string compound_file("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi body", 17);

// Builds the archive on disk and hands back its bytes, since recognise_installer works on memory.
// The file is read into the return value before dir is destroyed, so nothing returned depends on
// the folder.
std::string zip_of(const std::map<std::string, std::string>& files) {
    av::testing::TempDir dir;
    const auto zip = dir.path() / "package.zip";
    av::testing::make_zip(zip, files);
    return av::testing::read_file(zip);
}

// Recognition yields both a kind and the bytes to run. For a bare installer these are the input
// itself; for a zip they are the entry found inside, so the payload differs from what was passed
// in.
TEST(InstallerKind, RecognisedByFirstBytes) {
    const std::string setup = "MZ\x90\x00 setup program";
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        InstallerKind kind;
        std::string payload;
    };
    // Rows with ok set to false leave kind and payload empty, and the loop does not read them.
    // Among the zips, an installer in a subfolder is found, while setup.exe.txt, which has .exe
    // only in the middle of its name, does not count. The short rows cover input that ends before
    // a full signature: no bytes, one byte, and 7 of the 8 compound-file bytes.
    const Case cases[] = {
        {"executable", setup, true, InstallerKind::nsis, setup},
        {"windows installer package", compound_file, true, InstallerKind::msi, compound_file},
        {"zip holding the setup program",
         zip_of({{"readme.txt", "hello"}, {"Ashen Vigil Launcher_0.1.0_x64-setup.exe", setup}}), true,
         InstallerKind::nsis, setup},
        {"zip holding a package in a folder", zip_of({{"dist/launcher.msi", compound_file}}), true, InstallerKind::msi,
         compound_file},
        {"zip without an installer", zip_of({{"readme.txt", "hello"}, {"setup.exe.txt", "no"}}), false, {}, {}},
        {"text", "hello world", false, {}, {}},
        {"empty", "", false, {}, {}},
        {"lone M", "M", false, {}, {}},
        {"PK without a zip marker", "PK\x01\x02 nothing", false, {}, {}},
        {"truncated compound-file signature", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), false, {}, {}},
        {"gzip", "\x1f\x8b\x08\x00", false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto r = recognise_installer(c.bytes);
        if (c.ok) {
            // Must be an ASSERT, because the next lines dereference r. It ends the whole test, so
            // rows after a failing one are not run.
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(r->kind, c.kind) << c.name;
            EXPECT_EQ(r->bytes, c.payload) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            // Each refusal gives the same text, whether the input was empty, cut short or a zip
            // with nothing to install.
            EXPECT_EQ(r.error(), "invalid updater binary format") << c.name;
        }
    }
}

// The boolean decides whether the launch arguments are passed on: with false, "--x" is dropped.
// With true they follow /ARGS as separate, still unquoted elements, so /ARGS has to come last, and
// it is there even when the list is empty. The basic_ui mode adds no switch of its own, leaving
// /UPDATE first.
TEST(InstallerParameters, Nsis) {
    using V = std::vector<std::string>;
    EXPECT_EQ(av::update::nsis_parameters(InstallMode::passive, false, {"--x"}), (V{"/P", "/UPDATE"}));
    EXPECT_EQ(av::update::nsis_parameters(InstallMode::passive, true, {"--a", "b c"}),
              (V{"/P", "/UPDATE", "/R", "/ARGS", "--a", "b c"}));
    EXPECT_EQ(av::update::nsis_parameters(InstallMode::quiet, false, {}), (V{"/S", "/UPDATE"}));
    EXPECT_EQ(av::update::nsis_parameters(InstallMode::basic_ui, true, {}), (V{"/UPDATE", "/R", "/ARGS"}));
}

TEST(InstallerParameters, Msiexec) {
    using V = std::vector<std::string>;
    const std::filesystem::path pkg = "C:\\Temp\\u\\setup.msi";
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::passive, false, {"x"}),
              (V{"/i", pkg.string(), "/passive", "/promptrestart"}));
    // The launch arguments travel inside one property, so they are quoted twice. First each is
    // quoted for a command line and joined: --a "b \"c\"". Then each quote in that text is doubled
    // and the whole wrapped in quotes, so the end \"" becomes five quotes after the backslash: two
    // for the escaped one, two for the closing one and one for the wrapper.
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::passive, true, {"--a", "b \"c\""}),
              (V{"/i", pkg.string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                 R"(LAUNCHAPPARGS="--a ""b \""c\""""")"}));
    // Index 2 is the mode switch, which follows /i and the package path.
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::quiet, false, {})[2], "/quiet");
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::basic_ui, false, {})[2], "/qb+");
    // With a Windows folder the program is a full path under System32; without one it is the bare
    // name.
    EXPECT_EQ(av::update::msiexec_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(av::update::msiexec_program(std::nullopt), "msiexec.exe");
}

// An nsis installer is itself the program, and its path stays unquoted there even with a space in
// it. An msi is run by msiexec, so its path moves into the parameters, where the space does call
// for quotes.
TEST(InstallerParameters, LaunchLines) {
    const auto nsis = av::update::installer_launch(InstallerKind::nsis, "C:\\Temp\\a b\\setup.exe",
                                                   InstallMode::passive, true, {"--flag", "two words"}, std::nullopt);
    EXPECT_EQ(nsis.program, "C:\\Temp\\a b\\setup.exe");
    EXPECT_EQ(nsis.parameters, R"(/P /UPDATE /R /ARGS --flag "two words")");
    const auto msi = av::update::installer_launch(InstallerKind::msi, "C:\\Temp\\a b\\setup.msi", InstallMode::passive,
                                                  true, {"--flag"}, std::string("C:\\Windows"));
    EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
    // LAUNCHAPPARGS already carries its own quotes and is not quoted again: the ordinary rule,
    // seeing a quote in it, would wrap the whole property and escape the inner quotes.
    EXPECT_EQ(msi.parameters,
              R"(/i "C:\Temp\a b\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--flag")");
}

TEST(InstallerParameters, WindowsQuoting) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "plain"},
                 {"", R"("")"},
                 {"two words", R"("two words")"},
                 {R"(say "hi")", R"("say \"hi\"")"},
                 {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
                 {R"(C:\no\space)", R"(C:\no\space)"},
                 {R"(a\"b)", R"("a\\\"b")"}};
    for (const auto& c : cases) EXPECT_EQ(av::update::quote_windows_argument(c.in), c.out) << c.in;
}

// The variable that names the temporary folder: TMP (then TEMP) on Windows.
#ifdef _WIN32
constexpr const char* kTemporaryFolderVariable = "TMP";
#else
constexpr const char* kTemporaryFolderVariable = "TMPDIR";
#endif

TEST(InstallerFile, WrittenIntoANewPrivateFolder) {
    av::testing::TempDir tmp;
    // Declared after tmp and so destroyed before it: the guard is done with the variable while the
    // folder it named still exists.
    av::testing::EnvGuard env;
    env.set(kTemporaryFolderVariable, av::platform::path_utf8_lossy(tmp.path()));
    const av::update::Installer exe{InstallerKind::nsis, "MZ setup"};
    const auto first = av::update::write_installer(exe);
    const auto second = av::update::write_installer({InstallerKind::msi, compound_file});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->extension(), ".exe");
    EXPECT_EQ(second->extension(), ".msi");
    // Two writes under the same temporary folder must not share a subfolder, and each installer
    // sits exactly one level below the temporary folder.
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->parent_path().parent_path(), tmp.path());
    EXPECT_EQ(av::testing::read_file(*first), "MZ setup");
    EXPECT_EQ(av::testing::read_file(*second), compound_file);
#ifndef _WIN32
    // The word struct is needed, as stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
    // The mask keeps the permission bits alone, without the file type. 0700 means that no other
    // user can list, enter or change the folder that holds the installer.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

// The temporary folder does not exist, and write_installer must report that instead of creating
// it, which would succeed for a test run as root. Only the "(os error " part is compared, because
// the number and wording vary by system.
TEST(InstallerFile, UnwritableTemporaryFolderIsAnError) {
    av::testing::EnvGuard env;
#ifdef _WIN32
    env.set(kTemporaryFolderVariable, "Z:\\nonexistent-ashen-vigil-tmp\\");
#else
    env.set(kTemporaryFolderVariable, "/nonexistent-ashen-vigil-tmp");
#endif
    const auto r = av::update::write_installer({InstallerKind::nsis, "MZ"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

#ifdef _WIN32
// The parent folder exists, so the failure is about the file itself: 2 is the Windows code for a
// file not found, where a missing folder would give 3. The system's own wording between prefix and
// suffix is left unchecked.
TEST(InstallerStart, AMissingInstallerIsTheSystemFailure) {
    av::testing::TempDir tmp;
    const auto missing = av::platform::path_utf8_lossy(tmp.path() / "setup.exe");
    const auto r = av::platform::start_installer(missing, "/P /UPDATE");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the installer could not be started: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("(os error 2)")) << r.error();
}
#else
// The refusal names the path it was given, and the parameters do not appear in it.
TEST(InstallerStart, RefusedOnThisSystem) {
    const auto r = av::platform::start_installer("/tmp/x/setup.exe", "/P /UPDATE");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the Windows installer /tmp/x/setup.exe cannot be started on this system");
}
#endif

}  // namespace

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Both systems run the same table below; where this is false, the expected count is zero and each
// planted entry must still be there.
constexpr bool kSweptHere = true;
#else
// Nothing of the self-update outlives its attempt on Linux, where the
// installer never runs: the sweep looks at nothing there.
constexpr bool kSweptHere = false;
#endif

// What stands in the temporary folder, planted by the test.
struct Planted {
    const char* label;
    // Creates one row's entries in the temporary folder. The rows share that folder, so their
    // names must not collide.
    std::function<void(const fs::path& temp)> plant;
    std::vector<std::string> kept;  // what is still there when nothing of it goes
    bool goes;                      // where the sweep runs
};

// Only a folder that the self-update wrote, whose installer has ended, goes:
// one holding its installer alone, or nothing. A folder that holds anything
// else, a file or a link of that name, a folder of another name are left
// exactly as they are; on Linux everything is.
TEST(InstallerFolders, OnlyEndedInstallersFoldersGo) {
    // Returns a function that runs only later, in the planting loop. It captures name and files by
    // copy, because the arguments they refer to are gone by then. The folder is created apart from
    // its files so that an empty list still leaves an empty folder.
    const auto folder = [](const std::string& name, const std::vector<std::string>& files) {
        return [name, files](const fs::path& temp) {
            fs::create_directories(temp / name);
            for (const auto& file : files) av::testing::write_file(temp / name / file, "MZ");
        };
    };
    const Planted cases[] = {
        {"its installer",
         folder("ashen-vigil-update-1", {"ashen-vigil-launcher-setup.exe"}),
         {"ashen-vigil-update-1/ashen-vigil-launcher-setup.exe", "ashen-vigil-update-1"},
         true},
        {"its package",
         folder("ashen-vigil-update-2", {"ashen-vigil-launcher-setup.msi"}),
         {"ashen-vigil-update-2/ashen-vigil-launcher-setup.msi", "ashen-vigil-update-2"},
         true},
        {"emptied", folder("ashen-vigil-update-3", {}), {"ashen-vigil-update-3"}, true},
        {"its installer and another file",
         folder("ashen-vigil-update-4", {"ashen-vigil-launcher-setup.exe", "notes.txt"}),
         {"ashen-vigil-update-4/ashen-vigil-launcher-setup.exe", "ashen-vigil-update-4/notes.txt"},
         false},
        {"a name the self-update never writes",
         folder("ashen-vigil-update-5", {"setup.exe"}),
         {"ashen-vigil-update-5/setup.exe"},
         false},
        {"a folder inside",
         folder("ashen-vigil-update-6", {"ashen-vigil-launcher-setup.exe/x"}),
         {"ashen-vigil-update-6/ashen-vigil-launcher-setup.exe/x"},
         false},
        {"a folder of another name",
         folder("other-update-7", {"ashen-vigil-launcher-setup.exe"}),
         {"other-update-7/ashen-vigil-launcher-setup.exe"},
         false},
        {"a file of that name",
         [](const fs::path& temp) { av::testing::write_file(temp / "ashen-vigil-update-8", "a file"); },
         {"ashen-vigil-update-8"},
         false},
#ifndef _WIN32
        {"a link of that name to a folder of installers",
         [](const fs::path& temp) {
             // The target folder is not created first; write_file is relied on to make it. Its
             // content alone would qualify for removal, so only the fact that the entry is a link
             // sets this row apart.
             av::testing::write_file(temp / "target" / "ashen-vigil-launcher-setup.exe", "MZ");
             fs::create_directory_symlink(temp / "target", temp / "ashen-vigil-update-9");
         },
         {"target/ashen-vigil-launcher-setup.exe", "ashen-vigil-update-9"},
         false},
        {"an installer that is a link to the player's file",
         [](const fs::path& temp) {
             av::testing::write_file(temp / "player" / "session.ini", "pseudo=p\n");
             fs::create_directories(temp / "ashen-vigil-update-10");
             // The link bears the exact name of an installer, so a check by name alone would take
             // it for one. Both the link and the file it points to must survive.
             fs::create_symlink(temp / "player" / "session.ini",
                                temp / "ashen-vigil-update-10" / "ashen-vigil-launcher-setup.exe");
         },
         {"player/session.ini", "ashen-vigil-update-10/ashen-vigil-launcher-setup.exe"},
         false},
#endif
    };
    av::testing::TempDir tmp;
    const fs::path temp = tmp.path();
    std::size_t going = 0;
    // All rows are planted before the single sweep, so that one call meets them side by side.
    // Three rows have goes set, which makes the expected count 3 on Windows and 0 on Linux.
    for (const auto& c : cases) {
        c.plant(temp);
        if (c.goes && kSweptHere) ++going;
    }

    EXPECT_EQ(av::update::remove_ended_installer_folders(temp), going);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool gone = c.goes && kSweptHere;
        for (const auto& kept : c.kept) {
            // symlink_status looks at the entry itself; plain exists would follow a link and
            // report on its target. A path inside a removed folder counts as absent too.
            EXPECT_EQ(fs::exists(fs::symlink_status(temp / kept)), !gone) << kept;
        }
    }
    EXPECT_EQ(av::testing::read_file(temp / "ashen-vigil-update-8"), "a file");
    // A second sweep finds nothing more: what could go is gone, and what was left the first time
    // is left again. A temporary folder that is missing counts as zero and raises no exception.
    EXPECT_EQ(av::update::remove_ended_installer_folders(temp), 0u);
    EXPECT_EQ(av::update::remove_ended_installer_folders(temp / "missing"), 0u);
}

#ifndef _WIN32
// In a temporary folder shared by every user, another user's folder of that
// name, open to all, is never looked into, let alone emptied, however many
// entries it holds.
TEST(InstallerFolders, AnotherUsersFolderIsNeverTouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user is needed, which only root can give a folder to";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to give the folder to";
    av::testing::TempDir tmp;
    const fs::path folder = tmp.path() / "ashen-vigil-update-hers";
    fs::create_directories(folder);
    for (int i = 0; i < 2000; ++i) av::testing::write_file(folder / ("f" + std::to_string(i)), "");
    av::testing::write_file(folder / "ashen-vigil-launcher-setup.exe", "MZ");
    // Set explicitly, because the umask trims the mode that create_directories asks for.
    fs::permissions(folder, fs::perms(0777));
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    EXPECT_EQ(av::update::remove_ended_installer_folders(tmp.path()), 0u);
    EXPECT_TRUE(fs::exists(folder / "ashen-vigil-launcher-setup.exe"));
    // 2000 numbered files and the installer make 2001, so the loss of a single entry would show.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2001);
}
#endif

#ifdef _WIN32
// A folder of that name that belongs to another account is left whole, its
// installer too.
TEST(InstallerFolders, AnotherAccountsFolderStays) {
    // The folder holds an installer alone, which is the content that the sweep removes elsewhere;
    // only its owner differs.
    av::testing::TempDir tmp;
    const fs::path folder = tmp.path() / "ashen-vigil-update-theirs";
    av::testing::write_file(folder / "ashen-vigil-launcher-setup.exe", "MZ");
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalServiceSid, nullptr, sid, &size));
    // A writable copy, since SetNamedSecurityInfoW takes a non-const name.
    std::wstring name = folder.native();
    const DWORD given = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                                                nullptr, nullptr);
    // Making another account the owner takes a privilege that ordinary accounts lack, so a refusal
    // skips the test and does not fail it.
    if (given != ERROR_SUCCESS) {
        GTEST_SKIP() << "this account may not give a folder to another (error " << given
                     << "): an administrator's test run shows the case";
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // owner points into descriptor, so the comparison has to come before the LocalFree below. A
    // successful call to set the owner is not enough: the owner is read back to see whether it was
    // really stored.
    const bool kept_owner = owner != nullptr && ::EqualSid(owner, sid);
    ::LocalFree(descriptor);
    // Under Wine, which keeps no owner given through Windows' calls, the
    // folder's owner on the Linux side is the one it reports.
    const auto given_by_the_host = [&folder] {
        try {
            return av::testing::run_host_process({"chown", "nobody", av::testing::host_path(folder)}).exit_code == 0;
        } catch (const std::exception&) {
            return false;  // real Windows: no Linux program to run
        }
    };
    // The host's chown runs only when the owner did not stick. If neither way works, the folder
    // still belongs to this account and the test would prove nothing.
    if (!kept_owner && !given_by_the_host())
        GTEST_SKIP() << "this file system keeps no owner of its own for the folder";

    EXPECT_EQ(av::update::remove_ended_installer_folders(tmp.path()), 0u);
    EXPECT_TRUE(fs::exists(folder / "ashen-vigil-launcher-setup.exe"));
}

TEST(InstallerFolders, ARunningInstallersFolderStaysUntilItEnds) {
    av::testing::TempDir tmp;
    const fs::path folder = tmp.path() / "ashen-vigil-update-7";
    fs::create_directories(folder);
    const fs::path setup = folder / "ashen-vigil-launcher-setup.exe";
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The test's own executable serves as the installer, as the file must be a real program that
    // Windows can start.
    ASSERT_TRUE(::CopyFileW(self, setup.c_str(), FALSE));
    // A program started from the folder holds its file while it runs.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    // CreateProcessW may write to the command line, so it needs a modifiable buffer. The quotes
    // keep a path with spaces in one piece.
    std::wstring line = L"\"" + setup.native() + L"\"";
    // Started suspended, the copy never runs its code, which would be this test suite again, yet
    // its file is held just as for a running program.
    ASSERT_TRUE(::CreateProcessW(setup.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &running));
    ::CloseHandle(running.hThread);
    // EXPECT and not ASSERT here: returning early would skip the calls below that end the
    // suspended process.
    EXPECT_EQ(av::update::remove_ended_installer_folders(tmp.path()), 0u);
    EXPECT_TRUE(fs::exists(setup));

    ::TerminateProcess(running.hProcess, 0);
    ::WaitForSingleObject(running.hProcess, INFINITE);
    ::CloseHandle(running.hProcess);
    // TerminateProcess returns before the process is gone, hence the wait above; without it the
    // file could still be held and the count be 0.
    EXPECT_EQ(av::update::remove_ended_installer_folders(tmp.path()), 1u);
    EXPECT_FALSE(fs::exists(folder));
}
#endif

}  // namespace
