// Updates and repairs that fetch only what the game folder lacks, by single
// byte ranges of the release's zip: against a scriptable server that honours
// ranges, lies or refuses them, and against the real local deployment.

#include "install/installed_manifest.hpp"
#include "install/manifest.hpp"
#include "install/ranged.hpp"
#include "pipeline_fixture.hpp"

#include <set>

using namespace av::pipeline_testing;
using av::install::EntryKind;
using av::install::Manifest;
using av::install::ManifestEntry;
using av::install::RangeRequest;

namespace {

// ---- Which bytes are asked for ---------------------------------------------

ManifestEntry entry_at(std::uint64_t data, std::uint64_t compressed, EntryKind kind = EntryKind::file) {
    ManifestEntry entry;
    entry.path = "e" + std::to_string(data);
    entry.kind = kind;
    entry.method = 8;
    entry.header = data - 40;
    entry.data = data;
    entry.compressed = compressed;
    entry.size = compressed * 2;
    return entry;
}

TEST(RangeRequests, NeighboursShareARequestWithinTheGapAndTheSpan) {
    struct Case {
        const char* name;
        std::vector<ManifestEntry> entries;
        std::vector<std::size_t> wanted;
        std::uint64_t gap;
        std::uint64_t span;
        std::vector<RangeRequest> expected;
    };
    const std::vector<Case> cases = {
        {"neighbours merged, the bytes between them included",
         {entry_at(100, 50), entry_at(200, 50)},
         {1, 0},
         100,
         1000,
         {{100, 249, {0, 1}}}},
        {"a gap larger than the limit parts them",
         {entry_at(100, 50), entry_at(300, 50)},
         {0, 1},
         100,
         1000,
         {{100, 149, {0}}, {300, 349, {1}}}},
        {"a request stops at its span",
         {entry_at(100, 400), entry_at(550, 400), entry_at(1000, 10)},
         {0, 1, 2},
         100,
         900,
         {{100, 949, {0, 1}}, {1000, 1009, {2}}}},
        {"one entry larger than the span is a request of its own",
         {entry_at(100, 5000), entry_at(5150, 10)},
         {0, 1},
         100,
         1000,
         {{100, 5099, {0}}, {5150, 5159, {1}}}},
        {"overlapping data never share a request",
         {entry_at(100, 100), entry_at(150, 100)},
         {0, 1},
         100,
         1000,
         {{100, 199, {0}}, {150, 249, {1}}}},
        {"folders, empty entries, repeats and unknown indexes ask for nothing",
         {entry_at(100, 0, EntryKind::folder), entry_at(200, 0), entry_at(300, 20)},
         {0, 1, 2, 2, 7},
         100,
         1000,
         {{300, 319, {2}}}},
        {"nothing wanted", {entry_at(100, 50)}, {}, 100, 1000, {}},
    };
    for (const auto& c : cases) {
        Manifest manifest;
        manifest.entries = c.entries;
        const auto requests = av::install::plan_requests(manifest, c.wanted, c.gap, c.span);
        EXPECT_EQ(requests, c.expected) << c.name;
        std::uint64_t bytes = 0;
        for (const auto& r : c.expected) bytes += r.last - r.first + 1;
        EXPECT_EQ(av::install::requested_bytes(requests), bytes) << c.name;
    }
}

// ---- Updates and repairs ------------------------------------------------------

// Every file below `folder` with its content, by path relative to it.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
        }
    }
    return files;
}

class Updates : public Pipeline {
protected:
    // Serves a package of `files` and, unless `with_manifest` is false, its
    // manifest (changed by `alter` before it is served); gives the release.
    Json publish(const std::string& version, const std::map<std::string, std::string>& files,
                 PackageServer::Mode mode = PackageServer::Mode::ranges, bool with_manifest = true,
                 const std::function<void(Manifest&)>& alter = {}) {
        const fs::path zip = work_.path() / (version + ".zip");
        av::testing::make_zip(zip, files);
        const std::string bytes = read_file(zip);
        Json release = release_for(server_.serve(version + ".zip", bytes, mode), sha256_hex(bytes),
                                   static_cast<double>(bytes.size()), version);
        if (!with_manifest) return release;
        auto manifest = av::install::make_manifest(zip);
        EXPECT_TRUE(manifest) << manifest.error();
        manifests_[version] = *manifest;
        if (alter) alter(*manifest);
        const std::string text = av::install::manifest_text(*manifest);
        release["manifest"] = Json{{"url", server_.serve(version + ".json", text)},
                                   {"sha256", sha256_hex(text)},
                                   {"size", static_cast<double>(text.size())}};
        return release;
    }

    // The compressed bytes of the entries `names` in the package of `version`.
    std::uint64_t compressed_of(const std::string& version, const std::set<std::string>& names) {
        std::uint64_t bytes = 0;
        for (const auto& entry : manifests_[version].entries) {
            if (names.contains(entry.path)) bytes += entry.compressed;
        }
        return bytes;
    }

    std::uint64_t download_total() {
        const auto downloads = download_events();
        return downloads.empty() ? 0 : downloads.back()["total"].get<std::uint64_t>();
    }

    TempDir work_;
    std::map<std::string, Manifest> manifests_;
};

const std::string kKept = random_bytes(400000, 21);
const std::string kRenamed = random_bytes(250000, 22);
const std::map<std::string, std::string> kFirst = {{"bin/ashen-vigil.exe", "game 1"},
                                                   {"data/kept.bin", kKept},
                                                   {"data/changed.bin", random_bytes(300000, 23)},
                                                   {"data/removed.bin", random_bytes(100000, 24)},
                                                   {"data/old-name.bin", kRenamed},
                                                   {"empty.txt", ""}};
const std::map<std::string, std::string> kSecond = {{"bin/ashen-vigil.exe", "game 2"},
                                                    {"data/kept.bin", kKept},
                                                    {"data/changed.bin", random_bytes(300000, 25)},
                                                    {"data/added.bin", random_bytes(120000, 26)},
                                                    {"data/new-name.bin", kRenamed},
                                                    {"data/twin.bin", kKept},
                                                    {"empty.txt", ""}};

// A first install of a release without a manifest downloads the whole package
// as ever and describes what it installed; the update then fetches only the
// entries whose content the installed build lacks: kept, renamed and repeated
// contents come from the disk.
TEST_F(Updates, FetchOnlyTheEntriesWhoseContentChanged) {
    auto installed = install(publish("1.0.0", kFirst, PackageServer::Mode::ranges, false));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(tree_of(data() / "game"), kFirst);
    ASSERT_TRUE(fs::exists(data() / "installed-manifest.json"));
    (void)server_.traffic();
#ifndef _WIN32
    const auto inode = [this](const char* name) {
        struct stat status {};
        EXPECT_EQ(::stat((data() / "game" / name).c_str(), &status), 0) << name;
        return status.st_ino;
    };
    const auto kept_inode = inode("data/kept.bin");
#endif

    installed = install(publish("2.0.0", kSecond));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, R"({"version":"2.0.0","exe":")" + kDemoExe + R"("})");
    EXPECT_EQ(tree_of(data() / "game"), kSecond);
#ifndef _WIN32
    // Kept contents are the installed files themselves, under one name or more.
    EXPECT_EQ(inode("data/kept.bin"), kept_inode);
    EXPECT_EQ(inode("data/twin.bin"), kept_inode);
#endif
    const auto traffic = server_.traffic();
    const std::uint64_t needed = compressed_of("2.0.0", {"bin/ashen-vigil.exe", "data/changed.bin", "data/added.bin"});
    // The manifest, then only the changed and added entries (with the few bytes between neighbours).
    EXPECT_GE(traffic.sent - av::install::manifest_text(manifests_["2.0.0"]).size(), needed);
    EXPECT_LE(traffic.sent, needed * 105 / 100 + av::install::manifest_text(manifests_["2.0.0"]).size());
    EXPECT_EQ(download_total(), traffic.sent - av::install::manifest_text(manifests_["2.0.0"]).size());
    ASSERT_FALSE(traffic.ranges.empty());
    for (const auto& range : traffic.ranges) {
        EXPECT_TRUE(range.starts_with("bytes=") && range.find('-') != std::string::npos && !range.ends_with("-"))
            << range;
    }
    EXPECT_LE(traffic.connections, av::install::kRangesInFlight + 1);
    for (const char* gone : {"game.new", "game.old", "installing.json", "installing-manifest.json", "download.zip"}) {
        EXPECT_FALSE(fs::exists(data() / gone)) << gone;
    }
    const auto kept = av::install::read_installed_manifest(read_file(data() / "installed-manifest.json"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->release.version, "2.0.0");
    EXPECT_EQ(kept->manifest, manifests_["2.0.0"]);
    auto events = this->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], Json::parse(R"({"stage":"extract","done":0,"total":0})"));
    EXPECT_EQ(events.back(), Json::parse(R"({"stage":"done","done":1,"total":1})"));

    // The same update again (a reinstall) fetches nothing but the manifest: every file is as recorded.
    installed = install(publish("2.0.0", kSecond));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(server_.traffic().ranges.size(), 0u);
    EXPECT_EQ(tree_of(data() / "game"), kSecond);
}

// A file changed on the disk since it was installed (same size, another
// content) is read again and fetched, never taken for its recorded digest.
TEST_F(Updates, AFileChangedOnTheDiskIsFetchedAgain) {
    ASSERT_TRUE(install(publish("1.0.0", kFirst)));
    std::string damaged = kKept;
    damaged[1000] ^= 1;
    write_file(data() / "game/data/kept.bin", damaged);
    (void)server_.traffic();
    ASSERT_TRUE(install(publish("2.0.0", kSecond)));
    EXPECT_EQ(tree_of(data() / "game"), kSecond);
    EXPECT_GT(server_.traffic().sent, compressed_of("2.0.0", {"data/kept.bin"}));
}

// What a server or manifest that cannot be trusted gets: the whole package
// (whose digest is the release's) or a clear error, and never a partial game.
TEST_F(Updates, HostilePeersGetTheWholePackageOrAClearError) {
    using Mode = PackageServer::Mode;
    struct Case {
        const char* name;
        Mode mode;
        std::function<void(Manifest&)> alter;
        std::function<void(Json&)> alter_release;
        bool whole_package;  // the update falls back to the whole package, which installs
    };
    const auto entry = [](Manifest& m, const std::string& path) -> ManifestEntry& {
        for (auto& e : m.entries) {
            if (e.path == path) return e;
        }
        throw std::runtime_error("no entry " + path);
    };
    const std::vector<Case> cases = {
        {"ranges answered with the whole package (200)", Mode::declared, {}, {}, true},
        {"a range answered with another range", Mode::wrong_range, {}, {}, true},
        {"a range answered with bytes one further", Mode::shifted, {}, {}, true},
        {"an entry's digest lies",
         Mode::ranges,
         [&](Manifest& m) { entry(m, "data/changed.bin").sha256 = std::string(64, 'a'); },
         {},
         true},
        {"an entry's offset lies", Mode::ranges, [&](Manifest& m) { entry(m, "data/added.bin").data += 1; }, {}, true},
        {"an entry's size lies", Mode::ranges, [&](Manifest& m) { entry(m, "data/added.bin").size -= 1; }, {}, true},
        {"a path that climbs out",
         Mode::ranges,
         [&](Manifest& m) { entry(m, "data/added.bin").path = "../added.bin"; },
         {},
         true},
        {"a path Windows cannot hold",
         Mode::ranges,
         [&](Manifest& m) { entry(m, "data/added.bin").path = "data/CON"; },
         {},
         true},
        {"the manifest names another package",
         Mode::ranges,
         [](Manifest& m) { m.zip.sha256 = std::string(64, 'b'); },
         {},
         true},
        {"the manifest is not the one the release names",
         Mode::ranges,
         {},
         [](Json& r) { r["manifest"]["sha256"] = std::string(64, 'c'); },
         true},
        {"the manifest is longer than the release says",
         Mode::ranges,
         {},
         [](Json& r) { r["manifest"]["size"] = r["manifest"]["size"].get<double>() - 1; },
         true},
        {"the package is gone",
         Mode::ranges,
         {},
         [](Json& r) { r["url"] = r["url"].get<std::string>() + ".gone"; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)av::platform::remove_tree(data());
        ASSERT_TRUE(install(publish("1.0.0", kFirst)));
        Json release = publish("2.0.0", kSecond, c.mode, true, c.alter);
        if (c.alter_release) c.alter_release(release);
        const auto installed = install(release);
        if (c.whole_package) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(tree_of(data() / "game"), kSecond);
            // What a lying manifest said is not kept: the build is described from its own package.
            const auto kept = av::install::read_installed_manifest(read_file(data() / "installed-manifest.json"));
            ASSERT_TRUE(kept) << kept.error();
            EXPECT_EQ(kept->manifest, manifests_["2.0.0"]);
        } else {
            ASSERT_FALSE(installed);
            EXPECT_TRUE(installed.error().starts_with("Téléchargement impossible : HTTP status client error (404 "))
                << installed.error();
            EXPECT_EQ(tree_of(data() / "game"), kFirst);
        }
        EXPECT_FALSE(fs::exists(data() / "game.new"));
        EXPECT_FALSE(fs::exists(data() / "added.bin"));
    }
}

// A repair reads every file, fetches only the missing and damaged ones, and
// leaves what the player added in the game folder alone.
TEST_F(Updates, RepairPutsBackMissingAndDamagedFilesOnly) {
    ASSERT_TRUE(install(publish("1.0.0", kFirst)));
    fs::remove(data() / "game/data/changed.bin");
    std::string damaged = kKept;
    damaged[5] ^= 0x20;
    write_file(data() / "game/data/kept.bin", damaged);
    write_file(data() / "game/saves/slot1.sav", "the player's save");
    write_file(data() / "game/data/mod.bin", "a mod");
    (void)server_.traffic();
    {
        std::lock_guard lock(events_mutex_);
        events_.clear();
    }

    auto repaired = run("repair");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(Json::parse(*repaired), Json::parse(R"({"version":"1.0.0","exe":")" + kDemoExe + R"(","repaired":2})"));
    auto expected = kFirst;
    expected["saves/slot1.sav"] = "the player's save";
    expected["data/mod.bin"] = "a mod";
    EXPECT_EQ(tree_of(data() / "game"), expected);
    const auto traffic = server_.traffic();
    const std::uint64_t needed = compressed_of("1.0.0", {"data/changed.bin", "data/kept.bin"});
    EXPECT_GE(traffic.sent, needed);
    EXPECT_LE(traffic.sent, needed + av::install::kRangeGap);
    std::uint64_t whole = 0;
    for (const auto& [name, bytes] : kFirst) whole += bytes.size();
    const auto all = events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), Json({{"stage", "verify"}, {"done", 0}, {"total", whole}}));
    std::vector<std::string> stages;
    for (const auto& e : all) {
        if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"verify", "download", "done"}));
    EXPECT_FALSE(fs::exists(data() / "game.repair"));

    // Nothing left to mend: nothing is fetched.
    repaired = run("repair");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(Json::parse(*repaired)["repaired"], 0);
    EXPECT_EQ(server_.traffic().requests, 0);
}

TEST_F(Updates, RepairRefusals) {
    EXPECT_EQ(run("repair"), av::CommandResult(std::unexpected(std::string("Le jeu n'est pas installé"))));

    ASSERT_TRUE(install(publish("1.0.0", kFirst, PackageServer::Mode::declared)));
    fs::remove(data() / "game/data/changed.bin");
    // The server sends the whole package to a range request.
    EXPECT_EQ(run("repair"), av::CommandResult(std::unexpected(std::string(
                                 "Réparation impossible : le serveur n'a pas envoyé les fichiers demandés"))));
    EXPECT_FALSE(fs::exists(data() / "game/data/changed.bin"));
    EXPECT_FALSE(fs::exists(data() / "game.repair"));

    fs::remove(data() / "installed-manifest.json");
    EXPECT_EQ(run("repair"), av::CommandResult(std::unexpected(
                                 std::string("Vérification impossible : la version installée n'a pas de manifeste"))));
}

// The real deployment publishes each package's manifest and serves single
// byte ranges: an update from it fetches the changed entries only.
TEST_F(Updates, FromTheDeployment) {
    av::testing::Deployment deployment;
    app_->state->host.config.deployment_url = deployment.api_url();
    const auto publish_there = [&](const std::string& version, const std::map<std::string, std::string>& files) {
        av::testing::make_zip(work_.path() / (version + ".zip"), files);
        EXPECT_EQ(deployment.admin({"publish-game", "--version", version, host_path(work_.path() / (version + ".zip"))})
                      .exit_code,
                  0);
        auto latest = run("latest");
        EXPECT_TRUE(latest) << latest.error();
        const Json release = Json::parse(latest.value_or("{}"));
        EXPECT_TRUE(release.contains("manifest")) << release.dump();
        return release;
    };
    ASSERT_TRUE(install(publish_there("1.0.0", kFirst)));
    const Json second = publish_there("2.0.0", kSecond);
    auto installed = install(second);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(tree_of(data() / "game"), kSecond);
    EXPECT_LT(download_total(), second["size"].get<double>() / 2);

    // A file deleted, one damaged, one the player added: the first two come back, the third stays.
    fs::remove(data() / "game/data/added.bin");
    // (A file kept by the update shares its content with its other names: a fetched one is damaged alone.)
    write_file(data() / "game/data/changed.bin", std::string(kSecond.at("data/changed.bin").size(), 'x'));
    write_file(data() / "game/mods/extra.bin", "the player's");
    auto repaired = run("repair");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(Json::parse(*repaired)["repaired"], 2);
    auto expected = kSecond;
    expected["mods/extra.bin"] = "the player's";
    EXPECT_EQ(tree_of(data() / "game"), expected);
}

}  // namespace
