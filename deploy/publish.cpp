/*
 * Copies packages into the store's files directory under names derived from their SHA-256, then
 * records the release that refers to them. Each publish function checks its text fields first,
 * stores the file, and adds the record last, so a record is added only once its file is in place.
 * When the store refuses the record, the files this call created are removed again, while files
 * that were already there stay. Game packages also get a manifest file, whose failure does not
 * stop the publication; launcher packages carry a signature instead.
 */
#include "publish.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "crypto.hpp"
#include "install/manifest.hpp"
#include "platform/sha256.hpp"
#include "semver/semver.hpp"

namespace av::deploy {
namespace {

namespace fs = std::filesystem;

// The key is the file's name inside the files directory. The created flag decides whether
// forget_file may delete it.
struct StoredFile {
    std::string key, sha256;
    std::int64_t size = 0;
    bool created = false;  // false: an identical file was already stored
};

// Callers must read errno before any other call can change it, hence the number as a parameter.
// Error 2 on Linux gives "No such file or directory (os error 2)".
std::string os_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// File names become URL path segments: keep them to a plain alphabet.
std::string safe_name(const fs::path& file) {
    std::string name = file.filename().string();
    // Works byte by byte: "my game.zip" becomes "my_game.zip", and a two-byte UTF-8 letter becomes
    // two underscores.
    for (char& c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        if (!plain) c = '_';
    }
    // For a name made only of dots the search returns npos, which erases everything and leads to
    // the "package" fallback.
    name.erase(0, name.find_first_not_of('.'));
    // Cuts from the front so that the extension survives: a 100-character name loses its first 20.
    if (name.size() > 80) name.erase(0, name.size() - 80);
    return name.empty() ? std::string("package") : name;
}

// Stores `source` under its digest and `name` (the source's own by default).
std::expected<StoredFile, std::string> store_file(const fs::path& files_dir, const fs::path& source,
                                                  std::string name = {}) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + source.string() + ": " + os_text(errno));
    // Lies in the target directory, so the later rename stays on one file system. The token keeps
    // simultaneous publications from writing to the same temporary file.
    auto incoming = files_dir / (".incoming-" + new_token());
    StoredFile stored;
    {
        std::ofstream out(incoming, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("cannot write " + incoming.string() + ": " + os_text(errno));
        auto sha = platform::Sha256::start();
        if (!sha) return std::unexpected(std::move(sha.error()));
        std::array<char, 1 << 16> buffer{};
        // The last read usually comes up short and sets the fail bit, yet gcount still counts its
        // bytes: 100000 bytes arrive as 65536 and then 34464. Digest and copy are fed from the
        // same buffer, so they agree even if the source changes meanwhile.
        while (in) {
            in.read(buffer.data(), buffer.size());
            auto n = in.gcount();
            if (n <= 0) break;
            sha->update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            out.write(buffer.data(), n);
            stored.size += n;
        }
        // Pushes buffered bytes out so that a full disk shows in the check below. The input is
        // tested with bad() because fail() is also set by a normal end of file.
        out.flush();
        if (in.bad() || !out) {
            // Saved first, since close and remove may overwrite errno.
            int error = errno;
            std::error_code ec;
            out.close();
            fs::remove(incoming, ec);
            return std::unexpected("cannot copy " + source.string() + ": " + os_text(error));
        }
        stored.sha256 = sha->finish_hex();
    }
    // Sixteen hex digits, a dash and the name, as in "0123456789abcdef-game.zip". The same content
    // under another name therefore gets a separate key.
    stored.key = stored.sha256.substr(0, 16) + "-" + (name.empty() ? safe_name(source) : name);
    auto target = files_dir / stored.key;
    std::error_code ec;
    // The key is already taken, so the new copy is dropped. created stays false, which protects a
    // file that an earlier release may use.
    if (fs::exists(target, ec)) {
        fs::remove(incoming, ec);
        return stored;
    }
    // The file appears under its key only once fully written and closed; the block above ends the
    // stream's life before this point.
    fs::rename(incoming, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(incoming, ignored);
        return std::unexpected("cannot store " + target.string() + ": " + ec.message());
    }
    stored.created = true;
    return stored;
}

// Undoes store_file after a refused release. Removal errors are ignored because the caller is
// already returning the error that matters.
void forget_file(const fs::path& files_dir, const StoredFile& stored) {
    if (!stored.created) return;
    std::error_code ignored;
    fs::remove(files_dir / stored.key, ignored);
}

// Makes the manifest of the stored package and stores it beside it, named
// after the package. The reason when no manifest can be made.
std::expected<StoredFile, std::string> store_manifest(const fs::path& files_dir, const StoredFile& package,
                                                      const fs::path& source) {
    // Reads the stored copy rather than the source, so the manifest describes the very bytes that
    // were published.
    auto manifest = install::make_manifest(files_dir / package.key);
    if (!manifest) return std::unexpected(manifest.error());
    const std::string text = install::manifest_text(*manifest);
    const auto incoming = files_dir / (".manifest-" + new_token());
    {
        std::ofstream out(incoming, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            const int error = errno;
            std::error_code ignored;
            fs::remove(incoming, ignored);
            return std::unexpected("cannot write " + incoming.string() + ": " + os_text(error));
        }
    }
    // The name is passed explicitly because the temporary file's own name is random. The key
    // begins with the digest of the manifest, not of the package, so the two files have different
    // prefixes.
    auto stored = store_file(files_dir, incoming, safe_name(source) + ".manifest.json");
    std::error_code ignored;
    // store_file made its own copy, so the temporary goes whether that succeeded or not.
    fs::remove(incoming, ignored);
    return stored;
}

bool plain_word(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// Refuses spaces and control characters. The unsigned cast lets UTF-8 bytes from 0x80 up pass
// where char is signed. The limit of 64 counts bytes, so an accented letter can use two.
bool printable(std::string_view s) {
    return !s.empty() && s.size() <= 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

// The installer kind names the platform entry of the update manifest.
std::string bundle_kind(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 8> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    static constexpr std::array<unsigned char, 8> compound{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Content is tried before the name. A file that is too short or unreadable gives a count below
    // 8 and is judged by name alone.
    if (in.gcount() == 8 && head == compound) return "msi";
    auto name = file.filename().string();
    // Matches anywhere in the name but only in lower case: "app.msi.zip" counts, "Setup.MSI" does
    // not.
    if (name.find(".msi") != std::string::npos) return "msi";
    return "nsis";
}

}  // namespace

std::expected<GameRelease, std::string> publish_game(Store& store, const GamePublication& p, std::string* no_manifest) {
    if (!printable(p.version)) return std::unexpected(std::string("the version must be 1 to 64 visible characters"));
    if (!plain_word(p.platform))
        return std::unexpected(std::string("the platform must be 1 to 64 of a-z A-Z 0-9 . - _"));
    if (!plain_word(p.product)) return std::unexpected(std::string("the product must be 1 to 64 of a-z A-Z 0-9 . - _"));
    auto stored = store_file(store.files_dir(), p.file);
    if (!stored) return std::unexpected(stored.error());
    // Filled by position, so this list must follow the field order of GameRelease.
    GameRelease release{p.product, p.platform,   p.version, stored->key, stored->sha256,
                        p.notes,   stored->size, now_ms(),  std::nullopt};
    // On failure release.manifest stays null and the reason goes to no_manifest, which may be null
    // if the caller does not want it.
    auto manifest = store_manifest(store.files_dir(), *stored, p.file);
    if (manifest) {
        release.manifest = PublishedManifest{manifest->key, manifest->sha256, manifest->size};
    } else if (no_manifest) {
        *no_manifest = manifest.error();
    }
    auto added = store.add_game_release(release);
    // Three outcomes: an error, false for a version already published, true when added. The first
    // two both undo the stored files before reporting.
    if (!added || !*added) {
        forget_file(store.files_dir(), *stored);
        if (manifest) forget_file(store.files_dir(), *manifest);
        if (!added) return std::unexpected(added.error());
        return std::unexpected("version " + p.version + " of " + p.product + " for " + p.platform +
                               " is already published");
    }
    return release;
}

std::expected<LauncherRelease, std::string> publish_launcher(Store& store, const LauncherPublication& p) {
    // Stricter than for games, where any visible text will do as a version.
    if (!semver::parse_version(p.version)) return std::unexpected("not a semantic version: " + p.version);
    if (!plain_word(p.platform))
        return std::unexpected(std::string("the platform must be 1 to 64 of a-z A-Z 0-9 . - _"));
    std::ifstream sig_in(p.signature, std::ios::binary);
    if (!sig_in) return std::unexpected("cannot read " + p.signature.string() + ": " + os_text(errno));
    std::string signature(std::istreambuf_iterator<char>(sig_in), {});
    // Checks the form only: at most 4096 bytes and the expected opening words.
    if (signature.size() > 4096 || !signature.starts_with("untrusted comment:"))
        return std::unexpected(p.signature.string() + " is not a minisign signature file");
    auto stored = store_file(store.files_dir(), p.file);
    if (!stored) return std::unexpected(stored.error());
    // The whole signature file, line breaks included, is encoded into one base64 string.
    LauncherRelease release{p.version, stored->key, bundle_kind(p.file), base64(signature),
                            p.notes,   now_ms(),    p.platform};
    auto added = store.add_launcher_release(release);
    if (!added || !*added) {
        // A file that was already stored survives this, so publishing the same version and package
        // twice leaves the first release intact.
        forget_file(store.files_dir(), *stored);
        if (!added) return std::unexpected(added.error());
        return std::unexpected("launcher version " + p.version + " is already published");
    }
    return release;
}

}  // namespace av::deploy
