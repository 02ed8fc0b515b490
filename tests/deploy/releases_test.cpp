// Publishing while serving: the release catalogue, the published files and
// the launcher update route.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "crypto.hpp"
#include "functions.hpp"
#include "install/manifest.hpp"
#include "semver/semver.hpp"
#include "server.hpp"
#include "store.hpp"
#include "serve_process.hpp"
#include "testing.hpp"

namespace {

namespace fs = std::filesystem;
using av::deploy::testing::call;
using av::deploy::testing::get;
using av::deploy::testing::sha256_of;
using nlohmann::json;

const json latest_args = {{"platform", "windows-x86_64"}, {"product", "game"}};

json value_of(const av::deploy::testing::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.value("status", ""), "success") << r.body;
    return r.json.value("value", json());
}

std::string path_of(const std::string& url, const std::string& base) {
    EXPECT_TRUE(url.starts_with(base + "/")) << url;
    return url.substr(base.size());
}

// A package with some incompressible-looking bytes, different per version.
std::string package_bytes(const std::string& seed, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::uint32_t x = 2166136261u;
    for (char c : seed) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<char>(x & 0xff));
    }
    return out;
}

TEST(DeploymentReleases, PublishedBuildsAreTheCatalogueAndDownloadIntact) {
    av::testing::Deployment d;
    av::testing::TempDir work;
    auto zip1 = work.path() / "ashen-vigil-1.0.0.zip";
    auto zip2 = work.path() / "ashen vigil (1.1.0).zip";  // a name that is no URL segment as it is
    av::testing::make_zip(zip1, {{"bin/ashen-vigil.exe", package_bytes("1.0.0", 300000)}});
    av::testing::make_zip(zip2, {{"bin/ashen-vigil.exe", package_bytes("1.1.0", 700000)}});

    auto p1 = d.admin({"publish-game", "--version", "1.0.0", "--notes", "Première version", zip1.string()});
    ASSERT_EQ(p1.exit_code, 0) << p1.err;
    auto p2 = d.admin({"publish-game", "--version", "1.1.0", "--notes", "", zip2.string()});
    ASSERT_EQ(p2.exit_code, 0) << p2.err;
    // Another platform and another product do not change this platform's newest game.
    auto other = d.admin({"publish-game", "--version", "9.0.0", "--platform", "linux-x86_64", zip1.string()});
    ASSERT_EQ(other.exit_code, 0) << other.err;
    auto tool = d.admin({"publish-game", "--version", "9.1.0", "--product", "editor", zip1.string()});
    ASSERT_EQ(tool.exit_code, 0) << tool.err;

    auto printed = json::parse(p2.out);
    auto bytes2 = av::testing::read_file(zip2);
    EXPECT_EQ(printed["version"], "1.1.0");
    EXPECT_EQ(printed["sha256"], sha256_of(bytes2));
    EXPECT_EQ(printed["size"], bytes2.size());
    EXPECT_TRUE(printed["publishedAt"].is_number_integer());
    EXPECT_TRUE(printed["url"].get<std::string>().starts_with("http://127.0.0.1:3211/files/")) << printed;

    auto latest = value_of(call(d.api_url(), "query", "releases:latest", latest_args));
    ASSERT_TRUE(latest.is_object());
    for (auto key : {"version", "url", "sha256", "size", "notes", "publishedAt"})
        EXPECT_TRUE(latest.contains(key)) << key;
    EXPECT_EQ(latest["version"], "1.1.0");
    EXPECT_EQ(latest["notes"], "");
    EXPECT_EQ(latest["sha256"], printed["sha256"]);
    EXPECT_EQ(latest["size"], printed["size"]);
    EXPECT_EQ(latest["publishedAt"], printed["publishedAt"]);
    EXPECT_TRUE(latest["url"].is_string());
    EXPECT_EQ(path_of(latest["url"], d.site_url()), path_of(printed["url"], "http://127.0.0.1:3211"));

    auto linux_latest =
        value_of(call(d.api_url(), "query", "releases:latest", {{"platform", "linux-x86_64"}, {"product", "game"}}));
    EXPECT_EQ(linux_latest["version"], "9.0.0");
    EXPECT_TRUE(value_of(call(d.api_url(), "query", "releases:latest", {{"platform", "macos"}, {"product", "game"}}))
                    .is_null());

    auto news = value_of(call(d.api_url(), "query", "releases:news", json::object()));
    ASSERT_TRUE(news.is_array());
    ASSERT_EQ(news.size(), 3u) << news;  // 9.0.0 (another platform), 1.1.0, 1.0.0; not the editor
    EXPECT_EQ(news[0]["version"], "9.0.0");
    EXPECT_EQ(news[1], json({{"version", "1.1.0"}, {"notes", ""}, {"publishedAt", latest["publishedAt"]}}));
    EXPECT_EQ(news[2]["version"], "1.0.0");
    EXPECT_EQ(news[2]["notes"], "Première version");
    EXPECT_GE(news[1]["publishedAt"].get<double>(), news[2]["publishedAt"].get<double>());

    auto download = get(d.site_url(), path_of(latest["url"], d.site_url()));
    EXPECT_EQ(download.status, 200);
    ASSERT_EQ(download.body.size(), bytes2.size());
    EXPECT_EQ(sha256_of(download.body), latest["sha256"]);
    auto length = download.headers.find("Content-Length");
    ASSERT_NE(length, download.headers.end());
    EXPECT_EQ(length->second, std::to_string(bytes2.size()));

    // A version is published once; the refusal leaves the catalogue as it was.
    auto again = d.admin({"publish-game", "--version", "1.1.0", zip1.string()});
    EXPECT_NE(again.exit_code, 0);
    EXPECT_EQ(value_of(call(d.api_url(), "query", "releases:latest", latest_args)), latest);

    // Only published files are served.
    for (std::string target :
         {"/files/nothing.zip", "/files/..%2Fdeployment.sqlite3", "/files/deployment.sqlite3", "/deployment.sqlite3"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(d.site_url(), target).status, 404);
    }
}

// A published package's manifest is made from the zip and published beside
// it: the release names it by URL, digest and size, the files route serves it,
// and it describes the zip that was published. A file of which no manifest can
// be made is still published, without one, and the publisher is told why.
TEST(DeploymentReleases, PublishedGamesCarryTheirManifest) {
    av::testing::Deployment d;
    av::testing::TempDir work;
    const auto zip = work.path() / "ashen vigil 1.0.0.zip";
    av::testing::make_zip(zip,
                          {{"bin/ashen-vigil.exe", package_bytes("1.0.0", 200000)}, {"data/readme.txt", "lisez-moi"}});
    auto published = d.admin({"publish-game", "--version", "1.0.0", zip.string()});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    EXPECT_EQ(published.err, "");
    const auto printed = json::parse(published.out);
    ASSERT_TRUE(printed.contains("manifest")) << printed;

    const auto latest = value_of(call(d.api_url(), "query", "releases:latest", latest_args));
    ASSERT_TRUE(latest.contains("manifest")) << latest;
    const json link = latest["manifest"];
    EXPECT_EQ(link.size(), 3u) << link;
    EXPECT_EQ(link["sha256"], printed["manifest"]["sha256"]);
    EXPECT_EQ(path_of(link["url"], d.site_url()), path_of(printed["manifest"]["url"], "http://127.0.0.1:3211"));
    const auto served = get(d.site_url(), path_of(link["url"], d.site_url()));
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(link["size"], served.body.size());
    EXPECT_EQ(link["sha256"], sha256_of(served.body));
    auto manifest = av::install::read_manifest(served.body);
    ASSERT_TRUE(manifest) << manifest.error();
    auto made = av::install::make_manifest(zip);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*manifest, *made);
    EXPECT_EQ(manifest->zip.sha256, latest["sha256"]);
    EXPECT_EQ(manifest->zip.size, latest["size"]);

    // Not a zip: published as before, without a manifest.
    const auto other = work.path() / "other.zip";
    av::testing::write_file(other, package_bytes("other", 5000));
    auto plain = d.admin({"publish-game", "--version", "1.1.0", other.string()});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_NE(plain.err.find("published without a manifest: Manifeste impossible : "), std::string::npos) << plain.err;
    EXPECT_FALSE(json::parse(plain.out).contains("manifest"));
    const auto newest = value_of(call(d.api_url(), "query", "releases:latest", latest_args));
    EXPECT_EQ(newest["version"], "1.1.0");
    EXPECT_FALSE(newest.contains("manifest")) << newest;
    // The first release's manifest is still served.
    EXPECT_EQ(get(d.site_url(), path_of(link["url"], d.site_url())).body, served.body);
}

// Published files are served by single byte ranges, as object stores and CDNs
// serve them, so that a cut download can go on: the rest of the file (206 with
// its Content-Range), nothing past the end (416), and the whole file for what
// is not one range of the current content.
TEST(DeploymentReleases, PublishedFilesServeSingleByteRanges) {
    av::testing::Deployment d;
    av::testing::TempDir work;
    const auto zip = work.path() / "game.zip";
    av::testing::make_zip(zip, {{"bin/ashen-vigil.exe", av::testing::random_bytes(50000, 3)}});
    const std::string bytes = av::testing::read_file(zip);
    const std::size_t size = bytes.size();
    ASSERT_EQ(d.admin({"publish-game", "--version", "1.0.0", zip.string()}).exit_code, 0);
    const std::string target =
        path_of(value_of(call(d.api_url(), "query", "releases:latest", latest_args))["url"], d.site_url());
    auto client = av::deploy::testing::client(d.site_url());
    const auto whole = client->Get(target.c_str());
    ASSERT_TRUE(whole);
    const std::string etag = whole->get_header_value("ETag");
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    const std::string n = std::to_string(size);
    struct Case {
        std::string range;
        std::string if_range;
        int status;
        std::string content_range;
        std::string body;
    };
    const Case cases[] = {
        {"bytes=100-", "", 206, "bytes 100-" + std::to_string(size - 1) + "/" + n, bytes.substr(100)},
        {"bytes=0-", "", 206, "bytes 0-" + std::to_string(size - 1) + "/" + n, bytes},
        {"bytes=10-19", "", 206, "bytes 10-19/" + n, bytes.substr(10, 10)},
        {"bytes=-10", "", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + n,
         bytes.substr(size - 10)},
        {"bytes=" + std::to_string(size - 1) + "-99999999", "", 206,
         "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + "/" + n, bytes.substr(size - 1)},
        {"bytes=" + n + "-", "", 416, "bytes */" + n, ""},  // the body: the deployment's error text
        {"bytes=" + std::to_string(size + 1000) + "-", "", 416, "bytes */" + n, ""},
        {"bytes=100-", etag, 206, "bytes 100-" + std::to_string(size - 1) + "/" + n, bytes.substr(100)},
        {"bytes=100-", "\"another\"", 200, "", bytes},
        {"bytes=0-1,5-6", "", 200, "", bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range + " " + c.if_range);
        httplib::Headers headers{{"Range", c.range}};
        if (!c.if_range.empty()) headers.emplace("If-Range", c.if_range);
        const auto answer = client->Get(target.c_str(), headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range);
        if (c.status != 416) {
            EXPECT_TRUE(answer->body == c.body) << answer->body.size() << " bytes";
            EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(c.body.size()));
        }
        EXPECT_EQ(answer->get_header_value("ETag"), etag);
    }

    // Another content under the same name has another validator.
    const auto stored = d.data() / "files" / target.substr(std::string("/files/").size());
    ASSERT_TRUE(std::filesystem::exists(stored)) << stored;
    av::testing::write_file(stored, bytes + "changed");
    const auto changed = client->Get(target.c_str(), httplib::Headers{{"Range", "bytes=100-"}, {"If-Range", etag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_TRUE(changed->body == bytes + "changed");
    EXPECT_NE(changed->get_header_value("ETag"), etag);
}

TEST(DeploymentReleases, PublishRefusesBadInput) {
    av::testing::Deployment d;
    av::testing::TempDir work;
    auto zip = work.path() / "game.zip";
    av::testing::make_zip(zip, {{"bin/ashen-vigil.exe", "demo"}});
    const std::vector<std::vector<std::string>> refused = {
        {"publish-game", "--version", "1.0.0", (work.path() / "missing.zip").string()},
        {"publish-game", "--version", "", zip.string()},
        {"publish-game", "--version", "1.0.0", "--platform", "../etc", zip.string()},
        {"publish-game", zip.string()},
        {"publish-game", "--version", "1.0.0", "--bogus", "x", zip.string()},
        {"publish-launcher", "--version", "not-semver", "--signature", zip.string(), zip.string()},
        {"publish-launcher", "--version", "1.0.0", "--signature", zip.string(), zip.string()},  // not a signature
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        auto r = d.admin(args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_TRUE(value_of(call(d.api_url(), "query", "releases:latest", latest_args)).is_null());
    EXPECT_EQ(get(d.site_url(), "/launcher/update?target=windows&arch=x86_64&current=0.0.1").status, 204);
}

TEST(DeploymentReleases, UpdateRouteOffersOnlyANewerLauncher) {
    av::testing::Deployment d;
    av::testing::TempDir work;
    auto route = [&](const std::string& current) {
        return get(d.site_url(), "/launcher/update?target=windows&arch=x86_64&current=" + current);
    };
    EXPECT_EQ(route("0.0.4").status, 204);
    EXPECT_EQ(route("0.0.4").body, "");
    for (std::string bad : {"", "latest", "1.2", "01.2.3"}) {
        SCOPED_TRACE(bad);
        auto r = route(bad);
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(r.json.is_object());
    }

    auto publish = [&](const std::string& version, const std::string& notes) {
        auto installer = work.path() / ("Ashen Vigil_" + version + "_x64-setup.exe");
        av::testing::write_file(installer, "MZ" + package_bytes(version, 200000));
        auto signature = work.path() / (installer.filename().string() + ".minisig");
        av::testing::write_file(signature, "untrusted comment: signature from minisign secret key\nRWQ" + version +
                                               "\ntrusted comment: timestamp:1\nAAAA\n");
        auto r = d.admin({"publish-launcher", "--version", version, "--notes", notes, "--signature", signature.string(),
                          installer.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return std::pair{installer, signature};
    };
    publish("0.1.0-beta.1", "Bêta");
    EXPECT_EQ(route("0.0.4").json["version"], "0.1.0-beta.1");
    auto [installer, signature] = publish("0.1.0", "Nouvelle version du lanceur");
    publish("0.0.9", "Publiée après, mais plus ancienne");

    struct Case {
        std::string current;
        int status;
    };
    for (const Case& c :
         {Case{"0.0.4", 200}, Case{"0.1.0-beta.1", 200}, Case{"0.1.0-rc.1", 200}, Case{"0.0.10", 200},
          Case{"0.1.0", 204}, Case{"0.1.0%2Bbuild.5", 204}, Case{"0.2.0", 204}, Case{"1.0.0-alpha", 204}}) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(route(c.current).status, c.status);
    }

    auto manifest = route("0.0.4");
    ASSERT_EQ(manifest.status, 200);
    auto& m = manifest.json;
    EXPECT_EQ(m["version"], "0.1.0");
    EXPECT_EQ(m["notes"], "Nouvelle version du lanceur");
    EXPECT_TRUE(m["pub_date"].is_string());
    EXPECT_EQ(m["pub_date"].get<std::string>().size(), 20u) << m["pub_date"];  // 2025-01-31T12:00:00Z
    ASSERT_TRUE(m["platforms"].is_object());
    EXPECT_EQ(m["platforms"]["windows-x86_64"], m["platforms"]["windows-x86_64-nsis"]);
    auto& entry = m["platforms"]["windows-x86_64"];
    EXPECT_EQ(entry["signature"], av::deploy::base64(av::testing::read_file(signature)));
    auto download = get(d.site_url(), path_of(entry["url"], d.site_url()));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, av::testing::read_file(installer));
    EXPECT_EQ(download.headers.find("Content-Length")->second, std::to_string(download.body.size()));
}

TEST(DeploymentReleases, UpdateRouteAnswersEachPlatformItsOwnLauncher) {
    av::testing::Deployment d;
    av::testing::TempDir work;
    auto publish = [&](const std::string& version, const std::string& platform, const std::string& name) {
        auto installer = work.path() / name;
        av::testing::write_file(installer, "MZ" + package_bytes(version, 1000));
        auto signature = work.path() / (name + ".minisig");
        av::testing::write_file(signature, "untrusted comment: signature from minisign secret key\nRWQ=\n");
        return d.admin({"publish-launcher", "--version", version, "--platform", platform, "--signature",
                        signature.string(), installer.string()});
    };
    ASSERT_EQ(publish("1.5.0", "windows-x86_64", "setup-1.5.0.exe").exit_code, 0);
    ASSERT_EQ(publish("1.6.0", "windows-x86_64", "setup-1.6.0.msi").exit_code, 0);
    ASSERT_EQ(publish("2.0.0", "linux-x86_64", "launcher-2.0.0").exit_code, 0);
    const auto bad = publish("2.1.0", "linux/x86_64", "launcher-2.1.0");
    EXPECT_NE(bad.exit_code, 0);
    EXPECT_NE(bad.err.find("the platform must be"), std::string::npos) << bad.err;

    struct Case {
        std::string query;
        int status;
        std::string version;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"target=windows&arch=x86_64&current=1.0.0", 200, "1.6.0", {"windows-x86_64", "windows-x86_64-msi"}},
        {"target=windows&arch=x86_64&current=1.6.0", 204, "", {}},
        {"target=linux&arch=x86_64&current=1.0.0", 200, "2.0.0", {"linux-x86_64"}},
        {"target=linux&arch=x86_64&current=2.0.0", 204, "", {}},
        {"target=windows&arch=aarch64&current=1.0.0", 204, "", {}},
        {"current=1.0.0", 400, "", {}},
        {"target=windows&current=1.0.0", 400, "", {}},
        {"arch=x86_64&current=1.0.0", 400, "", {}},
        {"target=&arch=x86_64&current=1.0.0", 400, "", {}},
        {"target=windows-x86_64&arch=nsis&current=1.0.0", 400, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = get(d.site_url(), "/launcher/update?" + c.query);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 400) {
            EXPECT_EQ(r.json.value("code", ""), "BadRequest");
        }
        if (c.status != 200) continue;
        EXPECT_EQ(r.json["version"], c.version);
        std::vector<std::string> keys;
        for (const auto& [key, entry] : r.json["platforms"].items()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
    }
}

// A data folder made before launcher releases named their platform and
// refresh tokens their sign-in: its launchers are for Windows x86-64, and its
// sign-ins renew once, as new ones do.
TEST(DeploymentReleases, AnOlderDataFolderKeepsItsLaunchersAndSignIns) {
    av::testing::TempDir data;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((data.path() / "deployment.sqlite3").c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        const char* older = R"sql(
CREATE TABLE users(id INTEGER PRIMARY KEY, pseudo TEXT NOT NULL, pseudo_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, edition TEXT NOT NULL DEFAULT 'FREE', created_at INTEGER NOT NULL);
CREATE TABLE access_tokens(digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE refresh_tokens(digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE launcher_releases(id INTEGER PRIMARY KEY, version TEXT NOT NULL UNIQUE, file_key TEXT NOT NULL,
  bundle TEXT NOT NULL, signature TEXT NOT NULL, notes TEXT NOT NULL, published_at INTEGER NOT NULL);
INSERT INTO users(id, pseudo, pseudo_key, password_hash, created_at) VALUES(1, 'Erin', 'erin', 'x', 0);
INSERT INTO launcher_releases(version, file_key, bundle, signature, notes, published_at)
  VALUES('1.0.0', 'k', 'nsis', 'c2ln', 'Ancienne', 0);
)sql";
        const std::string legacy = "INSERT INTO refresh_tokens VALUES('" + av::deploy::token_digest("legacy") +
                                   "', 1, 99999999999999), ('" + av::deploy::token_digest("other") +
                                   "', 1, 99999999999999)";
        ASSERT_EQ(sqlite3_exec(db.get(), older, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db.get(), legacy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto store = av::deploy::Store::open(data.path());
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;

    const auto current = *av::semver::parse_version("0.0.4");
    auto windows = av::deploy::update_manifest(s, "http://site.test", current, "windows", "x86_64");
    ASSERT_TRUE(windows) << windows.error();
    ASSERT_TRUE(*windows);
    EXPECT_EQ((**windows)["version"], "1.0.0");
    EXPECT_TRUE((**windows)["platforms"].contains("windows-x86_64-nsis"));
    auto for_linux = av::deploy::update_manifest(s, "http://site.test", current, "linux", "x86_64");
    ASSERT_TRUE(for_linux) << for_linux.error();
    EXPECT_FALSE(*for_linux);

    using av::deploy::token_digest;
    const std::int64_t later = av::deploy::now_ms() + 60000;
    auto rotate = [&](const std::string& old_token, const std::string& next) {
        auto r =
            s.rotate_refresh(token_digest(old_token), token_digest("access-" + next), later, token_digest(next), later);
        EXPECT_TRUE(r) << r.error();
        return r && r->has_value();
    };
    EXPECT_TRUE(rotate("legacy", "next"));
    EXPECT_FALSE(rotate("legacy", "again"));  // a second use ends that sign-in...
    EXPECT_FALSE(rotate("next", "after"));
    EXPECT_TRUE(rotate("other", "other-next"));  // ...and no other
}

// A data folder made before manifests were published: its releases are served
// as they were, without a manifest, and new ones are published with theirs.
TEST(DeploymentReleases, AnOlderDataFolderKeepsItsGameReleases) {
    av::testing::TempDir data;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((data.path() / "deployment.sqlite3").c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        const char* older = R"sql(
CREATE TABLE releases(id INTEGER PRIMARY KEY, product TEXT NOT NULL, platform TEXT NOT NULL, version TEXT NOT NULL,
  file_key TEXT NOT NULL, sha256 TEXT NOT NULL, size INTEGER NOT NULL, notes TEXT NOT NULL,
  published_at INTEGER NOT NULL, UNIQUE(product, platform, version));
INSERT INTO releases(product, platform, version, file_key, sha256, size, notes, published_at)
  VALUES('game', 'windows-x86_64', '1.0.0', 'k-game.zip', 'abc', 10, 'Ancienne', 5);
)sql";
        ASSERT_EQ(sqlite3_exec(db.get(), older, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto store = av::deploy::Store::open(data.path());
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;
    auto older = s.latest_game_release("windows-x86_64", "game");
    ASSERT_TRUE(older && *older) << (older ? "none" : older.error());
    EXPECT_EQ((*older)->version, "1.0.0");
    EXPECT_EQ((*older)->file_key, "k-game.zip");
    EXPECT_FALSE((*older)->manifest);
    EXPECT_FALSE(av::deploy::release_json(**older, "http://site.test").contains("manifest"));
    EXPECT_TRUE(*s.is_published_file("k-game.zip"));

    av::deploy::GameRelease newer{"game", "windows-x86_64", "1.1.0", "k2-game.zip", "def", "", 20, 6, std::nullopt};
    newer.manifest = av::deploy::PublishedManifest{"k3-game.zip.manifest.json", std::string(64, 'f'), 321};
    ASSERT_TRUE(s.add_game_release(newer));
    auto latest = s.latest_game_release("windows-x86_64", "game");
    ASSERT_TRUE(latest && *latest);
    ASSERT_TRUE((*latest)->manifest);
    EXPECT_EQ((*latest)->manifest->file_key, "k3-game.zip.manifest.json");
    EXPECT_EQ((*latest)->manifest->size, 321);
    EXPECT_EQ(av::deploy::release_json(**latest, "http://site.test")["manifest"],
              nlohmann::ordered_json::parse(R"({"url":"http://site.test/files/k3-game.zip.manifest.json","sha256":")" +
                                            std::string(64, 'f') + R"(","size":321})"));
    EXPECT_TRUE(*s.is_published_file("k3-game.zip.manifest.json"));
    EXPECT_FALSE(*s.is_published_file("k4-other.json"));
}

TEST(DeploymentReleases, PublicUrlIsTheBaseOfWrittenUrls) {
    av::testing::TempDir data;
    av::testing::TempDir work;
    av::deploy::testing::ServeProcess server(data.path(), {"--public-url", "https://cdn.example.test/av/"});
    auto zip = work.path() / "game.zip";
    av::testing::make_zip(zip, {{"bin/ashen-vigil.exe", "demo"}});
    auto r = av::testing::run_process({av::testing::deployment_binary().string(), "publish-game", "--data",
                                       data.path().string(), "--version", "2.0.0", zip.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto latest = value_of(call(server.api_url(), "query", "releases:latest", latest_args));
    std::string url = latest["url"];
    EXPECT_TRUE(url.starts_with("https://cdn.example.test/av/files/")) << url;
    // The file stays reachable on the site listener under the same path.
    auto download = get(server.site_url(), url.substr(std::string("https://cdn.example.test/av").size()));
    EXPECT_EQ(download.body, av::testing::read_file(zip));
}

}  // namespace
