// The backend client and the commands "latest" and "news", seen from the page:
// each test asserts the exact text the dispatcher hands back.

#include "releases/catalogue.hpp"
#include "releases/commands.hpp"
#include "run_command.hpp"
#include "lib/runtime.hpp"
#include "test_server.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

using av::CommandResult;
using av::testing::RawServer;
using av::testing::TestServer;

namespace {

// Runs the backend client against scripted servers and compares what comes back with exact text. A
// test sets a reply, builds a command table whose host points at the server's URL, runs "latest"
// or "news", and compares the result as one string that begins with "ok " or "err ". Other tests
// call the client directly, to choose the function, the arguments and the token, or to look at the
// error itself. Handlers run on the server's threads, so a reply that changes between requests is
// set under a mutex, which must be free again before the next request goes out.
av::Config config_for(const std::string& base) {
    av::Config config;
    config.deployment_url = base;
    return config;
}

// The catalogue's commands, pointed at `base`.
av::CommandTable table_for(const std::string& base) {
    auto host = std::make_shared<av::Host>();
    host->config = config_for(base);
    av::CommandTable table;
    av::releases::add_commands(table, host);
    return table;
}

// Builds a new host and table for each call, so two runs in one test have nothing in common but
// the server they ask.
CommandResult run(const std::string& base, const std::string& name) {
    return av::testing::run_command(table_for(base), name);
}

// The prefix keeps a success and a failure with the same text apart: a result "null" shows as "ok
// null", an error "null" as "err null".
std::string ok(const std::string& text) { return "ok " + text; }
std::string err(const std::string& text) { return "err " + text; }
std::string shown(const CommandResult& r) { return r ? ok(*r) : err(r.error()); }

struct Answer {
    int status;
    std::string body;
};

// What a scripted backend answers, and what "latest" and "news" then show.
struct Case {
    const char* name;
    Answer answer;
    // The URL is filled in when the case runs, since the server's address is known only once it
    // has started.
    std::string latest;  // with "{URL}" for the function URL
    std::string news;
};

// Replaces the first "{URL}" only; a text without one, such as "ok null", comes back unchanged.
std::string with_url(std::string text, const std::string& url) {
    auto at = text.find("{URL}");
    if (at != std::string::npos) text.replace(at, 5, url);
    return text;
}

// The record tests find "1048576" in this text and put another number in its place, so the size
// must keep those seven digits.
const char* const kRelease =
    R"({"version":"1.2.0","url":"http://cdn/game.zip","sha256":"AB12","size":1048576,"notes":"Corrections","publishedAt":1700000000000})";

}  // namespace

TEST(ConvexCall, WhatTheBackendAnswersIsWhatThePageGets) {
    // This prefix marks failures to get a readable envelope: no connection, an error status, a
    // broken body. An error the backend reports in a good envelope, or a value of the wrong shape,
    // is shown without it.
    const std::string unreachable = "err Convex injoignable : ";
    const std::string undecodable = unreachable + "error decoding response body";
    // The status is judged before the body, so a 404 fails even with a success envelope. A key
    // repeated in the envelope makes the whole reply undecodable, while one repeated in a record
    // is named in the error. A string in errorData is added after a space: "M" and "D" give "M D",
    // and a null message with "D" gives " D", hence the two spaces after "err". Null is a good
    // answer to "latest", meaning no release, but not to "news", which needs a list.
    const Case cases[] = {
        {"404",
         {404, R"({"status":"success","value":null})"},
         unreachable + "HTTP status client error (404 Not Found) for url ({URL})",
         unreachable + "HTTP status client error (404 Not Found) for url ({URL})"},
        {"500 with a well-formed envelope",
         {500, R"({"status":"error","errorMessage":"boom"})"},
         unreachable + "HTTP status server error (500 Internal Server Error) for url ({URL})",
         unreachable + "HTTP status server error (500 Internal Server Error) for url ({URL})"},
        {"status without a canonical phrase",
         {522, "{}"},
         unreachable + "HTTP status server error (522 <unknown status code>) for url ({URL})",
         unreachable + "HTTP status server error (522 <unknown status code>) for url ({URL})"},
        {"204", {204, ""}, undecodable, undecodable},
        {"200 with an empty body", {200, ""}, undecodable, undecodable},
        {"not JSON", {200, "<html>"}, undecodable, undecodable},
        {"trailing garbage", {200, R"({"status":"success","value":null} x)"}, undecodable, undecodable},
        {"not an object", {200, R"(["success"])"}, undecodable, undecodable},
        {"no status", {200, R"({"value":[]})"}, undecodable, undecodable},
        {"status not a string", {200, R"({"status":1,"value":[]})"}, undecodable, undecodable},
        {"errorMessage not a string", {200, R"({"status":"error","errorMessage":5})"}, undecodable, undecodable},
        {"duplicate status", {200, R"({"status":"success","status":"success","value":[]})"}, undecodable, undecodable},
        {"value given twice", {200, R"({"status":"success","value":null,"value":[]})"}, undecodable, undecodable},
        {"unknown envelope member given twice",
         {200, R"({"status":"success","value":null,"n":1,"n":2})"},
         undecodable,
         undecodable},
        {"release key given twice",
         {200,
          R"({"status":"success","value":{"version":"1.2.0","url":"u","sha256":"s","size":1,"notes":"","publishedAt":1,"version":"1.3.0"}})"},
         "err duplicate field `version`",
         "err invalid type: map, expected a sequence"},
        {"news key given twice",
         {200,
          R"({"status":"success","value":[{"version":"2","notes":"","publishedAt":2},{"version":"1","notes":"a","publishedAt":1,"notes":"b"}]})"},
         "err invalid type: sequence, expected struct Release",
         "err duplicate field `notes`"},
        {"success without value",
         {200, R"({"status":"success"})"},
         "ok null",
         "err invalid type: null, expected a sequence"},
        {"null value and extra members",
         {200, R"({"status":"success","value":null,"logLines":["x"],"n":1})"},
         "ok null",
         "err invalid type: null, expected a sequence"},
        {"Success in another case", {200, R"({"status":"Success","value":[],"errorMessage":"M"})"}, "err M", "err M"},
        {"errorData string", {200, R"({"status":"error","errorMessage":"M","errorData":"D"})"}, "err M D", "err M D"},
        {"errorData object",
         {200, R"({"status":"error","errorMessage":"M","errorData":{"code":"D"}})"},
         "err M",
         "err M"},
        {"errorData absent", {200, R"({"status":"error","errorMessage":"M"})"}, "err M", "err M"},
        {"neither errorMessage nor errorData", {200, R"({"status":"error"})"}, "err ", "err "},
        {"null errorMessage, errorData string",
         {200, R"({"status":"error","errorMessage":null,"errorData":"D"})"},
         "err  D",
         "err  D"},
        {"value of another kind",
         {200, R"({"status":"success","value":"x"})"},
         R"(err invalid type: string "x", expected struct Release)",
         R"(err invalid type: string "x", expected a sequence)"},
        {"records lacking members",
         {200, R"({"status":"success","value":{"version":"1.0.0"}})"},
         "err missing field `url`",
         "err invalid type: map, expected a sequence"},
    };
    TestServer server;
    Answer current;
    std::mutex mutex;
    server.server().Post("/api/query", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.status = current.status;
        // An empty body is left unset, so the reply has no Content-Type either.
        if (!current.body.empty()) res.set_content(current.body, "application/json");
    });
    const std::string url = server.url() + "/api/query";
    for (const auto& c : cases) {
        {
            // The lock ends with this block. Held any longer, it would stop the handler from
            // answering, and the request below would wait for a reply that cannot come.
            std::lock_guard lock(mutex);
            current = c.answer;
        }
        EXPECT_EQ(shown(run(server.url(), "latest")), with_url(c.latest, url)) << c.name;
        EXPECT_EQ(shown(run(server.url(), "news")), with_url(c.news, url)) << c.name;
    }
}

// A reply from a hostile backend: nested deeper than any real one, or longer.
// Each is refused as an unreadable reply, with no more memory than the reply
// itself takes; one at the limits still reads.
TEST(ConvexCall, RepliesNestedTooDeepOrTooLongAreRefused) {
    const std::string unreachable = "err Convex injoignable : ";
    const std::string undecodable = unreachable + "error decoding response body";
    const std::string too_long =
        unreachable + "response body larger than " + std::to_string(av::convex::kReplyLimit) + " bytes for url ({URL})";
    // Gives balanced brackets: a depth of 3 makes "[[[]]]".
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The envelope's own object is one level, and the extra member sits inside it. So limit - 1
    // nested lists reach the limit exactly, and limit lists go one level beyond.
    const auto envelope_with = [](const std::string& extra) {
        std::string envelope = R"({"status":"success","value":null,"x":)";
        return envelope.append(extra).append("}");
    };
    // A well-formed envelope of exactly `size` bytes.
    const auto envelope_of_size = [&](std::size_t size) {
        // Measured with an empty string as the extra member, so its two quotes are already counted
        // and the padding makes up the rest. The empty envelope takes 40 bytes: for a size of 100,
        // 60 letters go between the quotes. A size below 40 would wrap round in the subtraction.
        const std::string empty = envelope_with(R"("")");
        std::string pad = "\"";
        pad.append(size - empty.size(), 'p').append("\"");
        return envelope_with(pad);
    };
    struct ReplyCase {
        const char* name;
        std::string body;
        bool chunked;  // sent without a declared length
        std::string latest;
    };
    const std::size_t limit = av::kJsonNestingLimit;
    // The two replies one byte too long must fail with the same text, though they show their size
    // differently: one can be refused on its declared length, the other only by counting what
    // arrives. The sizes on both sides of each limit would reveal a check that is off by one.
    const ReplyCase cases[] = {
        {"nesting at the limit in an ignored member", envelope_with(nested(limit - 1)), false, "ok null"},
        {"one level beyond in an ignored member", envelope_with(nested(limit)), false, undecodable},
        {"80000 levels in an ignored member", envelope_with(nested(80000)), false, undecodable},
        {"a million levels opened in the value", std::string(R"({"status":"success","value":)").append(1000000, '{'),
         false, undecodable},
        {"a reply of exactly the limit", envelope_of_size(av::convex::kReplyLimit), false, "ok null"},
        {"one byte beyond, with its length declared", envelope_of_size(av::convex::kReplyLimit + 1), false, too_long},
        {"one byte beyond, sent in chunks", envelope_of_size(av::convex::kReplyLimit + 1), true, too_long},
    };
    TestServer server;
    // Points into the table above, which outlives the loop, so the large bodies are not copied
    // into it. It is null until the first case is set, and the handler reads through it, so no
    // request may come earlier.
    const ReplyCase* current = nullptr;
    std::mutex mutex;
    server.server().Post("/api/query", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // The provider below is called after this handler has returned and let go of the mutex, so
        // it captures its own copy of the body instead of reading the current case.
        const std::string body = current->body;
        if (!current->chunked) {
            res.set_content(body, "application/json");
            return;
        }
        res.set_chunked_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
            // The server calls the provider again and again with the count of bytes sent so far;
            // done() ends the chunked body once that count reaches the size.
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // Sends at most 65536 bytes a call: a body of 70000 would go as 65536, then 4464.
            const std::size_t piece = std::min<std::size_t>(65536, body.size() - offset);
            // The write fails when the client has hung up, as it may on a reply that is too long;
            // passing that result on stops the sending.
            return sink.write(body.data() + offset, piece);
        });
    });
    const std::string url = server.url() + "/api/query";
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            current = &c;
        }
        EXPECT_EQ(shown(run(server.url(), "latest")), with_url(c.latest, url)) << c.name;
    }
}

TEST(ConvexCall, RecordsAreReadByTheirRulesAndWrittenInDefinitionOrder) {
    struct RecordCase {
        const char* name;
        std::string value;
        std::string shown;
    };
    // The numbers are read as doubles, so 1048576 comes back as 1048576.0. Members the record does
    // not know are dropped, and a key repeated among them, or deeper inside them, does no harm.
    // The last case lacks members too, but its repeated "url" is what gets reported.
    const RecordCase latest_cases[] = {
        {"whole release, extra members dropped",
         R"({"product":"game","platform":"windows-x86_64","publishedAt":1700000000000,"notes":"Corrections","size":1048576,"sha256":"AB12","url":"http://cdn/game.zip","version":"1.2.0"})",
         R"(ok {"version":"1.2.0","url":"http://cdn/game.zip","sha256":"AB12","size":1048576.0,"notes":"Corrections","publishedAt":1700000000000.0})"},
        {"fractional numbers", std::string(kRelease).replace(std::string(kRelease).find("1048576"), 7, "1.5"),
         R"(ok {"version":"1.2.0","url":"http://cdn/game.zip","sha256":"AB12","size":1.5,"notes":"Corrections","publishedAt":1700000000000.0})"},
        {"size as a string", R"({"version":"1","url":"u","sha256":"s","size":"big","notes":"","publishedAt":1})",
         R"(err invalid type: string "big", expected f64)"},
        {"null url", R"({"version":"1","url":null,"sha256":"s","size":1,"notes":"","publishedAt":1})",
         "err invalid type: null, expected a string"},
        {"numeric version", R"({"version":7,"url":"u","sha256":"s","size":1,"notes":"","publishedAt":1})",
         "err invalid type: integer `7`, expected a string"},
        {"no sha256", R"({"version":"1","url":"u","size":1,"notes":"","publishedAt":1})", "err missing field `sha256`"},
        {"no publishedAt", R"({"version":"1","url":"u","sha256":"s","size":1,"notes":""})",
         "err missing field `publishedAt`"},
        {"a list", R"([1])", "err invalid type: sequence, expected struct Release"},
        {"repeats outside the record's own keys are ignored",
         R"({"version":"1","url":"u","sha256":"s","size":1,"notes":"","publishedAt":1,"x":1,"x":2,"meta":{"k":[{"a":1,"a":2}],"k":0}})",
         R"(ok {"version":"1","url":"u","sha256":"s","size":1.0,"notes":"","publishedAt":1.0})"},
        {"a key given twice and another missing", R"({"url":"u","url":"v","version":"1"})",
         "err duplicate field `url`"},
    };
    // One bad entry fails the whole list; the good ones before it are not shown. In the last case
    // the first entry repeats a key inside an unknown member, which is ignored, and the second
    // repeats its own "publishedAt", which is the error expected.
    const RecordCase news_cases[] = {
        {"empty list", "[]", "ok []"},
        {"order kept, empty notes kept",
         R"([{"version":"2","notes":"","publishedAt":2,"extra":true},{"publishedAt":1.25,"notes":"n","version":"1"}])",
         R"(ok [{"version":"2","notes":"","publishedAt":2.0},{"version":"1","notes":"n","publishedAt":1.25}])"},
        {"null notes fails the whole list",
         R"([{"version":"2","notes":"ok","publishedAt":2},{"version":"1","notes":null,"publishedAt":1}])",
         "err invalid type: null, expected a string"},
        {"element of another kind", R"([{"version":"2","notes":"","publishedAt":2},true])",
         "err invalid type: boolean `true`, expected struct News"},
        {"no version", R"([{"notes":"","publishedAt":2}])", "err missing field `version`"},
        {"repeated key of another entry's position",
         R"([{"version":"2","notes":"","publishedAt":2,"extra":{"e":1,"e":1}},{"version":"1","notes":"n","publishedAt":1,"publishedAt":1}])",
         "err duplicate field `publishedAt`"},
    };
    TestServer server;
    std::string current;
    std::mutex mutex;
    server.server().Post("/api/query", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // The value is joined in as plain text, so that repeated keys and the order of members
        // reach the client as written; building it as a JSON object would merge the repeats.
        res.set_content(R"({"status":"success","value":)" + current + "}", "application/json");
    });
    // Lets go of the mutex on return, so the handler is free to take it when the request follows.
    auto answer = [&](const std::string& value) {
        std::lock_guard lock(mutex);
        current = value;
    };
    for (const auto& c : latest_cases) {
        answer(c.value);
        EXPECT_EQ(shown(run(server.url(), "latest")), c.shown) << c.name;
    }
    for (const auto& c : news_cases) {
        answer(c.value);
        EXPECT_EQ(shown(run(server.url(), "news")), c.shown) << c.name;
    }
}

// The game's releases are asked for the platform the configuration names.
TEST(ConvexCall, TheLatestReleaseOfTheConfiguredPlatform) {
    TestServer server;
    std::string body;
    server.server().Post("/api/query", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        res.set_content(R"({"status":"success","value":null})", "application/json");
    });
    av::Config config = config_for(server.url());
    // The first two parts are joined into "linux-aarch64" in the request below; the third does not
    // appear in it.
    config.platform = {"linux", "aarch64", "appimage"};
    auto latest = av::rt::block_on(av::releases::fetch_latest(config));
    // Two layers are checked: the call itself succeeded, and the optional release inside it is
    // empty because the backend answered null.
    ASSERT_TRUE(latest);
    EXPECT_FALSE(*latest);
    EXPECT_EQ(body,
              R"({"args":{"platform":"linux-aarch64","product":"game"},"format":"json","path":"releases:latest"})");
}

TEST(ConvexCall, RequestsCarryTheExactBodyAndHeaders) {
    TestServer server;
    std::vector<httplib::Request> seen;
    std::mutex mutex;
    // One pattern serves both endpoints, so the requests land in one list in the order they were
    // made. Each is copied, as the reference lasts only as long as the handler.
    server.server().Post(R"(/api/(query|action))", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req);
        // An empty list suits "news" and the plain calls but is an error for "latest". That does
        // not matter here: the test looks at the request, and the results of the two runs below
        // are dropped.
        res.set_content(R"({"status":"success","value":[]})", "application/json");
    });
    run(server.url(), "latest");
    run(server.url(), "news");
    // The one call of the four that passes a token; being third, it is the one at index 2 below.
    auto edition = av::rt::block_on(av::convex::call<av::Json>(config_for(server.url()), "query", "profile:me",
                                                               av::Json::object(), std::string("tok-123")));
    ASSERT_TRUE(edition);
    EXPECT_EQ(*edition, av::Json::array());
    // The quote in the password must be escaped in the body, and the accented letter must go out
    // as it is. The members are given in another order than the one expected, which is
    // alphabetical at each level.
    auto action = av::rt::block_on(av::convex::call<av::Json>(
        config_for(server.url()), "action", "auth:signIn",
        av::Json{{"provider", "password"},
                 {"params", {{"pseudo", "élan"}, {"password", "p\"w"}, {"flow", "signIn"}}}}));
    ASSERT_TRUE(action);

    // Stops the test on a wrong count, as the lines below index up to seen[3].
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/api/query");
    EXPECT_EQ(seen[0].body,
              R"({"args":{"platform":"windows-x86_64","product":"game"},"format":"json","path":"releases:latest"})");
    EXPECT_EQ(seen[1].body, R"({"args":{},"format":"json","path":"releases:news"})");
    EXPECT_EQ(seen[2].body, R"({"args":{},"format":"json","path":"profile:me"})");
    EXPECT_EQ(seen[3].path, "/api/action");
    EXPECT_EQ(
        seen[3].body,
        R"({"args":{"params":{"flow":"signIn","password":"p\"w","pseudo":"élan"},"provider":"password"},"format":"json","path":"auth:signIn"})");
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& h = seen[i].headers;
        EXPECT_EQ(seen[i].get_header_value("User-Agent"), "ashen-vigil-launcher/0.0.4") << i;
        EXPECT_EQ(seen[i].get_header_value("Accept"), "*/*") << i;
        EXPECT_EQ(seen[i].get_header_value("Content-Type"), "application/json") << i;
        EXPECT_EQ(h.count("Accept-Encoding"), 0u) << i;
        // Only the request made with a token may carry this header; the others must leave it out,
        // not send it empty.
        EXPECT_EQ(h.count("Authorization"), i == 2 ? 1u : 0u) << i;
    }
    EXPECT_EQ(seen[2].get_header_value("Authorization"), "Bearer tok-123");
}

TEST(ConvexCall, APlainValueKeepsTheLastOfAKeyGivenTwice) {
    TestServer server;
    server.server().Post("/api/action", [](const httplib::Request&, httplib::Response& res) {
        // "token" comes twice, with "refreshToken" in between: "b" must win over "a" with no
        // error, unlike a repeated key in a release or a news entry.
        res.set_content(R"({"status":"success","value":{"tokens":{"token":"a","refreshToken":"r","token":"b"}}})",
                        "application/json");
    });
    auto value = av::rt::block_on(
        av::convex::call<av::Json>(config_for(server.url()), "action", "auth:signIn", av::Json::object()));
    ASSERT_TRUE(value) << value.error().text;
    EXPECT_EQ(*value, (av::Json{{"tokens", {{"refreshToken", "r"}, {"token", "b"}}}}));
}

TEST(ConvexCall, TheTokenNeverShowsInAFailure) {
    TestServer server;
    server.server().Post("/api/query", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    // The same call, token included, is made to two addresses: one that gives no connection and
    // one that answers 401, so both ways of failing are looked at.
    auto call = [](const std::string& base) {
        return av::rt::block_on(av::convex::call<av::Json>(config_for(base), "query", "profile:me", av::Json::object(),
                                                           std::string("tok-SECRET")));
    };
    auto refused = call(av::testing::refused_base_url());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, av::convex::Error::Kind::transport);
    EXPECT_EQ(refused.error().text.find("tok-SECRET"), std::string::npos);
    auto denied = call(server.url());
    ASSERT_FALSE(denied);
    // The whole text is compared, so a token anywhere in it would fail the test.
    EXPECT_EQ(denied.error().text,
              "HTTP status client error (401 Unauthorized) for url (" + server.url() + "/api/query)");
}

TEST(ConvexCall, NoConnectionAndBrokenBodies) {
    const std::string base = av::testing::refused_base_url();
    EXPECT_EQ(shown(run(base, "latest")),
              "err Convex injoignable : error sending request for url (" + base + "/api/query)");
    EXPECT_EQ(shown(run(base, "news")),
              "err Convex injoignable : error sending request for url (" + base + "/api/query)");

    // Declares 200 bytes but sends 29. With a good status the client goes on to the body, and the
    // failure is one of reading, not of decoding the half envelope.
    RawServer cut(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n"
        R"({"status":"success","value":[)");
    EXPECT_EQ(shown(run(cut.url(), "news")), "err Convex injoignable : error reading a body from connection");

    // The body is cut short here too, but the error status is what gets reported: the broken body
    // must not hide it.
    RawServer cut_error("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 200\r\n\r\n{\"status\":");
    EXPECT_EQ(shown(run(cut_error.url(), "latest")),
              "err Convex injoignable : HTTP status server error (503 Service Unavailable) for url (" +
                  cut_error.url() + "/api/query)");

    // The connection is made, but the first line is not HTTP, so there is no status to report and
    // the text is the same as for a refused connection.
    RawServer garbage("SSH-2.0-OpenSSH_9.2\r\n");
    EXPECT_EQ(shown(run(garbage.url(), "latest")),
              "err Convex injoignable : error sending request for url (" + garbage.url() + "/api/query)");
}

TEST(ConvexCall, CallsInFlightDoNotWaitForOneAnother) {
    // "news" is held by the backend until "latest" has come back.
    TestServer server;
    std::mutex mutex;
    std::condition_variable changed;
    bool latest_done = false;
    server.server().Post("/api/query", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("releases:news") != std::string::npos) {
            std::unique_lock lock(mutex);
            // Waiting gives up the mutex, so the test can take it below to set the flag. The flag
            // is checked again at each waking, so a stray one does not let the reply out early.
            changed.wait(lock, [&] { return latest_done; });
            res.set_content(R"({"status":"success","value":[]})", "application/json");
        } else {
            res.set_content(R"({"status":"success","value":null})", "application/json");
        }
    });
    // Kept in a variable of the test, so that the table is still there while "news" is under way.
    const auto table = table_for(server.url());
    std::promise<CommandResult> news_done;
    auto news = news_done.get_future();
    // Must return before the command has finished: the backend holds the reply until the lines
    // below have run, so a dispatch that waited for it would hang the test.
    av::dispatch(table, "news", "{}", [&](CommandResult r) { news_done.set_value(std::move(r)); });
    // If calls were made one after another, this one would wait behind "news", which waits for it;
    // the test would then hang, not fail.
    EXPECT_EQ(shown(run(server.url(), "latest")), "ok null");
    {
        // Set under the mutex, so the change cannot fall between the handler's look at the flag
        // and its going to sleep, where the wake-up would be lost.
        std::lock_guard lock(mutex);
        latest_done = true;
    }
    changed.notify_all();
    // Blocks until the callback has delivered the result, so the promise it writes to is still
    // alive at that moment.
    EXPECT_EQ(shown(news.get()), "ok []");
}
