#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/windows.hpp"
#else
#include <sys/stat.h>
#endif

#include "platform/files.hpp"
#include "testing.hpp"
#include "update/installer.hpp"
#include "platform/installer.hpp"

namespace {

using av::update::InstallerKind;
using av::update::InstallMode;
using av::update::recognise_installer;

const std::string compound_file("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi body", 17);

std::string zip_of(const std::map<std::string, std::string>& files) {
    av::testing::TempDir dir;
    const auto zip = dir.path() / "package.zip";
    av::testing::make_zip(zip, files);
    return av::testing::read_file(zip);
}

TEST(InstallerKind, RecognisedByFirstBytes) {
    const std::string setup = "MZ\x90\x00 setup program";
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        InstallerKind kind;
        std::string payload;
    };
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
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(r->kind, c.kind) << c.name;
            EXPECT_EQ(r->bytes, c.payload) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), "invalid updater binary format") << c.name;
        }
    }
}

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
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::passive, true, {"--a", "b \"c\""}),
              (V{"/i", pkg.string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                 R"(LAUNCHAPPARGS="--a ""b \""c\""""")"}));
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::quiet, false, {})[2], "/quiet");
    EXPECT_EQ(av::update::msiexec_parameters(pkg, InstallMode::basic_ui, false, {})[2], "/qb+");
    EXPECT_EQ(av::update::msiexec_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(av::update::msiexec_program(std::nullopt), "msiexec.exe");
}

TEST(InstallerParameters, LaunchLines) {
    const auto nsis = av::update::installer_launch(InstallerKind::nsis, "C:\\Temp\\a b\\setup.exe",
                                                   InstallMode::passive, true, {"--flag", "two words"}, std::nullopt);
    EXPECT_EQ(nsis.program, "C:\\Temp\\a b\\setup.exe");
    EXPECT_EQ(nsis.parameters, R"(/P /UPDATE /R /ARGS --flag "two words")");
    const auto msi = av::update::installer_launch(InstallerKind::msi, "C:\\Temp\\a b\\setup.msi", InstallMode::passive,
                                                  true, {"--flag"}, std::string("C:\\Windows"));
    EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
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
    av::testing::EnvGuard env;
    env.set(kTemporaryFolderVariable, av::platform::path_utf8_lossy(tmp.path()));
    const av::update::Installer exe{InstallerKind::nsis, "MZ setup"};
    const auto first = av::update::write_installer(exe);
    const auto second = av::update::write_installer({InstallerKind::msi, compound_file});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->extension(), ".exe");
    EXPECT_EQ(second->extension(), ".msi");
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->parent_path().parent_path(), tmp.path());
    EXPECT_EQ(av::testing::read_file(*first), "MZ setup");
    EXPECT_EQ(av::testing::read_file(*second), compound_file);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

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
TEST(InstallerStart, AMissingInstallerIsTheSystemFailure) {
    av::testing::TempDir tmp;
    const auto missing = av::platform::path_utf8_lossy(tmp.path() / "setup.exe");
    const auto r = av::platform::start_installer(missing, "/P /UPDATE");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the installer could not be started: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("(os error 2)")) << r.error();
}
#else
TEST(InstallerStart, RefusedOnThisSystem) {
    const auto r = av::platform::start_installer("/tmp/x/setup.exe", "/P /UPDATE");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the Windows installer /tmp/x/setup.exe cannot be started on this system");
}
#endif

}  // namespace

namespace {

namespace fs = std::filesystem;

TEST(InstallerFolders, OnlyEndedInstallersFoldersGo) {
    av::testing::TempDir tmp;
    const fs::path temp = tmp.path();
    const auto folder = [&](const std::string& name, const std::map<std::string, std::string>& files) {
        fs::create_directories(temp / name);
        for (const auto& [file, bytes] : files) av::testing::write_file(temp / name / file, bytes);
        return temp / name;
    };
    const fs::path ended = folder("ashen-vigil-update-1", {{"ashen-vigil-launcher-setup.exe", "MZ"}});
    const fs::path empty = folder("ashen-vigil-update-2", {});
    // Not what the self-update writes: a folder inside, a plain file of that
    // name, someone else's folder.
    const fs::path nested = folder("ashen-vigil-update-3", {{"x/setup.exe", "MZ"}});
    av::testing::write_file(temp / "ashen-vigil-update-4", "a file");
    const fs::path other = folder("other-update-5", {{"setup.exe", "MZ"}});
#ifndef _WIN32
    // A link of that name is never followed.
    const fs::path target = folder("target", {{"keep.txt", "keep"}});
    fs::create_directory_symlink(target, temp / "ashen-vigil-update-6");
#endif

    EXPECT_EQ(av::update::remove_ended_installer_folders(temp), 2u);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(nested / "x" / "setup.exe"));
    EXPECT_TRUE(fs::is_regular_file(temp / "ashen-vigil-update-4"));
    EXPECT_TRUE(fs::exists(other / "setup.exe"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(temp / "ashen-vigil-update-6"));
    EXPECT_EQ(av::testing::read_file(target / "keep.txt"), "keep");
#endif
    EXPECT_EQ(av::update::remove_ended_installer_folders(temp), 0u);
    EXPECT_EQ(av::update::remove_ended_installer_folders(temp / "missing"), 0u);
}

#ifdef _WIN32
TEST(InstallerFolders, ARunningInstallersFolderStaysUntilItEnds) {
    av::testing::TempDir tmp;
    const fs::path folder = tmp.path() / "ashen-vigil-update-7";
    fs::create_directories(folder);
    const fs::path setup = folder / "ashen-vigil-launcher-setup.exe";
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_TRUE(::CopyFileW(self, setup.c_str(), FALSE));
    // A program started from the folder holds its file while it runs.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    std::wstring line = L"\"" + setup.native() + L"\"";
    ASSERT_TRUE(::CreateProcessW(setup.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &running));
    ::CloseHandle(running.hThread);
    EXPECT_EQ(av::update::remove_ended_installer_folders(tmp.path()), 0u);
    EXPECT_TRUE(fs::exists(setup));

    ::TerminateProcess(running.hProcess, 0);
    ::WaitForSingleObject(running.hProcess, INFINITE);
    ::CloseHandle(running.hProcess);
    EXPECT_EQ(av::update::remove_ended_installer_folders(tmp.path()), 1u);
    EXPECT_FALSE(fs::exists(folder));
}
#endif

}  // namespace
