// The "install" command end to end: packages served by the real local
// deployment or by a scriptable HTTP server, real files in a temporary data
// directory, and "launch" of what was installed.

#include "pipeline_fixture.hpp"

using namespace av::pipeline_testing;

namespace {

// What the started game writes, once its `lines` lines are whole: the file
// exists a moment before its text is in it.
std::string wait_for_file(const fs::path& path, std::size_t lines = 1) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        if (fs::exists(path)) {
            text = read_file(path);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

}  // namespace

TEST(DownloadProgress, ThinsEventsToOnePerStepAndTheEnd) {
    struct Case {
        std::uint64_t total;
        std::vector<std::uint64_t> chunks;
        std::vector<std::uint64_t> events;
    };
    const Case cases[] = {
        {450000, {100000, 100000, 100000, 100000, 50000}, {300000, 450000}},
        {0, std::vector<std::uint64_t>(8, 100000), {300000, 600000}},
        {262144, {262144}, {262144}},
        {10, {3, 3, 4}, {10}},
        {1000000, {600000, 600000}, {600000, 1200000}},  // more than the total: the digest decides
        {500000, {262143, 1, 1}, {262144}},
    };
    for (const auto& c : cases) {
        av::install::DownloadProgress progress(c.total);
        std::vector<std::uint64_t> events;
        for (auto chunk : c.chunks) {
            if (auto due = progress.add(chunk)) events.push_back(*due);
        }
        EXPECT_EQ(events, c.events) << "total " << c.total;
    }
}

TEST(DownloadProgress, AtMost4097EventsPerGibibyte) {
    const std::uint64_t gib = 1073741824;
    for (std::uint64_t chunk : {1ull, 1000ull, 16384ull, 100000ull, 262143ull, 262145ull}) {
        if (chunk == 1) continue;  // a billion steps: the larger sizes cover the rule
        av::install::DownloadProgress progress(gib);
        std::uint64_t count = 0;
        std::uint64_t left = gib;
        while (left > 0) {
            auto piece = std::min(left, chunk);
            left -= piece;
            if (progress.add(piece)) ++count;
        }
        EXPECT_LE(count, 4097u) << chunk;
    }
}

TEST(SizeTotal, TruncatesAndClamps) {
    EXPECT_EQ(av::install::size_total(0), 0u);
    EXPECT_EQ(av::install::size_total(-5), 0u);
    EXPECT_EQ(av::install::size_total(std::nan("")), 0u);
    EXPECT_EQ(av::install::size_total(1.9), 1u);
    EXPECT_EQ(av::install::size_total(1048576.0), 1048576u);
    EXPECT_EQ(av::install::size_total(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(av::install::size_total(18446744073709551615.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(av::install::size_total(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::uint64_t>::max());
}

TEST_F(Pipeline, FullInstallThenUpdateFromTheDeployment) {
    av::testing::Deployment deployment;
    app_->state->host.config.deployment_url = deployment.api_url();
    TempDir work;
    const std::string level = random_bytes(700000, 1);

    const std::string v1 = demo_package(work.path(), "1.0.0", {{"data/level.bin", level}});
    ASSERT_EQ(deployment.admin({"publish-game", "--version", "1.0.0", host_path(work.path() / "1.0.0.zip")}).exit_code,
              0);
    auto latest = run("latest");
    ASSERT_TRUE(latest) << latest.error();
    const Json release = Json::parse(*latest);

    auto installed = install(release);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, R"({"version":"1.0.0","exe":")" + kDemoExe + R"("})");
    expect_successful_events(v1.size(), v1.size());
    EXPECT_EQ(read_file(data() / "installed.json"), "{\n  \"version\": \"1.0.0\",\n  \"exe\": \"" + kDemoExe + "\"\n}");
    EXPECT_EQ(read_file(data() / "game/data/level.bin"), level);
    for (const char* gone : {"download.zip", "game.new", "game.old"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;
    for (const auto& entry : fs::directory_iterator(data())) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
    EXPECT_EQ(run("installed"), *installed);

    // The update fetches only what changed (the game's executable is the same)
    // and leaves nothing of the old build the new one lacks.
    const std::string v2 = demo_package(work.path(), "1.1.0", {{"data/other.bin", "new data"}});
    ASSERT_EQ(deployment.admin({"publish-game", "--version", "1.1.0", host_path(work.path() / "1.1.0.zip")}).exit_code,
              0);
    latest = run("latest");
    ASSERT_TRUE(latest) << latest.error();
    installed = install(Json::parse(*latest));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, R"({"version":"1.1.0","exe":")" + kDemoExe + R"("})");
    const auto downloads = download_events();
    ASSERT_FALSE(downloads.empty());
    EXPECT_LT(downloads.back()["total"].get<std::uint64_t>(), v2.size() / 4);
    EXPECT_FALSE(fs::exists(data() / "game/data/level.bin"));
    EXPECT_EQ(read_file(data() / "game/data/other.bin"), "new data");
    EXPECT_FALSE(fs::exists(data() / "game.old"));

    // The demo game starts from its folder with the renderer, and the launcher is asked to end.
    EXPECT_EQ(run("launch", Json{{"renderer", "dx12"}}), av::CommandResult("null"));
    EXPECT_EQ(exit_code_, 0);
    const Json record = Json::parse(wait_for_file(data() / "game/bin/launch-record.txt"));
    EXPECT_EQ(record["args"], Json::array({"--renderer=dx12"}));
    EXPECT_EQ(record["cwd"], fs::canonical(data() / "game/bin").string());
    EXPECT_EQ(record["version"], "1.1.0");
}

// A game whose files nest deeper than the 260 characters a Windows path has
// by default: its deepest file lies past 300 characters below the data folder.
// It installs from the deployment, and its update replaces it and removes the
// old build; what the player sees names the executable as ever.
TEST_F(Pipeline, AGameDeeperThanTheWindowsPathLengthInstallsAndUpdates) {
    av::testing::Deployment deployment;
    app_->state->host.config.deployment_url = deployment.api_url();
    TempDir work;
    std::string deep;
    for (int i = 0; (data() / "game" / deep).native().size() <= 300; ++i) {
        deep += "level-" + std::to_string(i) + "-of-the-asset-tree/";
    }
    const std::string demo_game = read_file(AV_DEMO_GAME_EXE);
    ASSERT_FALSE(demo_game.empty());
    const auto publish = [&](const std::string& version, const std::string& asset, const std::string& bytes) {
        write_file(work.path() / (version + ".zip"),
                   av::testing::crafted_zip({{.name = "bin/ashen-vigil.exe", .data = demo_game, .unix_mode = 0100755},
                                             {.name = "version.txt", .data = version + "\n"},
                                             {.name = deep + asset, .data = bytes}}));
        EXPECT_EQ(deployment.admin({"publish-game", "--version", version, host_path(work.path() / (version + ".zip"))})
                      .exit_code,
                  0);
        auto latest = run("latest");
        EXPECT_TRUE(latest) << latest.error();
        return install(Json::parse(latest.value_or("{}")));
    };
    // Read through the form the system opens at that depth.
    const auto stored = [this](const std::string& name) {
        return av::platform::read_file(
            av::platform::extended_path(data() / "game" / av::platform::path_from_utf8(name)));
    };
    // The temporary folder's own clean-up stops at the Windows path length.
    struct RemovedAtTheEnd {
        fs::path game;
        ~RemovedAtTheEnd() { (void)av::platform::remove_tree(game); }
    } removed_at_the_end{data() / "game"};

    const std::string textures = random_bytes(300000, 11);
    auto installed = publish("1.0.0", "textures.bin", textures);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, R"({"version":"1.0.0","exe":")" + kDemoExe + R"("})");
    EXPECT_EQ(read_file(data() / "installed.json"), "{\n  \"version\": \"1.0.0\",\n  \"exe\": \"" + kDemoExe + "\"\n}");
    EXPECT_GT((data() / "game" / av::platform::path_from_utf8(deep + "textures.bin")).native().size(), 300u);
    EXPECT_EQ(stored(deep + "textures.bin"), textures);
    EXPECT_EQ(stored("version.txt"), "1.0.0\n");
    for (const char* gone : {"download.zip", "game.new", "game.old"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;

    const std::string sounds = random_bytes(200000, 12);
    installed = publish("1.1.0", "sounds.bin", sounds);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, R"({"version":"1.1.0","exe":")" + kDemoExe + R"("})");
    EXPECT_EQ(stored(deep + "sounds.bin"), sounds);
    EXPECT_EQ(stored(deep + "textures.bin"), std::nullopt);
    EXPECT_EQ(stored("version.txt"), "1.1.0\n");
    for (const char* gone : {"download.zip", "game.new", "game.old"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;
    EXPECT_EQ(run("installed"), *installed);
}

TEST_F(Pipeline, DeclaredLengthIsTheTotalWhateverTheSize) {
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(1500000, 2)}});
    const std::string url = server_.serve("declared.zip", bytes, PackageServer::Mode::declared);
    auto installed = install(release_for(url, sha256_hex(bytes), 12345));
    ASSERT_TRUE(installed) << installed.error();
    expect_successful_events(bytes.size(), bytes.size());
    EXPECT_GE(download_events().size(), 5u);
}

TEST_F(Pipeline, UndeclaredLengthUsesTheReleaseSize) {
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(1500000, 3)}});
    const std::string url = server_.serve("chunked.zip", bytes, PackageServer::Mode::chunked);

    // With the exact size, the end of the download is told.
    auto installed = install(release_for(url, sha256_hex(bytes), static_cast<double>(bytes.size())));
    ASSERT_TRUE(installed) << installed.error();
    expect_successful_events(bytes.size(), bytes.size());

    // With a size of 0 there is no total: events every kProgressStep bytes or more, total 0.
    installed = install(release_for(url, sha256_hex(bytes), 0));
    ASSERT_TRUE(installed) << installed.error();
    expect_successful_events(0, bytes.size());
    EXPECT_GE(download_events().size(), 1u);
    EXPECT_LE(download_events().size(), bytes.size() / kProgressStep);

    // A fractional size is truncated.
    installed = install(release_for(url, sha256_hex(bytes), static_cast<double>(bytes.size()) + 0.75));
    ASSERT_TRUE(installed) << installed.error();
    expect_successful_events(bytes.size(), bytes.size());
}

TEST_F(Pipeline, DigestIsComparedInLowerCaseExactly) {
    const std::string bytes = package({{"ashen-vigil.exe", "game"}});
    const std::string url = server_.serve("digest.zip", bytes);
    const std::string sum = sha256_hex(bytes);
    const std::string corrupt = "Le fichier téléchargé est corrompu (SHA-256) : réessayez";
    struct Case {
        std::string label;
        std::string sha256;
        bool installs;
    };
    const Case cases[] = {
        {"lower case", sum, true},
        {"upper case", upper(sum), true},
        {"trailing blank", sum + " ", false},
        {"leading blank", " " + sum, false},
        {"another package", sha256_hex(bytes + "x"), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto installed = install(release_for(url, c.sha256, 0));
        if (c.installs) {
            ASSERT_TRUE(installed) << installed.error();
        } else {
            EXPECT_EQ(installed, av::CommandResult(std::unexpected(corrupt)));
            EXPECT_FALSE(fs::exists(data() / "download.zip"));
            EXPECT_TRUE(fs::exists(data() / "game/ashen-vigil.exe"));  // the earlier install stays
            for (const auto& e : events()) EXPECT_EQ(e["stage"], "download");
        }
    }
}

TEST_F(Pipeline, DownloadThatCannotStart) {
    const std::string missing = server_.url("missing.zip");
    EXPECT_EQ(install(release_for(missing, "00", 0)),
              av::CommandResult(std::unexpected(
                  "Téléchargement impossible : HTTP status client error (404 Not Found) for url (" + missing + ")")));
    EXPECT_FALSE(fs::exists(data() / "download.zip"));
    EXPECT_TRUE(events().empty());

    auto unusable = install(release_for("not a url", "00", 0));
    ASSERT_FALSE(unusable);
    EXPECT_TRUE(unusable.error().starts_with("Téléchargement impossible : ")) << unusable.error();

    auto refused = install(release_for("http://127.0.0.1:1/files/x.zip", "00", 0));
    EXPECT_EQ(refused,
              av::CommandResult(std::unexpected(
                  "Téléchargement impossible : error sending request for url (http://127.0.0.1:1/files/x.zip)")));
}

TEST_F(Pipeline, InterruptedDownloadLeavesThePackageAndTheNextInstallSucceeds) {
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(1200000, 4)}});
    const std::string url = server_.serve("cut.zip", bytes, PackageServer::Mode::cut);
    auto cut = install(release_for(url, sha256_hex(bytes), 0));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Téléchargement interrompu : ")) << cut.error();
    EXPECT_GT(cut.error().size(), std::string("Téléchargement interrompu : ").size());
    ASSERT_TRUE(fs::exists(data() / "download.zip"));
    EXPECT_LT(fs::file_size(data() / "download.zip"), bytes.size());
    EXPECT_FALSE(fs::exists(data() / "game"));

    server_.serve("cut.zip", bytes, PackageServer::Mode::declared);
    auto installed = install(release_for(url, sha256_hex(bytes), 0));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(fs::exists(data() / "download.zip"));
}

// A download cut short goes on where it stopped: only the rest is asked for
// (with the validator the server gave), the kept bytes are hashed again, the
// progress counts from them, and the package is checked whole.
TEST_F(Pipeline, ACutDownloadResumesWhereItStopped) {
    const std::string data_bin = random_bytes(1200000, 5);
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", data_bin}});
    const std::string url = server_.serve("resumed.zip", bytes, PackageServer::Mode::cut, "\"v1\"");
    ASSERT_FALSE(install(release_for(url, sha256_hex(bytes), 0)));
    const std::uint64_t kept = fs::file_size(data() / "download.zip");
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, bytes.size());
    const auto record = av::install::parse_package_record(read_file(data() / "download.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (av::install::PackageRecord{sha256_hex(bytes), bytes.size(), "\"v1\""}));
    (void)server_.traffic();

    // A signed address that changed meanwhile does not matter: the package's digest is the key.
    const std::string moved = server_.serve("moved.zip", bytes, PackageServer::Mode::ranges, "\"v1\"") + "?signature=2";
    auto installed = install(release_for(moved, sha256_hex(bytes), 0));
    ASSERT_TRUE(installed) << installed.error();
    const auto traffic = server_.traffic();
    EXPECT_EQ(traffic.requests, 1);
    EXPECT_EQ(traffic.ranges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    EXPECT_EQ(traffic.sent, bytes.size() - kept);
    const auto downloads = download_events();
    ASSERT_FALSE(downloads.empty());
    EXPECT_EQ(downloads.front(), Json::parse(av::install::progress_json("download", kept, bytes.size())));
    EXPECT_EQ(downloads.back(), Json::parse(av::install::progress_json("download", bytes.size(), bytes.size())));
    expect_successful_events(bytes.size(), bytes.size());
    EXPECT_EQ(read_file(data() / "game/data.bin"), data_bin);
    for (const char* gone : {"download.zip", "download.json"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;
}

// When the server does not send exactly the rest, the download starts again
// from the first byte, and the digest still decides what is installed.
TEST_F(Pipeline, AServerThatDoesNotResumeGetsAFreshDownload) {
    const std::string first = package({{"ashen-vigil.exe", "first"}, {"data.bin", random_bytes(900000, 6)}});
    const std::string other = package({{"ashen-vigil.exe", "other"}, {"data.bin", random_bytes(900000, 7)}});
    struct Case {
        const char* label;
        PackageServer::Mode then;
        std::optional<std::string> etag_before, etag_after;
        bool changed;  // another package under the same address, the release unchanged
        std::optional<std::string> error;
        bool resumed;  // the rest only was sent
    };
    const std::string corrupt = "Le fichier téléchargé est corrompu (SHA-256) : réessayez";
    const Case cases[] = {
        {"ranges ignored (200)", PackageServer::Mode::declared, "\"a\"", "\"a\"", false, std::nullopt, false},
        {"a wrong Content-Range", PackageServer::Mode::wrong_range, std::nullopt, std::nullopt, false, std::nullopt,
         false},
        {"changed, caught by the validator", PackageServer::Mode::ranges, "\"a\"", "\"b\"", true, corrupt, false},
        {"changed, no validator: caught by the digest", PackageServer::Mode::ranges, std::nullopt, std::nullopt, true,
         corrupt, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "fresh" + std::to_string(++round) + ".zip";
        const std::string url = server_.serve(name, first, PackageServer::Mode::cut, c.etag_before);
        const Json release = release_for(url, sha256_hex(first), 0, "1." + std::to_string(round) + ".0");
        ASSERT_FALSE(install(release));
        const std::uint64_t kept = fs::file_size(data() / "download.zip");
        (void)server_.traffic();
        const std::string& served = c.changed ? other : first;
        server_.serve(name, served, c.then, c.etag_after);
        const auto result = install(release);
        const auto traffic = server_.traffic();
        if (c.error) {
            EXPECT_EQ(result, av::CommandResult(std::unexpected(*c.error)));
            for (const char* gone : {"download.zip", "download.json"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(read_file(data() / "game/ashen-vigil.exe"), "first");
        }
        EXPECT_EQ(traffic.ranges.size(), 1u);
        if (c.resumed) {
            EXPECT_EQ(traffic.sent, served.size() - kept);
        } else if (c.then != PackageServer::Mode::wrong_range) {
            EXPECT_EQ(traffic.sent, served.size());
            EXPECT_EQ(traffic.requests, 1);
        } else {
            EXPECT_EQ(traffic.requests, 2);  // the answer that did not fit, then the whole package
        }
    }
}

// What an earlier attempt left beside the package decides whether it goes on:
// only a partial file of the same package, described by its record and no
// larger than the package, is resumed; a whole one needs no request at all.
TEST_F(Pipeline, WhatAnEarlierAttemptLeftIsResumedOnlyWhenItIsPartOfThePackage) {
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(700000, 8)}});
    const std::string other = package({{"ashen-vigil.exe", "other"}, {"data.bin", random_bytes(700000, 9)}});
    const std::string sha = sha256_hex(bytes);
    const auto record = [](const std::string& digest, std::optional<std::uint64_t> size) {
        return av::install::package_record_text({digest, size, std::nullopt});
    };
    std::string damaged = bytes;
    damaged[damaged.size() / 2] ^= 1;
    struct Case {
        const char* label;
        std::string kept;
        std::optional<std::string> record;
        int requests;
        std::vector<std::string> ranges;
        std::uint64_t sent;
    };
    const std::uint64_t size = bytes.size();
    const std::string half = std::to_string(size / 2);
    const Case cases[] = {
        {"half of this package",
         bytes.substr(0, size / 2),
         record(sha, size),
         1,
         {"bytes=" + half + "-"},
         size - size / 2},
        {"half, the size unknown",
         bytes.substr(0, size / 2),
         record(sha, std::nullopt),
         1,
         {"bytes=" + half + "-"},
         size - size / 2},
        {"another release's", other.substr(0, size / 2), record(sha256_hex(other), other.size()), 1, {}, size},
        {"no record", bytes.substr(0, size / 2), std::nullopt, 1, {}, size},
        {"an unreadable record", bytes.substr(0, size / 2), std::string("{\"sha256\": 1}"), 1, {}, size},
        {"larger than the package", bytes + "more", record(sha, size), 1, {}, size},
        {"larger, the size unknown (416)",
         bytes + "more",
         record(sha, std::nullopt),
         2,
         {"bytes=" + std::to_string(size + 4) + "-"},
         size},
        {"the whole package", bytes, record(sha, size), 0, {}, 0},
        {"the whole package, damaged", damaged, record(sha, size), 1, {}, size},
    };
    const std::string url = server_.serve("kept.zip", bytes, PackageServer::Mode::ranges);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_directories(data());
        write_file(data() / "download.zip", c.kept);
        fs::remove(data() / "download.json");
        if (c.record) write_file(data() / "download.json", *c.record);
        (void)server_.traffic();
        auto installed = install(release_for(url, sha, 0));
        ASSERT_TRUE(installed) << installed.error();
        const auto traffic = server_.traffic();
        EXPECT_EQ(traffic.requests, c.requests);
        EXPECT_EQ(traffic.ranges, c.ranges);
        EXPECT_EQ(traffic.sent, c.sent);
        EXPECT_EQ(read_file(data() / "game/ashen-vigil.exe"), "game");
        for (const char* gone : {"download.zip", "download.json"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;
    }
}

TEST(PackageRecords, ReadOnlyTheirOwnForm) {
    const std::string sha(64, 'a');
    struct Case {
        std::string text;
        std::optional<av::install::PackageRecord> record;
    };
    const Case cases[] = {
        {R"({"sha256":")" + sha + R"(","size":12})", av::install::PackageRecord{sha, 12, std::nullopt}},
        {R"({"sha256":")" + sha + R"(","size":null,"etag":"\"x\""})",
         av::install::PackageRecord{sha, std::nullopt, "\"x\""}},
        {R"({"sha256":")" + std::string(64, 'A') + R"(","size":12})", std::nullopt},
        {R"({"sha256":")" + sha.substr(1) + R"(","size":12})", std::nullopt},
        {R"({"sha256":")" + sha + R"(","size":-1})", std::nullopt},
        {R"({"sha256":")" + sha + R"(","size":1.5})", std::nullopt},
        {R"({"sha256":")" + sha + R"("})", std::nullopt},
        {R"({"sha256":")" + sha + R"(","size":1,"etag":3})", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(av::install::parse_package_record(c.text), c.record) << c.text;
    const av::install::PackageRecord whole{sha, 1ull << 40, "\"v\""};
    EXPECT_EQ(av::install::parse_package_record(av::install::package_record_text(whole)), whole);
}

TEST(ContentRanges, OnlyOneRangeOfAKnownWhole) {
    using av::install::ContentRange;
    struct Case {
        const char* text;
        std::optional<ContentRange> range;
    };
    const Case cases[] = {
        {"bytes 10-99/100", ContentRange{10, 99, 100}},
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 5000000000-5000000009/5000000010", ContentRange{5000000000, 5000000009, 5000000010}},
        {"bytes */100", std::nullopt},
        {"bytes 10-99/*", std::nullopt},
        {"bytes 10-100/100", std::nullopt},
        {"bytes 20-10/100", std::nullopt},
        {"bytes -1-99/100", std::nullopt},
        {"bytes  10-99/100", std::nullopt},
        {"items 10-99/100", std::nullopt},
        {"bytes 10-99/100 ", std::nullopt},
        {"bytes 0-1/99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(av::install::parse_content_range(c.text), c.range) << c.text;
}

TEST_F(Pipeline, WhereTheExecutableIs) {
    struct Case {
        std::map<std::string, std::string> files;
        std::optional<std::string> exe;
    };
    const Case cases[] = {
        {{{"ashen-vigil.exe", "a"}, {"tools/ashen-vigil-debug.exe", "b"}}, "ashen-vigil.exe"},
        {{{"bin/ashen-vigil.exe", "a"}, {"readme.txt", "b"}}, "bin/ashen-vigil.exe"},
        {{{"ashen-vigil.exe/data.bin", "a"}, {"x/ashen-vigil-win64.exe", "b"}}, "x/ashen-vigil-win64.exe"},
        {{{"Game.exe", "a"}, {"ASHEN-VIGIL.EXE", "b"}}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(++n);
        auto installed = install_bytes(package(c.files), "2." + std::to_string(n));
        if (c.exe) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(fs::path(Json::parse(*installed)["exe"].get<std::string>()), fs::path(*c.exe));
        } else {
            EXPECT_EQ(installed, av::CommandResult(std::unexpected("Aucun exécutable dans le paquet")));
            EXPECT_FALSE(fs::exists(data() / "download.zip"));
            EXPECT_TRUE(fs::exists(data() / "game.new/Game.exe"));
            // The game installed before is untouched and still the installed one; the
            // launcher that looks at it takes the useless extracted package away.
            auto still = run("installed");
            ASSERT_TRUE(still) << still.error();
            EXPECT_EQ(Json::parse(*still)["version"], "2.3");
            EXPECT_EQ(fs::path(Json::parse(*still)["exe"].get<std::string>()), fs::path("x/ashen-vigil-win64.exe"));
            EXPECT_FALSE(fs::exists(data() / "game.new"));
        }
    }
}

// Each hostile package fails as a damaged one, leaves no partial staging
// folder and leaves the installed build as it was.
TEST_F(Pipeline, HostileArchiveLeavesTheGameAlone) {
    ASSERT_TRUE(install_bytes(package({{"ashen-vigil.exe", "v1"}})));
    using av::testing::crafted_zip;
    struct Case {
        const char* label;
        std::string archive;
        std::string error;
    };
    const Case cases[] = {
        {"a name leading outside", crafted_zip({{"ashen-vigil.exe", "v2"}, {"../evil.txt", "evil"}}),
         "Extraction impossible : entry name leads outside the destination folder: \"../evil.txt\""},
        {"an entry larger than declared",
         crafted_zip({{"ashen-vigil.exe", "v2"}, {"data.bin", std::string(1 << 20, 'x'), 0100644, 0, 0, 1000}}),
         "Extraction impossible : entry larger than its declared size: \"data.bin\""},
        {"a name Windows keeps for a device", crafted_zip({{"ashen-vigil.exe", "v2"}, {"logs/NUL.txt", ""}}),
         "Extraction impossible : entry name that Windows cannot hold as a file: \"logs/NUL.txt\""},
        {"a name ending in a dot", crafted_zip({{"ashen-vigil.exe", "v2"}, {"readme.", ""}}),
         "Extraction impossible : entry name that Windows cannot hold as a file: \"readme.\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto installed = install_bytes(c.archive, "2.0.0");
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_FALSE(fs::exists(data() / "evil.txt"));
        EXPECT_FALSE(fs::exists(data() / "game.new"));
        EXPECT_EQ(read_file(data() / "game/ashen-vigil.exe"), "v1");
        EXPECT_EQ(av::install::load_installed(app_->state->host.paths)->version, "1.0.0");
        EXPECT_TRUE(fs::exists(data() / "download.zip"));  // an extraction failure keeps the package
        const auto still = run("installed");               // null when the recorded executable is gone
        ASSERT_TRUE(still) << still.error();
        EXPECT_NE(*still, "null");
    }
}

#ifndef _WIN32
// The package file is made anew in the data folder: a link planted at its
// name (to a file of the player's, say) is replaced, and what it pointed to
// is never written.
TEST_F(Pipeline, ALinkPlantedAtThePackageNameIsNotWrittenThrough) {
    TempDir elsewhere;
    const fs::path victim = elsewhere.path() / "precious.txt";
    write_file(victim, "keep me");
    fs::create_directories(data());
    fs::create_symlink(victim, data() / "download.zip");
    const std::string bad_digest = package({{"ashen-vigil.exe", "v1"}});
    // A digest failure deletes the package file it wrote: not the link's target.
    auto refused = install(release_for(server_.serve("bad.zip", bad_digest), std::string(64, '0'), 0, "1.0.0"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(read_file(victim), "keep me");
    fs::create_symlink(victim, data() / "download.zip");
    ASSERT_TRUE(install_bytes(package({{"ashen-vigil.exe", "v1"}}))) << "installs through a fresh file";
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_FALSE(fs::exists(data() / "download.zip"));
    EXPECT_EQ(read_file(data() / "game/ashen-vigil.exe"), "v1");
}

// What the install makes in the data folder is the player's alone, whatever
// the process's mask.
TEST_F(Pipeline, WhatTheInstallMakesIsPrivate) {
    const mode_t mask = ::umask(0);
    auto installed = install_bytes(package({{"ashen-vigil.exe", "v1"}}));
    ::umask(mask);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(fs::status(data()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(data() / "installed.json").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(data() / "game").permissions() & fs::perms(022), fs::perms::none);
}
#endif

TEST_F(Pipeline, ArgumentThatIsNotARelease) {
    auto result = run("install", Json{{"release", {{"version", "1.0.0"}}}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("release"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("missing field `url`"), std::string::npos) << result.error();
    // Nothing is made but the log's line of the refused call.
    if (fs::exists(data())) {
        for (const auto& entry : fs::directory_iterator(data())) EXPECT_EQ(entry.path().filename(), "launcher.log");
    }
}

#ifndef _WIN32
using av::testing::Immutable;

// A folder that cannot move: chattr +i, and a shell-script game. Windows has
// its own form of it (a running game holds its folder): windows_test.cpp.
TEST_F(Pipeline, OldBuildSurvivesAnUpdateThatCannotMoveIt) {
    TempDir work;
    const std::string script =
        "#!/bin/sh\n{ pwd; echo \"$@\"; cat \"$(dirname \"$0\")/version.txt\"; } > \"$AV_TEST_RECORD.part\"\n"
        "mv \"$AV_TEST_RECORD.part\" \"$AV_TEST_RECORD\"\n";
    const auto build = [&](const std::string& version) {
        const fs::path staging = work.path() / version;
        write_file(staging / "ashen-vigil.exe", script);
        fs::permissions(staging / "ashen-vigil.exe", fs::perms(0755));
        write_file(staging / "version.txt", version + "\n");
        return zip_folder(staging, work.path() / (version + ".zip"));
    };
    ASSERT_TRUE(install_bytes(build("1.0.0"), "1.0.0"));

    const std::string v2 = build("2.0.0");
    {
        Immutable busy(data() / "game");
        if (!busy.set()) GTEST_SKIP() << "chattr +i is not available here";
        EXPECT_EQ(
            install_bytes(v2, "2.0.0"),
            av::CommandResult(std::unexpected(
                "L'ancienne version ne peut être retirée (le jeu tourne ?) : Operation not permitted (os error 1)")));
        EXPECT_EQ(read_file(data() / "game/version.txt"), "1.0.0\n");
        EXPECT_EQ(av::install::load_installed(app_->state->host.paths)->version, "1.0.0");
        EXPECT_EQ(read_file(data() / "game.new/version.txt"), "2.0.0\n");

        // The old build still starts.
        const fs::path record = home_.path() / "record.txt";
        env_.set("AV_TEST_RECORD", record.string());
        EXPECT_EQ(run("launch", Json{{"renderer", "vulkan"}}), av::CommandResult("null"));
        EXPECT_EQ(wait_for_file(record, 3), fs::canonical(data() / "game").string() + "\n--renderer=vulkan\n1.0.0\n");
    }

    // Once the folder can move again, the update goes through without any clean-up.
    auto installed = install_bytes(v2, "2.0.0");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(data() / "game/version.txt"), "2.0.0\n");
    EXPECT_FALSE(fs::exists(data() / "game.old"));
    EXPECT_FALSE(fs::exists(data() / "game.new"));
}
#endif

TEST_F(Pipeline, OneInstallationAtATime) {
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(400000, 5)}});
    const std::string url = server_.serve("held.zip", bytes, PackageServer::Mode::held);
    std::promise<av::CommandResult> first;
    auto first_result = first.get_future();
    av::dispatch(table_, "install", Json{{"release", release_for(url, sha256_hex(bytes), 0)}}.dump(),
                 [&first](av::CommandResult result) { first.set_value(std::move(result)); });
    server_.wait_for_held_request();

    const std::string other = package({{"ashen-vigil.exe", "other"}});
    const std::string other_url = server_.serve("other.zip", other);
    auto second = run("install", Json{{"release", release_for(other_url, sha256_hex(other), 0)}});
    EXPECT_EQ(second, av::CommandResult(std::unexpected(std::string(av::install::kInstallRunning))));

    server_.release();
    auto result = first_result.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(data() / "game/ashen-vigil.exe"), "game");

    // Once it has ended, the next one runs.
    auto third = run("install", Json{{"release", release_for(other_url, sha256_hex(other), 0)}});
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(read_file(data() / "game/ashen-vigil.exe"), "other");
}

// A server that goes quiet holds the download for 15 s: far beyond the 1 s
// stall limit, short enough that a download without a limit fails late rather
// than never.
TEST_F(Pipeline, AQuietServerFailsTheDownloadAfterTheStallLimit) {
    app_->state->host.config.download_stall = std::chrono::seconds(1);
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(200000, 6)}});
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";

    av::testing::RawServer silent("", std::chrono::seconds(15));
    const std::string silent_url = silent.url() + "/files/p.zip";
    EXPECT_EQ(install(release_for(silent_url, sha256_hex(bytes), 0)),
              av::CommandResult(std::unexpected("Téléchargement impossible : operation timed out (nothing received "
                                                "for 1 s) for url (" +
                                                silent_url + ")")));
    EXPECT_FALSE(fs::exists(data() / "download.zip"));

    av::testing::RawServer halfway(head + bytes.substr(0, bytes.size() / 2), std::chrono::seconds(15));
    EXPECT_EQ(install(release_for(halfway.url() + "/files/p.zip", sha256_hex(bytes), 0)),
              av::CommandResult(std::unexpected("Téléchargement interrompu : operation timed out while reading a body "
                                                "from connection (nothing received for 1 s)")));
    EXPECT_EQ(fs::file_size(data() / "download.zip"), bytes.size() / 2);  // what came stays, as for a cut
    EXPECT_FALSE(fs::exists(data() / "game"));
}

#ifndef _WIN32
// The small disk is a tmpfs mounted by the test, its game a shell script.
namespace {

// Rewrites the uncompressed size that an archive made by the zip tool declares
// for `name`, in its local header and in its central directory alike.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size) {
    const auto put32 = [&zip](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    int rewritten = 0;
    for (std::size_t at = 0; at + 46 + name.size() <= zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, name.size(), name) == 0) {
            put32(at + 22, size);
            ++rewritten;
        } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && zip.compare(at + 46, name.size(), name) == 0) {
            put32(at + 24, size);
            ++rewritten;
        }
    }
    EXPECT_EQ(rewritten, 2);
    return zip;
}

}  // namespace

// The data directory on a file system of 4 MiB of its own (a tmpfs mounted by
// the test), where the test knows exactly how much room there is.
class PipelineOnASmallDisk : public Pipeline {
protected:
    void SetUp() override {
        Pipeline::SetUp();
        fs::create_directories(disk_);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=4m") != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                         << "): the free-space checks are not tested";
        }
        mounted_ = true;
        app_->state->host.paths = av::paths_in(disk_ / "Ashen Vigil");
        fs::create_directories(data());
    }
    void TearDown() override {
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    }
    std::uint64_t free_bytes() const { return fs::space(data()).available; }

    fs::path disk_ = home_.path() / "disk";
    bool mounted_ = false;
};

TEST_F(PipelineOnASmallDisk, NoRoomForThePackageOrItsContentChangesNothing) {
    ASSERT_EQ(free_bytes(), 4u * 1048576u);
    const std::string declared = server_.serve("declared.bin", std::string(5 * 1048576 + 1, 'd'));
    const std::string undeclared = server_.serve("undeclared.bin", std::string(100, 'u'), PackageServer::Mode::chunked);
    // 6 MiB of zeros: a package of a few KiB that extracts to 6 MiB.
    const std::string inflating = package({{"ashen-vigil.exe", "game"}, {"zeros.bin", std::string(6 * 1048576, '\0')}});
    ASSERT_LT(inflating.size(), 8192u);
    const std::string inflating_url = server_.serve("inflating.zip", inflating);
    struct Case {
        const char* label;
        Json release;
        std::string text;
        bool downloaded;
    };
    const Case cases[] = {
        {"the declared length", release_for(declared, "00", 1),
         "Espace disque insuffisant : 5.1 Mio nécessaires, 4.0 Mio disponibles", false},
        {"the release size when no length is declared", release_for(undeclared, "00", 4.5 * 1048576),
         "Espace disque insuffisant : 4.5 Mio nécessaires, 4.0 Mio disponibles", false},
        // Checked once the package (two pages of the disk) is there.
        {"the sizes of the central directory", release_for(inflating_url, sha256_hex(inflating), 0),
         "Espace disque insuffisant : 6.1 Mio nécessaires, 3.9 Mio disponibles", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(data() / "download.zip");
        EXPECT_EQ(install(c.release), av::CommandResult(std::unexpected(c.text)));
        EXPECT_EQ(fs::exists(data() / "download.zip"), c.downloaded);
        EXPECT_FALSE(fs::exists(data() / "game.new"));
        EXPECT_FALSE(fs::exists(data() / "game"));
        if (!c.downloaded) {
            EXPECT_TRUE(events().empty());
        }
    }
}

TEST_F(PipelineOnASmallDisk, TheOldPackageFileCountsAsRoom) {
    // An interrupted download left 3 MiB: only 1 MiB is free, the package needs 1.5 MiB.
    write_file(data() / "download.zip", std::string(3 * 1048576, 'x'));
    const std::string bytes = package({{"ashen-vigil.exe", "game"}, {"data.bin", random_bytes(1572864, 7)}});
    auto installed = install_bytes(bytes);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(data() / "game/data.bin").size(), 1572864u);
}

// A package whose central directory claims less than its entries hold passes
// the free-space check; its lying entry is stopped at its declared size, long
// before it could fill the disk: the install fails as a damaged package, takes
// its partial folder away, leaves the installed build as it was and
// launchable, and the next install goes through.
TEST_F(PipelineOnASmallDisk, APackageThatLiesAboutItsSizesFailsCleanly) {
    TempDir work;
    const std::string script =
        "#!/bin/sh\n{ cat \"$(dirname \"$0\")/version.txt\"; echo \"$@\"; } > \"$AV_TEST_RECORD.part\"\n"
        "mv \"$AV_TEST_RECORD.part\" \"$AV_TEST_RECORD\"\n";
    const auto build = [&](const std::string& version, const std::map<std::string, std::string>& data_files) {
        const fs::path staging = work.path() / version;
        write_file(staging / "ashen-vigil.exe", script);
        fs::permissions(staging / "ashen-vigil.exe", fs::perms(0755));
        write_file(staging / "version.txt", version + "\n");
        for (const auto& [name, bytes] : data_files) write_file(staging / name, bytes);
        return zip_folder(staging, work.path() / (version + ".zip"));
    };
    ASSERT_TRUE(install_bytes(build("1.0.0", {}), "1.0.0"));
    const std::uint64_t free_before = free_bytes();

    const std::string liar =
        with_declared_size(build("2.0.0", {{"zeros.bin", std::string(8 * 1048576, '\0')}}), "zeros.bin", 1000);
    ASSERT_LT(liar.size(), 12288u);
    auto failed = install_bytes(liar, "2.0.0");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Extraction impossible : entry larger than its declared size: \"zeros.bin\"");
    EXPECT_FALSE(fs::exists(data() / "game.new"));
    // Only the kept package and its record (a block) take room now.
    EXPECT_GE(free_bytes() + 12288 + 4096, free_before);
    EXPECT_EQ(read_file(data() / "game/version.txt"), "1.0.0\n");
    EXPECT_EQ(run("installed"), av::CommandResult(R"({"version":"1.0.0","exe":"ashen-vigil.exe"})"));
    const fs::path record = home_.path() / "record.txt";
    env_.set("AV_TEST_RECORD", record.string());
    EXPECT_EQ(run("launch", Json{{"renderer", "vulkan"}}), av::CommandResult("null"));
    EXPECT_EQ(wait_for_file(record), "1.0.0\n--renderer=vulkan\n");

    auto installed = install_bytes(build("2.0.1", {{"data.bin", random_bytes(500000, 8)}}), "2.0.1");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(data() / "game/version.txt"), "2.0.1\n");
    EXPECT_FALSE(fs::exists(data() / "download.zip"));
}
#endif
