/*
 * Follows the update check from the address it asks to the description shown to the page.
 * expand_endpoint fills an address template from a Target and the running version, read_manifest
 * judges the JSON reply, and describe turns a found update back into JSON. read_manifest has three
 * outcomes that the tests keep apart: an error text, success without an update, and success with
 * one. The running version is 0.0.4 throughout, and a default Target means windows, x86_64 and
 * nsis.
 */
#include <gtest/gtest.h>

#include "lib/json.hpp"
#include "update/manifest.hpp"
#include "update/updater.hpp"

namespace {

using av::update::expand_endpoint;
using av::update::read_manifest;
using av::update::Target;

// Placeholders are found with plain braces and with percent-encoded ones, in upper or lower case
// hex, even mixed in one address. Each occurrence is replaced, and an unknown name stays with its
// braces. In the version, + becomes %2B, / becomes %2F and a space %20, while dots and hyphens are
// kept.
TEST(Endpoint, ReplacesPlainAndEncodedVariables) {
    const Target t;
    EXPECT_EQ(expand_endpoint("http://h:1/launcher/update?target={{target}}&arch={{arch}}&current={{current_version}}",
                              "0.0.4", t),
              "http://h:1/launcher/update?target=windows&arch=x86_64&current=0.0.4");
    EXPECT_EQ(expand_endpoint(
                  "http://h/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v=%7B%7Bcurrent_version%7D%7D&b={{bundle_type}}",
                  "0.0.4", t),
              "http://h/u/windows/x86_64?v=0.0.4&b=nsis");
    // The version is percent-encoded; other text stays as written.
    EXPECT_EQ(expand_endpoint("x?c={{current_version}}&d={{current_version}}&e={{unknown}}", "1.0.0-rc.1+b/7 x", t),
              "x?c=1.0.0-rc.1%2Bb%2F7%20x&d=1.0.0-rc.1%2Bb%2F7%20x&e={{unknown}}");
}

TEST(Rfc3339, AcceptsDateTimesOnly) {
    // Lower-case t and z, a space as separator and fractions of any length shown here are
    // accepted. Second 60 is allowed for leap seconds without checking that one could fall there:
    // 23:59:60+02:00 is 21:59:60 in UTC.
    for (const char* ok : {"2025-03-01T12:00:00Z", "2025-03-01t12:00:00z", "2025-03-01T12:00:00.123456Z",
                           "2024-02-29T23:59:60+02:00", "2025-12-31 00:00:00-05:30"}) {
        EXPECT_TRUE(av::update::is_rfc3339_date_time(ok)) << ok;
    }
    // The day is checked against the month and the year: 2025 has no 29 February, though 2024
    // above does. Hour 24, a dot without digits, an offset without its colon and a trailing space
    // are refused as well.
    for (const char* bad : {"", "2025-03-01", "2025-03-01T12:00:00", "2025-13-01T12:00:00Z", "2025-02-29T12:00:00Z",
                            "2025-04-31T12:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T12:00:00.Z",
                            "2025-03-01T12:00:00+0200", "2025-03-01T12:00:00Z ", "March 1st 2025", "1740830400"}) {
        EXPECT_FALSE(av::update::is_rfc3339_date_time(bad)) << bad;
    }
}

// With both expectations null, the reply must be read without error and offer no update. When
// expected_error is set, expected_url is not looked at.
struct Case {
    const char* name;
    const char* body;
    const char* expected_url;    // nullptr: no update
    const char* expected_error;  // non-null: the check fails with this text
};

// The rows also fix which check comes first. A malformed platform entry or date is an error even
// when the version is too old to install, and even when the entry is for another platform. With
// neither platforms nor url, the missing url is reported, not the missing signature.
TEST(Manifest, Cases) {
    // Version order decides whether there is an update: 0.0.4-rc.1 ranks below the running 0.0.4,
    // while 0.0.4+r2 ranks above it, so build metadata counts here. In the platforms map the key
    // with the bundle type wins over the plain one although it stands second, and the map wins
    // over a top-level url.
    const Case cases[] = {
        {"same version", R"({"version":"0.0.4","url":"u","signature":"s"})", nullptr, nullptr},
        {"lower version", R"({"version":"0.0.3","url":"u","signature":"s"})", nullptr, nullptr},
        {"pre-release of the running version", R"({"version":"0.0.4-rc.1","url":"u","signature":"s"})", nullptr,
         nullptr},
        {"build metadata after the running version", R"({"version":"0.0.4+r2","url":"u","signature":"s"})", "u",
         nullptr},
        {"newer pre-release", R"({"version":"0.0.5-beta.1","url":"u","signature":"s"})", "u", nullptr},
        {"top-level url", R"({"version":"0.1.0","url":"http://x/a.exe","signature":"c2ln"})", "http://x/a.exe",
         nullptr},
        {"plain platform key",
         R"({"version":"0.0.5","platforms":{"linux-x86_64":{"url":"l","signature":"s"},"windows-x86_64":{"url":"w","signature":"s"}}})",
         "w", nullptr},
        {"bundle platform key first",
         R"({"version":"0.0.5","platforms":{"windows-x86_64":{"url":"w","signature":"s"},"windows-x86_64-nsis":{"url":"n","signature":"s"}}})",
         "n", nullptr},
        {"platforms win over top-level url",
         R"({"version":"0.0.5","url":"top","signature":"s","platforms":{"windows-x86_64":{"url":"w","signature":"s"}}})",
         "w", nullptr},
        {"missing platform", R"({"version":"0.0.5","platforms":{"linux-x86_64":{"url":"l","signature":"s"}}})", nullptr,
         "the platform `windows-x86_64-nsis` or `windows-x86_64` was not found in the updater response's "
         "`platforms` field"},
        {"missing url", R"({"version":"0.0.5","signature":"s"})", nullptr,
         "the `url` field was not set on the updater response"},
        {"missing signature", R"({"version":"0.0.5","url":"u"})", nullptr,
         "the `signature` field was not set on the updater response"},
        {"neither platforms nor url", R"({"version":"0.0.5"})", nullptr,
         "the `url` field was not set on the updater response"},
        {"platform entry without signature", R"({"version":"0.0.5","platforms":{"windows-x86_64":{"url":"w"}}})",
         nullptr, "the `signature` field was not set on the `windows-x86_64` platform entry"},
        {"malformed entry of another platform",
         R"({"version":"0.0.5","platforms":{"windows-x86_64":{"url":"w","signature":"s"},"linux-x86_64":{"url":"l"}}})",
         nullptr, "the `signature` field was not set on the `linux-x86_64` platform entry"},
        {"platform entry not an object on an old version", R"({"version":"0.0.1","platforms":{"windows-x86_64":"w"}})",
         nullptr, "the platform entry `windows-x86_64` of the updater response is not an object"},
        {"url not a string", R"({"version":"0.0.5","url":5,"signature":"s"})", nullptr,
         "the `url` field of the updater response is not a string"},
        {"bad pub_date", R"({"version":"0.0.5","pub_date":"yesterday","url":"u","signature":"s"})", nullptr,
         "the `pub_date` field of the updater response is not an RFC 3339 date-time: \"yesterday\""},
        {"bad pub_date on an old version", R"({"version":"0.0.1","pub_date":"2025-02-30T00:00:00Z"})", nullptr,
         "the `pub_date` field of the updater response is not an RFC 3339 date-time: \"2025-02-30T00:00:00Z\""},
        {"not JSON", "<html>", nullptr, "the update response is not valid JSON"},
        {"not an object", "[]", nullptr, "the update response is not a JSON object"},
        {"no version", R"({"url":"u","signature":"s"})", nullptr,
         "the `version` field was not set on the updater response"},
        {"version not semantic", R"({"version":"5","url":"u","signature":"s"})", nullptr,
         "the updater response holds an invalid version: version \"5\" is not MAJOR.MINOR.PATCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two layers: the outer result holds an error or a value, and that value is an optional
        // which is empty when there is nothing newer.
        const auto result = read_manifest(c.body, "0.0.4", Target{});
        if (c.expected_error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected_error);
        } else {
            ASSERT_TRUE(result) << result.error();
            if (c.expected_url) {
                ASSERT_TRUE(result->has_value());
                EXPECT_EQ((*result)->download_url, c.expected_url);
            } else {
                EXPECT_FALSE(result->has_value());
            }
        }
    }
}

TEST(Manifest, DescriptionForThePage) {
    const char* body =
        R"({"version":"0.1.0","notes":"Correctifs","pub_date":"2025-03-01T12:00:00Z","platforms":{"windows-x86_64":{"signature":"c2ln","url":"http://x/s.exe"}}})";
    const auto update = read_manifest(body, "0.0.4", Target{});
    // Checks both layers, the read itself and then the update in it, before the double dereference
    // below.
    ASSERT_TRUE(update && *update);
    EXPECT_EQ((*update)->signature, "c2ln");
    // Compared as text, so the order of keys matters too. notes becomes body and pub_date becomes
    // date, while rawJson repeats the manifest with its own names and order, signature before url
    // included.
    EXPECT_EQ(av::update::describe(**update).dump(),
              R"({"currentVersion":"0.0.4","version":"0.1.0","date":"2025-03-01T12:00:00Z","body":"Correctifs",)"
              R"("rawJson":{"version":"0.1.0","notes":"Correctifs","pub_date":"2025-03-01T12:00:00Z",)"
              R"("platforms":{"windows-x86_64":{"signature":"c2ln","url":"http://x/s.exe"}}}})");

    // Without notes and pub_date, the page still gets the date and body keys, set to null and not
    // left out.
    const auto bare = read_manifest(R"({"version":"1.0.0","url":"u","signature":"s"})", "0.0.4", Target{});
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ(av::update::describe(**bare).dump(),
              R"({"currentVersion":"0.0.4","version":"1.0.0","date":null,"body":null,)"
              R"("rawJson":{"version":"1.0.0","url":"u","signature":"s"}})");
}

}  // namespace

// A manifest nested deeper than any real one is refused before the found
// update is kept, copied and shown; one at the limit is kept whole.
TEST(Manifest, NestingBeyondTheLimitIsNotValidJson) {
    // Puts depth nested arrays in a field that the manifest does not use: depth 2 gives "x":[[]].
    // The rest is a valid newer version, so only the nesting can cause a refusal.
    const auto with_extra = [](std::size_t depth) {
        std::string body = R"({"version":"0.0.5","url":"u","signature":"s","x":)";
        body.append(depth, '[').append(depth, ']').append("}");
        return body;
    };
    struct NestingCase {
        const char* name;
        std::string body;
        bool read;
    };
    // The enclosing object is a level of its own, so limit - 1 arrays reach the limit exactly and
    // one more exceeds it. The million levels must end in the same ordinary error.
    const NestingCase cases[] = {
        {"at the limit", with_extra(av::kJsonNestingLimit - 1), true},
        {"one level beyond", with_extra(av::kJsonNestingLimit), false},
        {"a million levels", with_extra(1000000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = read_manifest(c.body, "0.0.4", Target{});
        if (!c.read) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "the update response is not valid JSON");
            continue;
        }
        ASSERT_TRUE(result && result->has_value());
        // Works on a copy, so the deepest accepted JSON is also copied and written out. The body
        // is parsed into an ordered type, since sorted keys would make the two texts differ.
        const av::update::Update copy = **result;
        EXPECT_EQ(av::update::describe(copy)["rawJson"].dump(), nlohmann::ordered_json::parse(c.body).dump());
    }
}

// The self-update names the platform the configuration names, in its route
// and in the manifest's platform map.
TEST(Manifest, ThePlatformIsTheConfigurations) {
    // settings_from must carry all three parts over: the system and architecture choose the entry,
    // and the bundle type prefers linux-aarch64-appimage to the plain linux-aarch64 beside it.
    av::Config config;
    config.platform = {"linux", "aarch64", "appimage"};
    const av::update::Target target = av::update::settings_from(config).target;
    EXPECT_EQ(av::update::expand_endpoint("u?t={{target}}&a={{arch}}&b={{bundle_type}}", "0.0.4", target),
              "u?t=linux&a=aarch64&b=appimage");
    const char* body = R"({"version":"0.1.0","platforms":{"windows-x86_64":{"signature":"w","url":"http://x/w.exe"},)"
                       R"("linux-aarch64":{"signature":"l","url":"http://x/l"},)"
                       R"("linux-aarch64-appimage":{"signature":"a","url":"http://x/a.AppImage"}}})";
    const auto update = av::update::read_manifest(body, "0.0.4", target);
    ASSERT_TRUE(update && *update);
    EXPECT_EQ((*update)->download_url, "http://x/a.AppImage");
    // platform_key leaves the bundle type out: the configuration above gives linux-aarch64 without
    // appimage. An untouched configuration gives the same system and architecture as a default
    // Target.
    EXPECT_EQ(av::platform_key(config.platform), "linux-aarch64");
    EXPECT_EQ(av::platform_key(av::Config{}.platform), "windows-x86_64");
}
