// The runtime and the HTTP engine as the application context owns them: made
// and gone in turn within one process, the work they run finished before they
// go, and no work taken while none runs. This program owns none for all its
// tests: each test makes its own.

#include "lib/runtime.hpp"
#include "net/http.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

using av::testing::TestServer;

av::Task<int> answer_on_a_worker() {
    co_await av::rt::schedule();
    co_return 42;
}

// Each owner sets libcurl up and releases it again: a later one works as the
// first did.
TEST(Engines, OwnersFollowOneAnotherInOneProcess) {
    TestServer server;
    server.server().Get(
        "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        av::rt::Runtime runtime;
        av::http::Engine http;
        EXPECT_EQ(av::rt::block_on(answer_on_a_worker()), 42);
        av::http::Request request;
        request.url = server.url() + "/hello";
        auto response = av::rt::block_on(av::http::fetch(request));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "hello");
        runtime.stop();
    }
}

// The runtime joins its threads as it goes: work that runs then ends first.
TEST(Engines, TheRuntimeGoesOnlyOnceItsRunningWorkHasEnded) {
    auto runtime = std::make_unique<av::rt::Runtime>();
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> ended{false};
    av::rt::spawn_blocking([&started, opened, &ended] {
        started.set_value();
        opened.wait();
        ended = true;
    });
    started.get_future().wait();
    std::thread closing([&runtime] { runtime.reset(); });
    gate.set_value();
    closing.join();
    EXPECT_TRUE(ended);
}

// Work or a transfer asked for while nothing runs it is a fault of the
// program, never a task that waits for ever; so is a second owner.
TEST(EnginesDeathTest, NothingIsTakenWhileNoneRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(av::rt::spawn([] {}), "no runtime is running");
    EXPECT_DEATH(av::rt::spawn_blocking([] {}), "no runtime is running");
    EXPECT_DEATH(
        {
            av::rt::Runtime runtime;
            av::http::Request request;
            request.url = "http://127.0.0.1:9/";
            (void)av::rt::block_on(av::http::fetch(request));
        },
        "the HTTP engine is not running");
    EXPECT_DEATH(
        {
            av::rt::Runtime first;
            av::rt::Runtime second;
        },
        "a second runtime was started while one runs");
    EXPECT_DEATH(
        {
            av::http::Engine first;
            av::http::Engine second;
        },
        "a second HTTP engine was started while one runs");
}

}  // namespace
