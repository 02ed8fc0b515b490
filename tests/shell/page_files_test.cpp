#include "shell/page_files.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using av::shell::lookup_page_file;
using av::shell::PageFile;

TEST(PageFiles, LookupRule) {
    const PageFile files[] = {
        {"/index.html", "text/html", "index"},
        {"/about.html", "text/html", "about"},
        {"/docs/index.html", "text/html", "docs"},
        {"/assets/a.js", "text/javascript", "script"},
    };
    struct Case {
        const char* path;
        const char* served;
    } cases[] = {
        {"/assets/a.js", "script"},  {"/about", "about"}, {"/docs", "docs"},
        {"/nowhere", "index"},       {"/", "index"},      {"/assets/A.JS", "index"},
        {"/../index.html", "index"}, {"", "index"},       {"/index.html", "index"},
    };
    for (const auto& c : cases) {
        const PageFile* file = lookup_page_file(files, c.path);
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_EQ(file->bytes, c.served) << c.path;
    }
}

TEST(PageFiles, PathOnTheOwnOrigin) {
    constexpr std::string_view origin = "https://app.localhost";
    struct Case {
        const char* url;
        std::optional<std::string_view> path;
    } cases[] = {
        {"https://app.localhost/index.html", "/index.html"},
        {"https://app.localhost/assets/a.js?v=2", "/assets/a.js"},
        {"https://app.localhost/src/ui/star.png#top", "/src/ui/star.png"},
        {"https://app.localhost/", "/"},
        {"https://app.localhost", "/"},
        {"https://app.localhost?x=1", "/"},
        {"https://app.localhost.example.com/index.html", std::nullopt},
        {"https://app.localhostile/index.html", std::nullopt},
        {"http://app.localhost/index.html", std::nullopt},
        {"https://example.com/https://app.localhost/", std::nullopt},
        {"file:///C:/Users/player/Desktop/save.txt", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av::shell::path_on_origin(c.url, origin), c.path) << c.url;
    }
    EXPECT_EQ(av::shell::path_on_origin("https://app.localhost/index.html", ""), std::nullopt);
    // The Linux window's origin, under its own scheme.
    EXPECT_EQ(av::shell::path_on_origin("app://localhost/index.html", "app://localhost"), "/index.html");
    EXPECT_EQ(av::shell::path_on_origin("app://localhost#top", "app://localhost"), "/");
    EXPECT_EQ(av::shell::path_on_origin("app://localhost.example/", "app://localhost"), std::nullopt);
}

TEST(PageFiles, EveryServedPathIsCompiledInWithItsType) {
    std::istringstream table(av::testing::read_file(av::testing::source_dir() / "page" / "files.tsv"));
    std::string line;
    int count = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        std::string source = line.substr(0, tab);
        std::string served = line.substr(tab + 1);
        const PageFile* file = lookup_page_file(av::shell::page_files(), served);
        ASSERT_NE(file, nullptr) << served;
        EXPECT_EQ(file->path, served);
        EXPECT_TRUE(file->bytes == av::testing::read_file(av::testing::source_dir() / "page" / source))
            << served << " differs from page/" << source;
        std::string ext = served.substr(served.rfind('.'));
        std::string expected = ext == ".html"  ? "text/html; charset=utf-8"
                               : ext == ".js"  ? "text/javascript; charset=utf-8"
                               : ext == ".css" ? "text/css; charset=utf-8"
                               : ext == ".png" ? "image/png"
                               : ext == ".ttf" ? "font/ttf"
                                               : "?";
        EXPECT_EQ(file->mime, expected) << served;
        ++count;
    }
    EXPECT_GT(count, 0);
    for (const char* path : {"/index.html", "/assets/index-5j6Nb-4P.js", "/assets/index-BuNY2pk0.css",
                             "/src/ui/backpack.png", "/assets/CourierPrime-Regular-BpSU6fVE.ttf"}) {
        EXPECT_EQ(lookup_page_file(av::shell::page_files(), path)->path, path);
    }
}

// The policy of the page's meta element is the one both shells send, but for
// frame-ancestors, which a meta element cannot carry.
TEST(PageFiles, ThePageStatesThePolicyTheShellsSend) {
    const std::string_view policy = av::shell::kPagePolicy;
    constexpr std::string_view kFraming = "; frame-ancestors 'none'";
    ASSERT_TRUE(policy.ends_with(kFraming));
    const PageFile* index = lookup_page_file(av::shell::page_files(), "/index.html");
    ASSERT_NE(index, nullptr);
    const std::string html(index->bytes);
    const std::string meta = "http-equiv=\"Content-Security-Policy\"\n      content=\"";
    const auto at = html.find(meta);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at, html.find("<script"));  // in force before the first script
    const auto start = at + meta.size();
    EXPECT_EQ(html.substr(start, html.find('"', start) - start), policy.substr(0, policy.size() - kFraming.size()));
    // Every script is a file of the page's own: no inline script to allow.
    for (auto script = html.find("<script"); script != std::string::npos; script = html.find("<script", script + 1)) {
        EXPECT_NE(html.substr(script, html.find('>', script) - script).find(" src=\"/"), std::string::npos);
    }
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+\s*=)"))) << "no inline event handler";
    const PageFile script{"/assets/a.js", "text/javascript; charset=utf-8", ""};
    EXPECT_EQ(av::shell::response_headers(script),
              "Content-Type: text/javascript; charset=utf-8\r\nContent-Security-Policy: " + std::string(policy));
}

}  // namespace

namespace {

TEST(Startup, WithoutADisplayTheLauncherEndsWithStatus101) {
    av::testing::TempDir home;
    auto result =
        av::testing::run_process({(av::testing::binary_dir() / "src" / "shell" / "ashen-vigil-launcher").string()},
                                 {{"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"XDG_CONFIG_HOME", home.path().string()},
                                  {"APPDATA", std::nullopt}});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_NE(result.err.find("the launcher could not start"), std::string::npos) << result.err;
    // Nothing is made but the log, which tells how the launcher ended.
    const auto data = home.path() / "Ashen Vigil";
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        EXPECT_EQ(entry.path().filename(), "launcher.log");
    }
    EXPECT_NE(av::testing::read_file(data / "launcher.log").find("ashen-vigil-launcher ended with status 101"),
              std::string::npos);
}

}  // namespace
