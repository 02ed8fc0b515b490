/*
 * Turns downloaded bytes into an installer on disk and builds the command that runs it. The
 * leading bytes decide whether the data is an executable, an MSI package or a zip archive, and a
 * zip is searched for the first installer inside. The resulting kind then governs both the file
 * name used in the private temporary folder and the form of the command line. Failures up to the
 * written file come back as error text, while the functions that build the command have no failure
 * result.
 */
#include "update/installer.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/os_error.hpp"
#include "platform/files.hpp"
#include "platform/installer.hpp"

namespace av::update {
namespace {

constexpr std::string_view kInvalidFormat = "invalid updater binary format";
// A launcher installer is a few tens of megabytes; an entry that inflates past
// this is not one.
constexpr std::int64_t max_entry_size = std::int64_t{1} << 30;

struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Only the name is folded to lower case, and only for ASCII letters, so the suffix must be given
// in lower case. For "Setup.EXE" and ".exe" the comparison starts at index 9 - 4 = 5 and succeeds.
bool ends_with_ci(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Accepts the three record signatures a zip can begin with: a local file header, the end record of
// an empty archive, and the marker of a split archive. The size test comes first because the
// indexing below is unchecked.
bool is_zip(std::string_view b) {
    return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
           ((b[2] == '\x03' && b[3] == '\x04') || (b[2] == '\x05' && b[3] == '\x06') ||
            (b[2] == '\x07' && b[3] == '\x08'));
}

// Returns the first regular file whose name ends in .exe or .msi, and later entries are never
// looked at. The kind comes from the entry's name, not from its contents.
std::expected<Installer, std::string> installer_from_zip(const std::string& bytes) {
    std::unique_ptr<archive, ArchiveReadDeleter> reader(archive_read_new());
    if (!reader) return std::unexpected(std::string("the zip reader could not be created"));
    archive_read_support_format_zip(reader.get());
    archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "UTF-8");
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected(std::string(kInvalidFormat));
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // A warning still yields a usable entry, so the loop goes on; end of archive and real errors
    // both leave it and are told apart below.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        const char* raw_name = archive_entry_pathname_utf8(entry);
        // The UTF-8 form is null when the name cannot be converted; the raw name is enough to test
        // the suffix.
        if (raw_name == nullptr) raw_name = archive_entry_pathname(entry);
        const std::string_view name = raw_name ? raw_name : "";
        const bool exe = ends_with_ci(name, ".exe");
        const bool msi = ends_with_ci(name, ".msi");
        // The file type matters as well as the name: a directory called "tools.exe" is skipped.
        if (archive_entry_filetype(entry) != AE_IFREG || (!exe && !msi)) continue;
        Installer installer{exe ? InstallerKind::nsis : InstallerKind::msi, {}};
        char buffer[64 * 1024];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            // Counts the bytes actually unpacked instead of relying on the size the archive
            // declares. The test runs before the append, so exactly 1 GiB is accepted and one byte
            // more is refused.
            if (static_cast<std::int64_t>(installer.bytes.size()) + n > max_entry_size) {
                return std::unexpected("the installer inside the zip archive is too large");
            }
            installer.bytes.append(buffer, static_cast<std::size_t>(n));
        }
        // Zero marks the end of the entry; a negative count is an error, and the partly filled
        // installer is discarded.
        if (n < 0) {
            const char* why = archive_error_string(reader.get());
            return std::unexpected("the zip archive could not be read: " + std::string(why ? why : "unknown error"));
        }
        return installer;
    }
    // Reaching the end normally means the archive was readable but held no installer, which is
    // reported as an invalid format instead of a read error.
    if (status != ARCHIVE_EOF) {
        const char* why = archive_error_string(reader.get());
        return std::unexpected("the zip archive could not be read: " + std::string(why ? why : "unknown error"));
    }
    return std::unexpected(std::string(kInvalidFormat));
}

}  // namespace

// Matching is exact and case-sensitive; any other text, including an empty one, selects passive
// mode.
InstallMode install_mode_from(std::string_view name) {
    if (name == "quiet") return InstallMode::quiet;
    if (name == "basicUi") return InstallMode::basic_ui;
    return InstallMode::passive;
}

// Takes the bytes by value so that a bare installer is moved into the result without copying. The
// view into them is not used again after such a move.
std::expected<Installer, std::string> recognise_installer(std::string bytes) {
    static constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    const std::string_view head(bytes);
    if (head.starts_with("MZ")) return Installer{InstallerKind::nsis, std::move(bytes)};
    if (head.starts_with(kCompoundFile)) return Installer{InstallerKind::msi, std::move(bytes)};
    if (is_zip(head)) return installer_from_zip(bytes);
    return std::unexpected(std::string(kInvalidFormat));
}

// On success the folder and file stay on disk for the caller to run; on failure the whole folder
// is removed.
std::expected<std::filesystem::path, std::string> write_installer(const Installer& installer) {
    auto folder = av::platform::make_private_temp_folder();
    if (!folder) return std::unexpected(folder.error());
    // The names the sweep of ended installers' folders removes, and no other.
    const auto path = *folder / av::platform::kInstallerFileNames[installer.kind == InstallerKind::msi ? 1 : 0];
    // The error code is passed by value, so it is captured before the cleanup can overwrite errno.
    const auto fail = [&](int code) -> std::expected<std::filesystem::path, std::string> {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
        return std::unexpected("the installer could not be written to " + av::platform::path_utf8_lossy(path) + ": " +
                               errno_error_text(code));
    };
    std::unique_ptr<std::FILE, FileCloser> file(av::platform::create_fresh_file(path));
    if (!file) return fail(errno);
    if (!installer.bytes.empty() &&
        std::fwrite(installer.bytes.data(), 1, installer.bytes.size(), file.get()) != installer.bytes.size()) {
        return fail(errno);
    }
    // Buffered data may only reach the disk on closing, so a full disk can first show up here.
    // Releasing the pointer beforehand prevents a second close by its deleter.
    if (std::fclose(file.release()) != 0) return fail(errno);
    return path;
}

std::size_t remove_ended_installer_folders(const std::filesystem::path& temporary_folder) {
    return av::platform::remove_ended_installer_folders(temporary_folder);
}

// The basic_ui mode adds no switch of its own. The launcher's arguments come last, directly after
// /ARGS, and are passed only when a restart is wanted.
std::vector<std::string> nsis_parameters(InstallMode mode, bool restart,
                                         const std::vector<std::string>& launcher_args) {
    std::vector<std::string> params;
    if (mode == InstallMode::passive) params.emplace_back("/P");
    if (mode == InstallMode::quiet) params.emplace_back("/S");
    params.emplace_back("/UPDATE");
    if (restart) {
        params.emplace_back("/R");
        params.emplace_back("/ARGS");
        params.insert(params.end(), launcher_args.begin(), launcher_args.end());
    }
    return params;
}

// With restart set, the LAUNCHAPPARGS property must remain the last element, because
// installer_launch takes it off the end.
std::vector<std::string> msiexec_parameters(const std::filesystem::path& package, InstallMode mode, bool restart,
                                            const std::vector<std::string>& launcher_args) {
    std::vector<std::string> params{"/i", package.string()};
    switch (mode) {
        case InstallMode::passive: params.emplace_back("/passive"); break;
        case InstallMode::quiet: params.emplace_back("/quiet"); break;
        case InstallMode::basic_ui: params.emplace_back("/qb+"); break;
    }
    params.emplace_back("/promptrestart");
    if (restart) {
        params.emplace_back("AUTOLAUNCHAPP=True");
        // A Windows Installer property value: quotes inside are doubled.
        std::string value;
        // The arguments are first joined into one command line and then escaped as a property
        // value. If the joined text is "a b" with its quotes, the result is LAUNCHAPPARGS="""a
        // b""".
        for (const char c : join_windows_arguments(launcher_args)) {
            value += c;
            if (c == '"') value += '"';
        }
        params.push_back("LAUNCHAPPARGS=\"" + value + "\"");
    }
    return params;
}

// A root of C:\Windows gives C:\Windows\System32\msiexec.exe; a missing or empty root gives the
// bare program name.
std::string msiexec_program(const std::optional<std::string>& system_root) {
    if (!system_root || system_root->empty()) return "msiexec.exe";
    return *system_root + "\\System32\\msiexec.exe";
}

// Returns the program and its argument line separately. An MSI package is an argument to msiexec,
// whereas an NSIS installer is itself the program.
InstallerLaunch installer_launch(InstallerKind kind, const std::filesystem::path& path, InstallMode mode, bool restart,
                                 const std::vector<std::string>& launcher_args,
                                 const std::optional<std::string>& system_root) {
    if (kind == InstallerKind::msi) {
        auto params = msiexec_parameters(path, mode, restart, launcher_args);
        // msiexec reads PROPERTY="value" itself: the LAUNCHAPPARGS assignment,
        // already quoted, goes on the line as it is.
        std::string raw_property;
        // Joining the property with the rest would quote it a second time, so it is taken out
        // first and appended after a space.
        if (restart) {
            raw_property = std::move(params.back());
            params.pop_back();
        }
        std::string line = join_windows_arguments(params);
        if (restart) line += " " + raw_property;
        return {msiexec_program(system_root), std::move(line)};
    }
    return {path.string(), join_windows_arguments(nsis_parameters(mode, restart, launcher_args))};
}

}  // namespace av::update
