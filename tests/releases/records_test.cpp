// Reading and writing the release records outside any call.

#include "releases/catalogue.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>

using av::releases::json_number;

TEST(Records, NumbersAreWrittenInTheirShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {1048576.0, "1048576.0"},
        {1700000000000.0, "1700000000000.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-2.25, "-2.25"},
        {0.0, "0.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {12345.678e20, "1.2345678e24"},
        {0.00001, "0.00001"},
        {0.00001234, "0.00001234"},
        {0.000001234, "1.234e-6"},
        {1e-7, "1e-7"},
        {5e-324, "5e-324"},
        {-8.48162069870304e+18, "-8.48162069870304e18"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json_number(value), text) << text;
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
}

TEST(Records, EveryNumberReadsBackToTheSameDouble) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = json_number(value);
        EXPECT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
        char shortest[64];
        auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
        auto significant = [](std::string_view s) {
            s = s.substr(0, s.find_first_of("eE"));
            std::string digits;
            for (char c : s)
                if (c >= '0' && c <= '9') digits += c;
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            return digits;
        };
        EXPECT_EQ(significant(text), significant(std::string_view(shortest, end - shortest))) << text;
    }
}

TEST(Records, ReleaseTextRefusesItsOwnKeysGivenTwice) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"1","url":"a","url":"b","sha256":"s","size":1,"notes":"","publishedAt":1})",
         "duplicate field `url`"},
        {R"({"version":"1","url":"a","sha256":"s","size":1,"notes":"","publishedAt":1,"notes":""})",
         "duplicate field `notes`"},
        {R"({"version":"1","url":"a","sha256":"s","size":1,"notes":""})", "missing field `publishedAt`"},
        {R"({"version":"1","url":"a","sha256":"s","size":true,"notes":"","publishedAt":1})",
         "invalid type: boolean `true`, expected f64"},
    };
    for (const auto& [text, error] : cases) {
        auto release = av::releases::release_from_text(text);
        ASSERT_FALSE(release) << text;
        EXPECT_EQ(release.error(), error);
    }
    auto release = av::releases::release_from_text(
        R"({"platform":"windows-x86_64","x":{"k":1,"k":2},"platform":"any","version":"2.0.0","url":"http://h/g.zip","sha256":"AB","size":12,"notes":"é\n\"q\"","publishedAt":1.5e12})");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(
        av::releases::to_json_text(*release),
        R"({"version":"2.0.0","url":"http://h/g.zip","sha256":"AB","size":12.0,"notes":"é\n\"q\"","publishedAt":1500000000000.0})");
    EXPECT_EQ(av::releases::to_json_text(std::vector<av::releases::News>{}), "[]");
}

// A release may name its package's manifest; it is kept exactly, so that the
// record the page hands back to "install" still has it, and refused when it
// is not the object the backends publish.
TEST(Records, ReleaseManifestIsKeptWhenGivenAndRefusedWhenMalformed) {
    const std::string head =
        R"({"version":"2.0.0","url":"http://h/g.zip","sha256":"ab","size":12,"notes":"","publishedAt":1,)";
    const std::string digest(64, 'c');
    const std::string good =
        R"("manifest":{"url":"http://h/g.zip.manifest.json","sha256":")" + digest + R"(","size":345})";
    auto release = av::releases::release_from_text(head + good + "}");
    ASSERT_TRUE(release) << release.error();
    ASSERT_TRUE(release->manifest);
    EXPECT_EQ(release->manifest->url, "http://h/g.zip.manifest.json");
    EXPECT_EQ(release->manifest->sha256, digest);
    EXPECT_EQ(release->manifest->size, 345.0);
    const std::string text = av::releases::to_json_text(*release);
    EXPECT_EQ(text,
              R"({"version":"2.0.0","url":"http://h/g.zip","sha256":"ab","size":12.0,"notes":"","publishedAt":1.0,)"
              R"("manifest":{"url":"http://h/g.zip.manifest.json","sha256":")" +
                  digest + R"(","size":345.0}})");
    auto again = av::releases::release_from_text(text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->manifest, release->manifest);
    // Members the manifest link does not name are ignored, as the release's own are.
    auto extra = av::releases::release_from_text(head + R"("manifest":{"format":1,"url":"u","sha256":")" + digest +
                                                 R"(","size":1}})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->manifest->url, "u");

    const std::pair<std::string, std::string> cases[] = {
        {R"("manifest":null)", "manifest: invalid type: null, expected struct ManifestLink"},
        {R"("manifest":"http://h/m.json")",
         R"(manifest: invalid type: string "http://h/m.json", expected struct ManifestLink)"},
        {R"("manifest":{"sha256":")" + digest + R"(","size":1})", "manifest: missing field `url`"},
        {R"("manifest":{"url":"u","size":1})", "manifest: missing field `sha256`"},
        {R"("manifest":{"url":"u","sha256":")" + digest + R"("})", "manifest: missing field `size`"},
        {R"("manifest":{"url":1,"sha256":")" + digest + R"(","size":1})",
         "manifest: invalid type: integer `1`, expected a string"},
        {R"("manifest":{"url":"u","sha256":")" + digest + R"(","size":"1"})",
         R"(manifest: invalid type: string "1", expected f64)"},
        {R"("manifest":{"url":"u","sha256":")" + std::string(64, 'C') + R"(","size":1})",
         "manifest: the sha256 is not 64 lower-case hexadecimal digits"},
        {R"("manifest":{"url":"u","sha256":")" + digest + R"(0","size":1})",
         "manifest: the sha256 is not 64 lower-case hexadecimal digits"},
        {R"("manifest":{"url":"u","url":"v","sha256":")" + digest + R"(","size":1})",
         "manifest: duplicate field `url`"},
        {good + "," + good, "duplicate field `manifest`"},
    };
    for (const auto& [member, error] : cases) {
        auto refused = av::releases::release_from_text(head + member + "}");
        ASSERT_FALSE(refused) << member;
        EXPECT_EQ(refused.error(), error) << member;
    }
}
