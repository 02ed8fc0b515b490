#include "store.hpp"

#include <chrono>
#include <iostream>
#include <system_error>

#include <sqlite3.h>

namespace av::deploy {
namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY,
  pseudo TEXT NOT NULL,
  pseudo_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  edition TEXT NOT NULL DEFAULT 'FREE',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_tokens(
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  session TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS refresh_tokens(
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  session TEXT NOT NULL DEFAULT '',
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sign_in_attempts(
  id INTEGER PRIMARY KEY,
  pseudo_key TEXT NOT NULL,
  at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sign_in_attempts_by_key ON sign_in_attempts(pseudo_key, at);
CREATE TABLE IF NOT EXISTS releases(
  id INTEGER PRIMARY KEY,
  product TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  file_key TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  size INTEGER NOT NULL,
  notes TEXT NOT NULL,
  published_at INTEGER NOT NULL,
  manifest_key TEXT,
  manifest_sha256 TEXT,
  manifest_size INTEGER,
  UNIQUE(product, platform, version));
CREATE TABLE IF NOT EXISTS launcher_releases(
  id INTEGER PRIMARY KEY,
  version TEXT NOT NULL UNIQUE,
  file_key TEXT NOT NULL,
  bundle TEXT NOT NULL,
  signature TEXT NOT NULL,
  notes TEXT NOT NULL,
  published_at INTEGER NOT NULL,
  platform TEXT NOT NULL DEFAULT 'windows-x86_64');
)sql";

// Columns added since the first data folders were made: added to an older
// folder's tables when it is opened. A sign-in ("session") of an older token
// is the token itself; an older launcher release is for Windows x86-64; an
// older game release has no manifest (NULL).
struct AddedColumn {
    const char* table;
    const char* column;
    const char* definition;
};
constexpr AddedColumn added_columns[] = {
    {"access_tokens", "session", "TEXT NOT NULL DEFAULT ''"},
    {"refresh_tokens", "session", "TEXT NOT NULL DEFAULT ''"},
    {"refresh_tokens", "used", "INTEGER NOT NULL DEFAULT 0"},
    {"launcher_releases", "platform", "TEXT NOT NULL DEFAULT 'windows-x86_64'"},
    {"releases", "manifest_key", "TEXT"},
    {"releases", "manifest_sha256", "TEXT"},
    {"releases", "manifest_size", "INTEGER"},
};

std::unexpected<std::string> db_error(sqlite3* db) {
    return std::unexpected(std::string("database: ") + sqlite3_errmsg(db));
}

// One prepared statement; binds are 1-based like SQLite's.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) == SQLITE_OK) stmt_.reset(raw);
    }
    explicit operator bool() const { return stmt_ != nullptr; }

    Stmt& bind(int index, std::int64_t value) {
        if (stmt_) sqlite3_bind_int64(stmt_.get(), index, value);
        return *this;
    }
    Stmt& bind(int index, std::string_view value) {
        if (stmt_)
            sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_.get()) : SQLITE_ERROR; }

    Stmt& bind_null(int index) {
        if (stmt_) sqlite3_bind_null(stmt_.get(), index);
        return *this;
    }

    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_.get(), column); }
    bool is_null(int column) { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
    std::string text(int column) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))) : std::string();
    }

    // Runs a statement that returns no rows.
    std::expected<void, std::string> run() {
        if (step() != SQLITE_DONE) return db_error(db_);
        return {};
    }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
    return {};
}

std::expected<bool, std::string> has_column(sqlite3* db, std::string_view table, std::string_view column) {
    Stmt s(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    s.bind(1, table).bind(2, column);
    int rc = s.step();
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return db_error(db);
    return false;
}

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { began_ = exec(db, "BEGIN IMMEDIATE").has_value(); }
    ~Transaction() {
        if (began_ && !done_) exec(db_, "ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool began() const { return began_; }
    std::expected<void, std::string> commit() {
        done_ = true;
        return exec(db_, "COMMIT");
    }

private:
    sqlite3* db_;
    bool began_ = false;
    bool done_ = false;
};

GameRelease read_release(Stmt& s) {
    GameRelease r;
    r.product = s.text(0);
    r.platform = s.text(1);
    r.version = s.text(2);
    r.file_key = s.text(3);
    r.sha256 = s.text(4);
    r.size = s.integer(5);
    r.notes = s.text(6);
    r.published_at = s.integer(7);
    if (!s.is_null(8)) r.manifest = PublishedManifest{s.text(8), s.text(9), s.integer(10)};
    return r;
}

constexpr const char* release_columns =
    "product, platform, version, file_key, sha256, size, notes, published_at, manifest_key, manifest_sha256, "
    "manifest_size";

}  // namespace

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Store::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Store::Store(std::unique_ptr<sqlite3, Close> db, std::filesystem::path files_dir)
    : db_(std::move(db)), files_dir_(std::move(files_dir)) {}

Store::~Store() = default;

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::filesystem::path& data_dir) {
    std::error_code ec;
    auto files = data_dir / "files";
    std::filesystem::create_directories(files, ec);
    if (ec) return std::unexpected("cannot create " + files.string() + ": " + ec.message());

    sqlite3* raw = nullptr;
    auto path = (data_dir / "deployment.sqlite3").string();
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    std::unique_ptr<sqlite3, Close> db(raw);
    if (rc != SQLITE_OK) {
        return std::unexpected("cannot open " + path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db.get(), 10000);
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL", schema})
        if (auto r = exec(db.get(), sql); !r) return std::unexpected(path + ": " + r.error());
    for (const auto& added : added_columns) {
        auto has = has_column(db.get(), added.table, added.column);
        if (!has) return std::unexpected(path + ": " + has.error());
        if (*has) continue;
        auto sql = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " + added.definition;
        if (auto r = exec(db.get(), sql.c_str()); !r) return std::unexpected(path + ": " + r.error());
    }
    return std::make_unique<Store>(std::move(db), std::move(files));
}

std::expected<std::optional<std::int64_t>, std::string> Store::create_user(std::string_view pseudo,
                                                                           std::string_view key,
                                                                           std::string_view password_hash) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(), "INSERT INTO users(pseudo, pseudo_key, password_hash, created_at) VALUES(?, ?, ?, ?)");
    s.bind(1, pseudo).bind(2, key).bind(3, password_hash).bind(4, now_ms());
    int rc = s.step();
    if (rc == SQLITE_CONSTRAINT) return std::nullopt;
    if (rc != SQLITE_DONE) return db_error(db_.get());
    return sqlite3_last_insert_rowid(db_.get());
}

std::expected<std::optional<User>, std::string> Store::find_user(std::string_view key) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(), "SELECT id, pseudo, password_hash, edition FROM users WHERE pseudo_key = ?");
    s.bind(1, key);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return db_error(db_.get());
    return User{s.integer(0), s.text(1), s.text(2), s.text(3)};
}

std::expected<std::optional<User>, std::string> Store::user_by_id(std::int64_t id) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(), "SELECT id, pseudo, password_hash, edition FROM users WHERE id = ?");
    s.bind(1, id);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return db_error(db_.get());
    return User{s.integer(0), s.text(1), s.text(2), s.text(3)};
}

std::expected<bool, std::string> Store::set_edition(std::string_view key, std::string_view edition) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(), "UPDATE users SET edition = ? WHERE pseudo_key = ?");
    s.bind(1, edition).bind(2, key);
    if (auto r = s.run(); !r) return std::unexpected(r.error());
    return sqlite3_changes(db_.get()) > 0;
}

std::expected<std::pair<Attempt, std::int64_t>, std::string> Store::begin_attempt(std::string_view key,
                                                                                  std::int64_t window_ms,
                                                                                  int max_failures) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    if (!tx.began()) return db_error(db_.get());
    auto now = now_ms();
    Stmt prune(db_.get(), "DELETE FROM sign_in_attempts WHERE at <= ?");
    if (auto r = prune.bind(1, now - window_ms).run(); !r) return std::unexpected(r.error());
    Stmt count(db_.get(), "SELECT count(*) FROM sign_in_attempts WHERE pseudo_key = ?");
    count.bind(1, key);
    if (count.step() != SQLITE_ROW) return db_error(db_.get());
    if (count.integer(0) >= max_failures) return std::pair{Attempt::refused, std::int64_t{0}};
    Stmt insert(db_.get(), "INSERT INTO sign_in_attempts(pseudo_key, at) VALUES(?, ?)");
    if (auto r = insert.bind(1, key).bind(2, now).run(); !r) return std::unexpected(r.error());
    auto id = sqlite3_last_insert_rowid(db_.get());
    if (auto r = tx.commit(); !r) return std::unexpected(r.error());
    return std::pair{Attempt::allowed, id};
}

std::expected<void, std::string> Store::succeed_attempt(std::string_view key) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(), "DELETE FROM sign_in_attempts WHERE pseudo_key = ?");
    return s.bind(1, key).run();
}

std::expected<void, std::string> Store::add_tokens(std::int64_t user_id, std::string_view access_digest,
                                                   std::int64_t access_expires, std::string_view refresh_digest,
                                                   std::int64_t refresh_expires) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    if (!tx.began()) return db_error(db_.get());
    auto now = now_ms();
    // Expired tokens are useless; forget them as new ones come.
    Stmt prune_access(db_.get(), "DELETE FROM access_tokens WHERE expires_at <= ?");
    if (auto r = prune_access.bind(1, now).run(); !r) return r;
    Stmt prune_refresh(db_.get(), "DELETE FROM refresh_tokens WHERE expires_at <= ?");
    if (auto r = prune_refresh.bind(1, now).run(); !r) return r;
    // The first refresh token's digest names the sign-in its successors belong to.
    const auto session = refresh_digest;
    Stmt access(db_.get(), "INSERT INTO access_tokens(digest, user_id, expires_at, session) VALUES(?, ?, ?, ?)");
    access.bind(1, access_digest).bind(2, user_id).bind(3, access_expires).bind(4, session);
    if (auto r = access.run(); !r) return r;
    Stmt refresh(db_.get(), "INSERT INTO refresh_tokens(digest, user_id, expires_at, session) VALUES(?, ?, ?, ?)");
    refresh.bind(1, refresh_digest).bind(2, user_id).bind(3, refresh_expires).bind(4, session);
    if (auto r = refresh.run(); !r) return r;
    return tx.commit();
}

std::expected<std::optional<std::int64_t>, std::string> Store::access_user(std::string_view access_digest) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(), "SELECT user_id FROM access_tokens WHERE digest = ? AND expires_at > ?");
    s.bind(1, access_digest).bind(2, now_ms());
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return db_error(db_.get());
    return s.integer(0);
}

std::expected<std::optional<std::int64_t>, std::string> Store::rotate_refresh(std::string_view old_digest,
                                                                              std::string_view access_digest,
                                                                              std::int64_t access_expires,
                                                                              std::string_view refresh_digest,
                                                                              std::int64_t refresh_expires) {
    std::int64_t user_id = 0;
    {
        std::lock_guard lock(mutex_);
        Transaction tx(db_.get());
        if (!tx.began()) return db_error(db_.get());
        Stmt find(db_.get(), "SELECT user_id, expires_at, session, used FROM refresh_tokens WHERE digest = ?");
        find.bind(1, old_digest);
        int rc = find.step();
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) return db_error(db_.get());
        user_id = find.integer(0);
        const bool live = find.integer(1) > now_ms();
        std::string session = find.text(2);
        if (session.empty()) session = std::string(old_digest);
        if (find.integer(3) != 0) {
            // A second use: the token was copied. The whole sign-in ends, so
            // that whoever renewed first loses it too.
            std::cerr << "deployment: a refresh token was used twice; its sign-in is ended\n";
            for (const char* sql :
                 {"DELETE FROM refresh_tokens WHERE session = ?", "DELETE FROM access_tokens WHERE session = ?"}) {
                Stmt end(db_.get(), sql);
                if (auto r = end.bind(1, session).run(); !r) return std::unexpected(r.error());
            }
            if (auto r = tx.commit(); !r) return std::unexpected(r.error());
            return std::nullopt;
        }
        if (!live) {
            Stmt forget(db_.get(), "DELETE FROM refresh_tokens WHERE digest = ?");
            if (auto r = forget.bind(1, old_digest).run(); !r) return std::unexpected(r.error());
            if (auto r = tx.commit(); !r) return std::unexpected(r.error());
            return std::nullopt;
        }
        // Kept, marked used, until it expires: a second use is then recognised.
        Stmt spend(db_.get(), "UPDATE refresh_tokens SET used = 1, session = ? WHERE digest = ?");
        if (auto r = spend.bind(1, session).bind(2, old_digest).run(); !r) return std::unexpected(r.error());
        Stmt access(db_.get(), "INSERT INTO access_tokens(digest, user_id, expires_at, session) VALUES(?, ?, ?, ?)");
        access.bind(1, access_digest).bind(2, user_id).bind(3, access_expires).bind(4, session);
        if (auto r = access.run(); !r) return std::unexpected(r.error());
        Stmt refresh(db_.get(), "INSERT INTO refresh_tokens(digest, user_id, expires_at, session) VALUES(?, ?, ?, ?)");
        refresh.bind(1, refresh_digest).bind(2, user_id).bind(3, refresh_expires).bind(4, session);
        if (auto r = refresh.run(); !r) return std::unexpected(r.error());
        if (auto r = tx.commit(); !r) return std::unexpected(r.error());
    }
    return user_id;
}

std::expected<bool, std::string> Store::add_game_release(const GameRelease& r) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(),
           "INSERT INTO releases(product, platform, version, file_key, sha256, size, notes, published_at, "
           "manifest_key, manifest_sha256, manifest_size) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, r.product).bind(2, r.platform).bind(3, r.version).bind(4, r.file_key).bind(5, r.sha256);
    s.bind(6, r.size).bind(7, r.notes).bind(8, r.published_at);
    if (r.manifest) {
        s.bind(9, r.manifest->file_key).bind(10, r.manifest->sha256).bind(11, r.manifest->size);
    } else {
        s.bind_null(9).bind_null(10).bind_null(11);
    }
    int rc = s.step();
    if (rc == SQLITE_CONSTRAINT) return false;
    if (rc != SQLITE_DONE) return db_error(db_.get());
    return true;
}

std::expected<std::optional<GameRelease>, std::string> Store::latest_game_release(std::string_view platform,
                                                                                  std::string_view product) {
    std::lock_guard lock(mutex_);
    std::string sql = std::string("SELECT ") + release_columns +
                      " FROM releases WHERE platform = ? AND product = ? ORDER BY published_at DESC, id DESC LIMIT 1";
    Stmt s(db_.get(), sql.c_str());
    s.bind(1, platform).bind(2, product);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return db_error(db_.get());
    return read_release(s);
}

std::expected<std::vector<GameRelease>, std::string> Store::game_news() {
    std::lock_guard lock(mutex_);
    // One entry per version of the game: the same build published for several
    // platforms has one set of notes.
    std::string sql = std::string("SELECT ") + release_columns +
                      " FROM releases r WHERE product = 'game' AND id = (SELECT id FROM releases o"
                      " WHERE o.product = r.product AND o.version = r.version ORDER BY published_at DESC, id DESC"
                      " LIMIT 1) ORDER BY published_at DESC, id DESC";
    Stmt s(db_.get(), sql.c_str());
    std::vector<GameRelease> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(read_release(s));
    if (rc != SQLITE_DONE) return db_error(db_.get());
    return out;
}

std::expected<bool, std::string> Store::add_launcher_release(const LauncherRelease& r) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(),
           "INSERT INTO launcher_releases(version, file_key, bundle, signature, notes, published_at, platform) "
           "VALUES(?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, r.version).bind(2, r.file_key).bind(3, r.bundle).bind(4, r.signature).bind(5, r.notes);
    s.bind(6, r.published_at).bind(7, r.platform);
    int rc = s.step();
    if (rc == SQLITE_CONSTRAINT) return false;
    if (rc != SQLITE_DONE) return db_error(db_.get());
    return true;
}

std::expected<std::vector<LauncherRelease>, std::string> Store::launcher_releases() {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(),
           "SELECT version, file_key, bundle, signature, notes, published_at, platform FROM launcher_releases");
    std::vector<LauncherRelease> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out.push_back(LauncherRelease{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5), s.text(6)});
    if (rc != SQLITE_DONE) return db_error(db_.get());
    return out;
}

std::expected<bool, std::string> Store::is_published_file(std::string_view file_key) {
    std::lock_guard lock(mutex_);
    Stmt s(db_.get(),
           "SELECT 1 FROM releases WHERE file_key = ?1 OR manifest_key = ?1 UNION ALL SELECT 1 FROM launcher_releases "
           "WHERE file_key = ?1");
    s.bind(1, file_key);
    int rc = s.step();
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return db_error(db_.get());
    return false;
}

}  // namespace av::deploy
