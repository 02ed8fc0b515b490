// The real window shell under a private Xvfb server.
#include "shell/shell.hpp"
#include "lib/runtime.hpp"
#include "test_server.hpp"
#include "testing.hpp"
#include "window_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using av::testing::Xvfb;

std::string thread_name() {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return id.str();
}

av::Task<av::CommandResult> echo_later(std::shared_ptr<av::Host> host, av::Json args) {
    co_await av::rt::schedule();
    host->emit("echo-event", av::to_json_text(args));
    co_return av::to_json_text(av::Json{{"echo", args}, {"thread", thread_name()}});
}

struct Observed {
    std::vector<std::string> results;
    int width = 0, height = 0;
    bool resizable = true;
};

// Runs the shell with a probe that evaluates each script in turn, then quits.
Observed run_shell(const av::Paths& paths, const std::vector<std::string>& scripts,
                   const av::CommandTable* commands = nullptr, std::shared_ptr<av::Host> host = nullptr) {
    Observed observed;
    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = paths;
    options.commands = commands;
    options.host = std::move(host);
    options.on_page_loaded = [&](av::shell::Probe& probe) {
        observed.width = probe.inner_width();
        observed.height = probe.inner_height();
        observed.resizable = probe.resizable();
        auto next = std::make_shared<std::function<void(size_t)>>();
        *next = [&, next, probe](size_t i) {
            if (i == scripts.size()) {
                probe.quit(0);
                return;
            }
            probe.eval(scripts[i], [&, next, i](std::expected<std::string, std::string> r) {
                observed.results.push_back(r ? *r : "error: " + r.error());
                (*next)(i + 1);
            });
        };
        (*next)(0);
    };
    EXPECT_EQ(av::shell::run(std::move(options)), 0);
    return observed;
}

// Two gates the test opens through commands: "slow" and "own" wait for theirs.
std::promise<void> slow_gate;
std::promise<void> own_gate;
std::shared_future<void> slow_opened;
std::shared_future<void> own_opened;

av::Task<av::CommandResult> wait_then(std::shared_future<void> gate, std::string answer) {
    auto waiting = [gate] { gate.wait(); };
    co_await av::rt::blocking(std::move(waiting));
    co_return av::to_json_text(av::Json(answer));
}

// A slow call of the test that ends the launcher with calls in flight: it is
// answered once the window's loop has ended.
template <class Shared>
av::Task<av::CommandResult> answer_after_the_end(std::shared_ptr<Shared> shared) {
    auto waiting = [shared] { shared->opened.wait(); };
    co_await av::rt::blocking(std::move(waiting));
    ++shared->answered;
    co_return av::to_json_text(av::Json("late"));
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
        env_.set("DISPLAY", xvfb_.display());
    }
    // The window keeps its web data in a data directory of the test's own.
    av::Paths paths() const { return av::paths_in(home_.path() / "Ashen Vigil"); }
    Xvfb xvfb_;
    av::testing::TempDir home_;
    av::testing::EnvGuard env_;
};

TEST_F(Window, FixedSizeZoomedPageUnderItsPolicy) {
    auto observed = run_shell(
        paths(),
        {
            "return window.innerWidth",
            "return window.innerHeight",
            // The page's policy allows it no requests of its own, even to its origin.
            "try { await fetch('/no/such/file'); return 'fetched'; } catch (e) { return 'refused'; }",
            // A stylesheet served with another type would be ignored.
            "return [...document.styleSheets].some((s) => s.href && s.href.endsWith('/assets/index-BuNY2pk0.css') &&"
            " s.cssRules.length > 0)",
            "return typeof window.launcher.invoke",
            "return document.title",
        });
    EXPECT_EQ(observed.width, 1280);
    EXPECT_EQ(observed.height, 720);
    EXPECT_FALSE(observed.resizable);
    ASSERT_EQ(observed.results.size(), 6u);
    int inner_width = std::stoi(observed.results[0]);
    int inner_height = std::stoi(observed.results[1]);
    EXPECT_NEAR(inner_width, 1422, 2);
    EXPECT_NEAR(inner_height, 800, 2);
    EXPECT_EQ(observed.results[2], "\"refused\"");
    EXPECT_EQ(observed.results[3], "true");
    EXPECT_EQ(observed.results[4], "\"function\"");
    EXPECT_EQ(observed.results[5], "\"Ashen Vigil\"");
    EXPECT_TRUE(std::filesystem::is_directory(home_.path() / "Ashen Vigil" / "launcher"));
}

TEST_F(Window, CommandsRepliesAndEventsReachThePage) {
    std::vector<av::Command> table;
    table.push_back({"where",
                     true,
                     [](const av::Json&) -> av::CommandResult { return av::to_json_text(av::Json(thread_name())); },
                     {}});
    auto host = std::make_shared<av::Host>();
    table.push_back({"echo", false, {}, [host](av::Json args) { return echo_later(host, std::move(args)); }});
    table.push_back(
        {"fail",
         true,
         [](const av::Json&) -> av::CommandResult { return std::unexpected(std::string("Ça n’a pas marché")); },
         {}});
    std::string main_thread = thread_name();
    auto observed =
        run_shell(paths(),
                  {
                      "return await window.launcher.invoke('where')",
                      "const seen = []; await window.launcher.listen('echo-event', p => seen.push(p));"
                      "const r = await window.launcher.invoke('echo', {n: 1}); return [r.echo, seen]",
                      "try { await window.launcher.invoke('fail'); return 'resolved' } catch (e) { return e }",
                      "try { await window.launcher.invoke('play'); return 'resolved' } catch (e) { return e }",
                      "return (await window.launcher.invoke('echo', {})).thread",
                  },
                  &table, host);
    ASSERT_EQ(observed.results.size(), 5u);
    EXPECT_EQ(observed.results[0], av::to_json_text(av::Json(main_thread)));
    EXPECT_EQ(observed.results[1], R"([{"n":1},[{"n":1}]])");
    EXPECT_EQ(observed.results[2], "\"Ça n’a pas marché\"");
    EXPECT_EQ(observed.results[3], "\"Command play not found\"");
    EXPECT_NE(observed.results[4], observed.results[0]);  // asynchronous commands run off the GTK thread
}

TEST_F(Window, ThePageLaysOutInTheWebviewWithoutScrolling) {
    auto observed = run_shell(
        paths(),
        {
            // Fonts and images come from the compiled-in files.
            "await document.fonts.ready; return [...document.fonts].filter(f => f.status === 'loaded').length",
            "const e = document.scrollingElement; return [e.scrollWidth <= innerWidth, e.scrollHeight <= innerHeight]",
            "const ids = ['terminal','link-dot','link','clock','player','pseudo','sign-out','news','versions','status',"
            " 'progress-fill','renderer','play','self-update','self-update-text','self-update-fill','auth','auth-title'"
            ","
            " 'sign','auth-error','auth-strength','auth-confirm','auth-submit','auth-switch'];"
            "return ids.filter(id => !document.getElementById(id))",
            "const r = document.getElementById('left').getBoundingClientRect();"
            "const q = document.getElementById('right').getBoundingClientRect();"
            "return [r.left >= 0, q.right <= innerWidth, r.bottom <= innerHeight, q.bottom <= innerHeight]",
            "const img = new Image(); img.src = '/assets/background-W0n9sVmI.png'; await img.decode();"
            "return [img.naturalWidth, img.naturalHeight]",
        });
    ASSERT_EQ(observed.results.size(), 5u);
    EXPECT_GE(std::stoi(observed.results[0]), 2) << "fonts loaded";
    EXPECT_EQ(observed.results[1], "[true,true]");
    EXPECT_EQ(observed.results[2], "[]");
    EXPECT_EQ(observed.results[3], "[true,true,true,true]");
    EXPECT_EQ(observed.results[4], "[2560,1440]");
}

TEST_F(Window, ALateReplyToAReloadedPageIsDropped) {
    slow_gate = {};
    own_gate = {};
    slow_opened = slow_gate.get_future().share();
    own_opened = own_gate.get_future().share();
    std::vector<av::Command> table;
    table.push_back(
        {"slow", false, {}, [](av::Json) { return wait_then(slow_opened, "for the page before the reload"); }});
    table.push_back({"own", false, {}, [](av::Json) { return wait_then(own_opened, "own answer"); }});
    table.push_back({"open-slow",
                     true,
                     [](const av::Json&) -> av::CommandResult {
                         slow_gate.set_value();
                         return "null";
                     },
                     {}});
    table.push_back({"ping", true, [](const av::Json&) -> av::CommandResult { return "null"; }, {}});
    table.push_back({"open-own",
                     true,
                     [](const av::Json&) -> av::CommandResult {
                         own_gate.set_value();
                         return "null";
                     },
                     {}});

    std::string first, second;
    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = paths();
    options.commands = &table;
    options.on_page_loaded = [&](av::shell::Probe& probe) {
        // The first document's calls stay unanswered while the page reloads; the
        // page's own start-up calls come first, so twenty cover the ids the new
        // document gives its first calls.
        probe.eval(
            "for (let i = 0; i < 20; i++) window.launcher.invoke('slow');"
            "await window.launcher.invoke('ping');"
            "setTimeout(() => location.reload(), 0); return 'sent'",
            [&](std::expected<std::string, std::string> r) { first = r ? *r : "error: " + r.error(); });
    };
    options.on_page_reloaded = [&](av::shell::Probe& probe) {
        // The new document's call is pending when the old calls are answered.
        probe.eval(
            "const own = window.launcher.invoke('own');"
            "await window.launcher.invoke('open-slow');"
            "await new Promise((r) => setTimeout(r, 300));"
            "await window.launcher.invoke('open-own');"
            "return await own",
            [&, probe](std::expected<std::string, std::string> r) {
                second = r ? *r : "error: " + r.error();
                probe.quit(0);
            });
    };
    EXPECT_EQ(av::shell::run(std::move(options)), 0);
    EXPECT_EQ(first, "\"sent\"");
    EXPECT_EQ(second, "\"own answer\"");
}

// Many slow calls, then one that ends the launcher, as "launch" does: the
// slow calls are answered from worker threads once the window's loop has
// ended, while the window is being destroyed (the test holds the window's
// thread there until every call is answered, where the race would otherwise
// be a millisecond wide). Those replies are dropped: none runs a script in
// the webview, or touches the window, from the thread that answers.
TEST_F(Window, RepliesAfterTheEndNeverTouchTheWindowOffItsThread) {
    constexpr int kSlowCalls = 50;
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> log;
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        std::atomic<int> answered = 0;
    };
    auto shared = std::make_shared<Shared>();
    auto host = std::make_shared<av::Host>();
    host->log = [shared](std::string_view text) {
        std::scoped_lock lock(shared->mutex);
        shared->log.emplace_back(text);
    };
    std::vector<av::Command> table;
    table.push_back({"slow", false, {}, [shared](av::Json) { return answer_after_the_end(shared); }});
    table.push_back({"end",
                     true,
                     [host](const av::Json&) -> av::CommandResult {
                         host->exit(0);
                         return "null";
                     },
                     {}});
    table.push_back({"ping", true, [](const av::Json&) -> av::CommandResult { return "null"; }, {}});

    bool all_answered = false;
    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = paths();
    options.commands = &table;
    options.host = host;
    options.on_page_loaded = [&](av::shell::Probe& probe) {
        probe.eval("for (let i = 0; i < " + std::to_string(kSlowCalls) +
                       "; i++) window.launcher.invoke('slow');"
                       "await window.launcher.invoke('ping'); window.launcher.invoke('end'); return 'sent'",
                   [](std::expected<std::string, std::string>) {});
    };
    options.on_loop_ended = [&] {
        shared->gate.set_value();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shared->answered < kSlowCalls && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        all_answered = shared->answered == kSlowCalls;
        // Each reply is handed to the window just after its call's body.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    EXPECT_EQ(av::shell::run(std::move(options)), 0);
    EXPECT_TRUE(all_answered) << shared->answered << " of " << kSlowCalls << " calls answered";

    std::scoped_lock lock(shared->mutex);
    std::vector<std::string> off_thread;
    for (const auto& line : shared->log) {
        if (line.find("off the window's thread") != std::string::npos) off_thread.push_back(line);
    }
    EXPECT_EQ(off_thread.size(), 0u) << ::testing::PrintToString(off_thread);
}

// Navigations away from the page's origin are refused: the page stays the
// launcher and its commands keep working. Any document that replaces it ends
// the run at once (the page is lost).
TEST_F(Window, ThePageNeverLeavesItsOrigin) {
    av::testing::TestServer elsewhere;
    elsewhere.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>elsewhere</title><p>elsewhere</p>", "text/html");
    });
    const std::string other = elsewhere.url() + "/";
    std::vector<av::Command> table;
    table.push_back({"ping", true, [](const av::Json&) -> av::CommandResult { return "\"pong\""; }, {}});

    // A second after the attempt the page is still the launcher and answers.
    const std::string still_here =
        "await new Promise((r) => setTimeout(r, 1000));"
        "const answer = await Promise.race([window.launcher.invoke('ping'),"
        "  new Promise((r) => setTimeout(() => r('no answer'), 5000))]);"
        "return [location.href, document.title, document.getElementById('play') !== null, answer]";
    const std::filesystem::path dropped = home_.path() / "dropped.txt";
    av::testing::write_file(dropped, "a file dropped on the window");
    struct Case {
        const char* label;
        std::string attempt;  // a script, or with `from_outside` a URI the view is asked to load
        bool from_outside = false;
    };
    const Case cases[] = {
        {"a dropped file", "file://" + dropped.string(), true},
        {"a dropped link to another origin", other, true},
        {"script navigation to file:///", "location.href = 'file:///'; return 'asked'"},
        {"script navigation to another origin", "location.assign('" + other + "'); return 'asked'"},
        {"link to another origin", "const a = document.createElement('a'); a.href = '" + other +
                                       "'; document.body.append(a); a.click(); return 'asked'"},
        {"a lookalike of the page's origin", "location.href = 'app://localhost.example/index.html'; return 'asked'"},
        {"new window", "return window.open('" + other + "', '_blank') === null"},
    };

    std::vector<std::string> results;
    bool left = false;
    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = paths();
    options.commands = &table;
    options.on_page_loaded = [&](av::shell::Probe& probe) {
        // Step 2i attempts case i, step 2i+1 checks that the page stayed.
        auto next = std::make_shared<std::function<void(size_t)>>();
        *next = [&, next, probe](size_t step) {
            if (step == 2 * std::size(cases)) {
                probe.quit(0);
                return;
            }
            const Case& c = cases[step / 2];
            if (step % 2 == 0 && c.from_outside) {
                probe.load(c.attempt);
                results.push_back("\"asked\"");
                (*next)(step + 1);
                return;
            }
            probe.eval(step % 2 == 0 ? c.attempt : still_here,
                       [&, next, step](std::expected<std::string, std::string> r) {
                           results.push_back(r ? *r : "error: " + r.error());
                           (*next)(step + 1);
                       });
        };
        (*next)(0);
    };
    options.on_page_reloaded = [&](av::shell::Probe& probe) {
        left = true;
        probe.quit(0);
    };
    EXPECT_EQ(av::shell::run(std::move(options)), 0);
    EXPECT_FALSE(left) << "another document replaced the page after " << ::testing::PrintToString(results);
    ASSERT_EQ(results.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(results[2 * i], i + 1 == std::size(cases) ? "true" : "\"asked\"");
        EXPECT_EQ(results[2 * i + 1], R"(["app://localhost/index.html","Ashen Vigil",true,"pong"])");
    }
}

}  // namespace

// Minimised, the webview reports the page hidden: the page then runs no timer
// and no animation; restored, it goes on.
TEST_F(Window, MinimisedThePageStandsStillAndGoesOnWhenRestored) {
    // What the page runs at a moment: its visibility, its endless animations,
    // and whether its clock changes within two and a half seconds.
    const std::string look =
        "await new Promise((r) => setTimeout(r, 0));"
        "const wanted = arguments_visible ? 'visible' : 'hidden';"
        "for (let i = 0; document.visibilityState !== wanted && i < 500; i++)"
        "  await new Promise((r) => setTimeout(r, 10));"
        "const clock = document.getElementById('clock');"
        "let ticks = 0;"
        "new MutationObserver(() => { ticks += 1; }).observe(clock, { childList: true, characterData: true,"
        "  subtree: true });"
        "await new Promise((r) => setTimeout(r, 2500));"
        "const endless = document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations === Infinity);"
        "return [document.visibilityState, ticks > 0,"
        "  [...new Set(endless.map((a) => a.playState))].join(), endless.length > 0]";
    auto with_visibility = [&](bool visible) {
        return std::string("const arguments_visible = ") + (visible ? "true" : "false") + ";" + look;
    };
    std::vector<std::string> results;
    av::shell::Options options;
    options.config = av::compiled_config();
    options.paths = paths();
    options.on_page_loaded = [&](av::shell::Probe& probe) {
        probe.eval(with_visibility(true), [&, probe](std::expected<std::string, std::string> shown) {
            results.push_back(shown ? *shown : "error: " + shown.error());
            av::testing::set_windows_mapped(false);
            probe.eval(with_visibility(false), [&, probe](std::expected<std::string, std::string> hidden) {
                results.push_back(hidden ? *hidden : "error: " + hidden.error());
                av::testing::set_windows_mapped(true);
                probe.eval(with_visibility(true), [&, probe](std::expected<std::string, std::string> restored) {
                    results.push_back(restored ? *restored : "error: " + restored.error());
                    probe.quit(0);
                });
            });
        });
    };
    EXPECT_EQ(av::shell::run(std::move(options)), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], R"(["visible",true,"running",true])");
    EXPECT_EQ(results[1], R"(["hidden",false,"paused",true])");
    EXPECT_EQ(results[2], R"(["visible",true,"running",true])");
}
