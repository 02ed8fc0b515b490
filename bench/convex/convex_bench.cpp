// Backend client figures against the local deployment:
//  - 64 "news" calls in flight at once, with 200 ms of latency added by the
//    deployment, beside one such call alone (target: under 1.5 x);
//  - 200 sequential "releases:latest" calls through convex::call beside 200
//    bare libcurl POSTs of the same body in the same run (target: at most 1.2 x).
// Run: build-*/bench/convex/convex_bench

#include "releases/catalogue.hpp"
#include "releases/commands.hpp"
#include "lib/runtime.hpp"
#include "net/http.hpp"
#include "test_server.hpp"
#include "testing.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The catalogue's commands, pointed at `api_url`.
av::CommandTable table_for(const std::string& api_url) {
    auto host = std::make_shared<av::Host>();
    host->config.deployment_url = api_url;
    av::CommandTable table;
    av::releases::add_commands(table, host);
    return table;
}

// Runs `count` calls of `name` at once and waits for all of them.
void run_at_once(const av::CommandTable& table, const std::string& name, int count) {
    std::vector<std::promise<av::CommandResult>> done(static_cast<std::size_t>(count));
    std::vector<std::future<av::CommandResult>> results;
    for (auto& d : done) results.push_back(d.get_future());
    for (auto& d : done) {
        av::dispatch(table, name, "{}", [&d](av::CommandResult r) { d.set_value(std::move(r)); });
    }
    for (auto& r : results) {
        auto result = r.get();
        if (!result) throw std::runtime_error(result.error());
    }
}

void news_in_flight_together(benchmark::State& state, const std::string& api_url) {
    const auto table = table_for(api_url);
    run_at_once(table, "news", 1);  // warm-up: threads and libraries started
    double one_total = 0, many_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        run_at_once(table, "news", 1);
        double one = ms_since(start);
        start = Clock::now();
        run_at_once(table, "news", 64);
        double many = ms_since(start);
        one_total += one;
        many_total += many;
        state.SetIterationTime((one + many) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["one_call_ms"] = one_total / n;
    state.counters["64_calls_ms"] = many_total / n;
    state.counters["ratio"] = many_total / one_total;
}

void BM_NewsInFlightTogether(benchmark::State& state) {
    av::testing::Deployment deployment(av::testing::Deployment::Options{{"--latency-ms", "200"}});
    news_in_flight_together(state, deployment.api_url());
}
BENCHMARK(BM_NewsInFlightTogether)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same against an in-process server that answers every call after 200 ms
// and whose listening socket accepts 1024 pending connections (the listen
// backlog of cpp-httplib is 5: a burst of 64 connections then waits for SYN
// retransmission, one second or more, whatever the client does).
void BM_NewsInFlightTogetherWideBacklog(benchmark::State& state) {
    av::testing::TestServer server(128, 1024);
    server.server().Post("/api/query", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        res.set_content(R"({"status":"success","value":[{"version":"1.0.0","notes":"n","publishedAt":1}]})",
                        "application/json");
    });
    news_in_flight_together(state, server.url());
}
BENCHMARK(BM_NewsInFlightTogetherWideBacklog)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One POST with a new easy handle, as a program without the launcher's layers would make it.
void bare_post(const std::string& url, const std::string& body) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_slist_append(headers.get(), "Expect:");
    std::string answer;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "ashen-vigil-launcher/0.0.4");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    if (curl_easy_perform(easy.get()) != CURLE_OK || answer.find("\"success\"") == std::string::npos) {
        throw std::runtime_error("bare POST failed");
    }
}

void BM_LatestSequentialBesideBareCurl(benchmark::State& state) {
    av::testing::Deployment deployment;
    av::testing::TempDir work;
    const auto zip = work.path() / "game.zip";
    av::testing::make_zip(zip, {{"ashen-vigil.exe", std::string(1000, 'G')}});
    deployment.admin({"publish-game", "--version", "1.0.0", "--notes", "Notes", zip.string()});
    av::Config config;
    config.deployment_url = deployment.api_url();
    const nlohmann::json args = {{"platform", "windows-x86_64"}, {"product", "game"}};
    const std::string url = deployment.api_url() + "/api/query";
    const std::string body =
        R"({"args":{"platform":"windows-x86_64","product":"game"},"format":"json","path":"releases:latest"})";
    constexpr int kCalls = 200;

    auto convex_round = [&] {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            auto release = av::rt::block_on(
                av::convex::call<std::optional<av::releases::Release>>(config, "query", "releases:latest", args));
            if (!release || !*release) throw std::runtime_error("latest failed");
        }
        return ms_since(start);
    };
    auto curl_round = [&] {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) bare_post(url, body);
        return ms_since(start);
    };
    convex_round();  // warm-up
    curl_round();
    double convex_total = 0, curl_total = 0;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs first.
        double a = 0, b = 0;
        if (state.iterations() % 2 == 0) {
            a = convex_round();
            b = curl_round();
        } else {
            b = curl_round();
            a = convex_round();
        }
        convex_total += a;
        curl_total += b;
        state.SetIterationTime((a + b) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["convex_200_ms"] = convex_total / n;
    state.counters["bare_curl_200_ms"] = curl_total / n;
    state.counters["ratio"] = convex_total / curl_total;
}
BENCHMARK(BM_LatestSequentialBesideBareCurl)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The calls run on a runtime and an HTTP engine that the program owns, as the
// application context owns them in the launcher.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    av::rt::Runtime runtime;
    av::http::Engine http;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runtime.stop();
    return 0;
}
