// "latest" and "news" against the real local deployment, and the published
// package downloaded through the streamed GET.

#include "install/manifest.hpp"
#include "net/http.hpp"
#include "platform/sha256.hpp"
#include "releases/commands.hpp"
#include "run_command.hpp"
#include "lib/runtime.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

using av::CommandResult;

namespace {

// Runs the release commands against a deployment created for each test, first with nothing
// published, then with two versions published from one zip. The release that "latest" returns
// leads to the rest: its URL is downloaded and compared with the zip, and its manifest link is
// followed, checked by size and digest, and compared with a manifest made here from the same zip.
// Publishing must succeed before the commands are asked, so its exit code is checked first.
CommandResult run(const std::string& api, const std::string& name) {
    auto host = std::make_shared<av::Host>();
    host->config.deployment_url = api;
    av::CommandTable table;
    av::releases::add_commands(table, host);
    return av::testing::run_command(table, name);
}

// Takes the URL by value, so the coroutine owns it across its suspensions. Failing to open, a
// status other than 200 and a failed read each end it with an error, and no partial body is
// returned.
av::Task<std::expected<std::string, std::string>> download(std::string url) {
    av::Config config;
    av::http::Request request = av::http::client(config);
    request.url = std::move(url);
    auto stream = co_await av::http::open(std::move(request));
    if (!stream) co_return std::unexpected(stream.error());
    if ((*stream)->status() != 200) co_return std::unexpected("status " + std::to_string((*stream)->status()));
    std::string body;
    for (;;) {
        auto chunk = co_await (*stream)->next();
        if (!chunk) co_return std::unexpected(chunk.error());
        // An empty chunk marks the end of the body.
        if (chunk->empty()) break;
        body += *chunk;
    }
    // Catches a body that ended without an error but at another length than the one declared.
    if ((*stream)->content_length() != body.size()) co_return std::unexpected(std::string("declared length differs"));
    co_return body;
}

std::string sha256_of(const std::string& bytes) {
    auto sha = av::platform::Sha256::start();
    sha->update(bytes);
    return sha->finish_hex();
}

}  // namespace

TEST(ConvexDeployment, NothingPublished) {
    av::testing::Deployment deployment;
    auto latest = run(deployment.api_url(), "latest");
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(*latest, "null");
    auto news = run(deployment.api_url(), "news");
    ASSERT_TRUE(news) << news.error();
    EXPECT_EQ(*news, "[]");
}

TEST(ConvexDeployment, PublishedReleaseAndNotes) {
    av::testing::Deployment deployment;
    av::testing::TempDir work;
    const auto zip = work.path() / "game.zip";
    av::testing::make_zip(zip, {{"ashen-vigil.exe", std::string(300000, 'G')}, {"data/readme.txt", "lisez-moi"}});
    auto published = deployment.admin(
        {"publish-game", "--version", "1.0.0", "--notes", "Première version", av::testing::host_path(zip)});
    ASSERT_EQ(published.exit_code, 0) << published.err;

    auto latest = run(deployment.api_url(), "latest");
    ASSERT_TRUE(latest) << latest.error();
    // Parsed as ordered_json, which keeps members in the order of the text; plain nlohmann::json
    // sorts them, and the check of the keys' order would mean nothing.
    auto release = nlohmann::ordered_json::parse(*latest);
    std::vector<std::string> keys;
    for (const auto& item : release.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "url", "sha256", "size", "notes", "publishedAt", "manifest"}));
    EXPECT_EQ(release["version"], "1.0.0");
    EXPECT_EQ(release["notes"], "Première version");
    // The size is written with a decimal part, as in 1048576.0, and so parses as a float.
    EXPECT_TRUE(release["size"].is_number_float());
    const std::string package = av::testing::read_file(zip);
    EXPECT_EQ(release["size"].get<double>(), static_cast<double>(package.size()));
    EXPECT_EQ(release["sha256"].get<std::string>().size(), 64u);

    auto downloaded = av::rt::block_on(download(release["url"].get<std::string>()));
    ASSERT_TRUE(downloaded) << downloaded.error();
    // Compared inside EXPECT_TRUE so that a failure does not print both packages in full.
    EXPECT_TRUE(*downloaded == package);

    // The package's manifest, made by the publishing tool from the zip: named
    // by URL, digest and size, it describes the zip as the launcher does.
    const auto& link = release["manifest"];
    keys.clear();
    for (const auto& item : link.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "sha256", "size"}));
    auto manifest_text = av::rt::block_on(download(link["url"].get<std::string>()));
    ASSERT_TRUE(manifest_text) << manifest_text.error();
    EXPECT_EQ(link["size"].get<double>(), static_cast<double>(manifest_text->size()));
    EXPECT_EQ(link["sha256"], sha256_of(*manifest_text));
    auto manifest = av::install::read_manifest(*manifest_text);
    ASSERT_TRUE(manifest) << manifest.error();
    auto made = av::install::make_manifest(zip);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*manifest, *made);
    // Stricter than comparing the parsed manifests: the published text must match the launcher's
    // own byte for byte, spacing and order of members included.
    EXPECT_EQ(*manifest_text, av::install::manifest_text(*made));
    EXPECT_EQ(manifest->zip.sha256, release["sha256"]);

    // The same zip under a new version and with empty notes: the news must list it as a second
    // entry and keep its notes as an empty string.
    ASSERT_EQ(
        deployment.admin({"publish-game", "--version", "1.1.0", "--notes", "", av::testing::host_path(zip)}).exit_code,
        0);
    auto news = run(deployment.api_url(), "news");
    ASSERT_TRUE(news) << news.error();
    auto list = nlohmann::ordered_json::parse(*news);
    ASSERT_EQ(list.size(), 2u);
    // A set, as the test does not fix the order of the news; with the size already known to be 2,
    // it shows that each version comes once.
    std::set<std::string> versions;
    for (const auto& entry : list) {
        std::vector<std::string> entry_keys;
        for (const auto& item : entry.items()) entry_keys.push_back(item.key());
        EXPECT_EQ(entry_keys, (std::vector<std::string>{"version", "notes", "publishedAt"}));
        versions.insert(entry["version"].get<std::string>());
        if (entry["version"] == "1.1.0") {
            EXPECT_EQ(entry["notes"], "");
        }
    }
    EXPECT_EQ(versions, (std::set<std::string>{"1.0.0", "1.1.0"}));
    auto newest = run(deployment.api_url(), "latest");
    ASSERT_TRUE(newest);
    // One member is looked up by name, so the order of the keys does not matter and the plain
    // parser will do.
    EXPECT_EQ(nlohmann::json::parse(*newest)["version"], "1.1.0");
}
