#pragma once
// The deployment's data: one SQLite database (WAL, so the administration
// commands can write while the server runs) and the folder of stored files.
// Every statement is parameterised; tokens are only ever stored as digests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace av::deploy {

std::int64_t now_ms();

struct User {
    std::int64_t id = 0;
    std::string pseudo;
    std::string password_hash;
    std::string edition;
};

// The manifest of a game package, a published file of its own.
struct PublishedManifest {
    std::string file_key, sha256;  // the manifest text's digest
    std::int64_t size = 0;         // bytes of the manifest text
};

struct GameRelease {
    std::string product, platform, version, file_key, sha256, notes;
    std::int64_t size = 0;
    std::int64_t published_at = 0;              // milliseconds since the Unix epoch
    std::optional<PublishedManifest> manifest;  // none for packages published before manifests were made
};

struct LauncherRelease {
    std::string version, file_key, bundle, signature, notes;
    std::int64_t published_at = 0;
    std::string platform = "windows-x86_64";  // the target and arch it installs on, e.g. "linux-x86_64"
};

enum class Attempt { allowed, refused };

class Store {
public:
    static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& data_dir);
    ~Store();

    const std::filesystem::path& files_dir() const { return files_dir_; }

    // Accounts. The key is the pseudo folded to lower case: pseudos are unique
    // without regard to letter case. nullopt: the pseudo is taken.
    std::expected<std::optional<std::int64_t>, std::string> create_user(std::string_view pseudo, std::string_view key,
                                                                        std::string_view password_hash);
    std::expected<std::optional<User>, std::string> find_user(std::string_view key);
    std::expected<std::optional<User>, std::string> user_by_id(std::int64_t id);
    std::expected<bool, std::string> set_edition(std::string_view key, std::string_view edition);

    // Sign-in attempts on one pseudo: an attempt is counted before the password
    // is checked (so concurrent guesses cannot pass the limit) and withdrawn,
    // with every earlier failure, when the password was right.
    std::expected<std::pair<Attempt, std::int64_t>, std::string> begin_attempt(std::string_view key,
                                                                               std::int64_t window_ms,
                                                                               int max_failures);
    std::expected<void, std::string> succeed_attempt(std::string_view key);

    // Tokens, by digest.
    std::expected<void, std::string> add_tokens(std::int64_t user_id, std::string_view access_digest,
                                                std::int64_t access_expires, std::string_view refresh_digest,
                                                std::int64_t refresh_expires);
    std::expected<std::optional<std::int64_t>, std::string> access_user(std::string_view access_digest);
    // Spends a live refresh token and stores its successors in one
    // transaction; nullopt when the token is unknown, expired or already used.
    // A second use of a token ends its sign-in: every token issued since the
    // sign-in, access tokens included, stops serving.
    std::expected<std::optional<std::int64_t>, std::string> rotate_refresh(std::string_view old_digest,
                                                                           std::string_view access_digest,
                                                                           std::int64_t access_expires,
                                                                           std::string_view refresh_digest,
                                                                           std::int64_t refresh_expires);

    // Releases.
    std::expected<bool, std::string> add_game_release(const GameRelease& release);  // false: version taken
    std::expected<std::optional<GameRelease>, std::string> latest_game_release(std::string_view platform,
                                                                               std::string_view product);
    std::expected<std::vector<GameRelease>, std::string> game_news();
    std::expected<bool, std::string> add_launcher_release(const LauncherRelease& release);
    std::expected<std::vector<LauncherRelease>, std::string> launcher_releases();
    // A package, a package's manifest or a launcher installer.
    std::expected<bool, std::string> is_published_file(std::string_view file_key);

    struct Close {
        void operator()(sqlite3* db) const;
    };
    Store(std::unique_ptr<sqlite3, Close> db, std::filesystem::path files_dir);  // use open()

private:
    std::mutex mutex_;
    std::unique_ptr<sqlite3, Close> db_;
    std::filesystem::path files_dir_;
};

}  // namespace av::deploy
