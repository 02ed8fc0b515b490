/*
 * Drives av::dispatch and av::dispatch_decoded over a small table of test commands, then the
 * runtime's blocking calls. A dispatch takes a name, arguments and a reply callback; call and
 * call_decoded turn that callback into a returned value, so most tests compare plain results. The
 * commands share two globals, slow_gate and body_runs, which a test sets before dispatching the
 * commands that use them. The runtime tests at the end run coroutines through block_on and count
 * live Tracked objects to see that awaited work lets go of its captures and arguments.
 */
#include "lib/bridge.hpp"
#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using av::Command;
using av::CommandResult;
using av::Json;
using av::Task;

// A gate that a test command waits on (on the blocking pool) until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. Nothing sets it back to false, so a Gate opens once and a wait that starts
    // afterwards returns at once.
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers both a spurious wake-up and a release that came before the wait.
        cv.wait(lock, [this] { return open; });
    }
};

// slow dereferences this without a null check: a test points it at a Gate that outlives the
// command before dispatching slow.
Gate* slow_gate = nullptr;
// Counts the sign_in calls whose two arguments both decoded.
int body_runs = 0;

// pseudo is decoded before signUp, so when both are wrong the error names pseudo: {"signUp":{}}
// reports the missing pseudo, not the mistyped signUp.
Task<CommandResult> sign_in(Json args) {
    auto pseudo = av::arg<std::string>(args, "pseudo", "sign_in");
    if (!pseudo) co_return std::unexpected(pseudo.error());
    auto sign_up = av::arg<bool>(args, "signUp", "sign_in");
    if (!sign_up) co_return std::unexpected(sign_up.error());
    ++body_runs;
    co_return av::to_json_text(Json(*pseudo + (*sign_up ? " (new)" : "")));
}

Task<CommandResult> slow(Json) {
    // The wait goes to the blocking pool so that the thread running the coroutine stays free for
    // other commands.
    co_await av::rt::blocking([] { slow_gate->wait(); });
    // A reply is JSON text, so the quotes belong to the value.
    co_return std::string("\"slow\"");
}

Task<CommandResult> fast(Json) {
    co_await av::rt::schedule();
    co_return std::string("\"fast\"");
}

Task<CommandResult> failing(Json) { co_return std::unexpected(std::string("Ça casse")); }

// The flag in each row says whether the command is synchronous: a true row fills the third member
// with a plain function, a false row the fourth with a coroutine.
std::vector<Command> table() {
    std::vector<Command> t;
    t.push_back({"sign_in", false, {}, sign_in});
    t.push_back({"slow", false, {}, slow});
    t.push_back({"fast", false, {}, fast});
    t.push_back({"failing", false, {}, failing});
    t.push_back({"where",
                 true,
                 [](const Json&) -> CommandResult {
                     std::ostringstream id;
                     id << std::this_thread::get_id();
                     return av::to_json_text(Json(id.str()));
                 },
                 {}});
    return t;
}

// Blocks until the command replies, so a command that never replies hangs the test.
CommandResult call(const std::vector<Command>& t, const std::string& name, const std::string& args) {
    std::promise<CommandResult> promise;
    auto future = promise.get_future();
    av::dispatch(t, name, args, [&](CommandResult r) { promise.set_value(std::move(r)); });
    return future.get();
}

CommandResult call_decoded(const std::vector<Command>& t, const std::string& name, Json args) {
    std::promise<CommandResult> promise;
    auto future = promise.get_future();
    av::dispatch_decoded(t, name, std::move(args), [&](CommandResult r) { promise.set_value(std::move(r)); });
    return future.get();
}

TEST(Bridge, UnknownNameIsRejected) {
    auto t = table();
    EXPECT_EQ(call(t, "play", "{}"), std::unexpected(std::string("Command play not found")));
    // Differs from a known name by one capital only: names are matched with their case.
    EXPECT_EQ(call(t, "Sign_in", "{}"), std::unexpected(std::string("Command Sign_in not found")));
}

TEST(Bridge, ArgumentsAreDecodedBeforeTheBodyRuns) {
    auto t = table();
    // Other tests in this process also run sign_in, so the count starts afresh here.
    body_runs = 0;
    struct Case {
        const char* args;
        const char* expected;
    } cases[] = {
        {R"({"pseudo":"ash","password":"x"})",
         "invalid args `signUp` for command `sign_in`: command sign_in missing required key signUp"},
        {R"({"pseudo":"ash","signUp":"yes"})",
         "invalid args `signUp` for command `sign_in`: invalid type: string, expected a boolean"},
        {R"({"pseudo":7,"signUp":true})",
         "invalid args `pseudo` for command `sign_in`: invalid type: integer, expected a string"},
        {R"({"pseudo":null,"signUp":true})",
         "invalid args `pseudo` for command `sign_in`: invalid type: null, expected a string"},
        // A value of the wrong type is told by its kind, never by what it holds.
        {R"({"pseudo":-12.5e3,"signUp":true})",
         "invalid args `pseudo` for command `sign_in`: invalid type: floating point, expected a string"},
        {R"({"pseudo":["hidden"],"signUp":true})",
         "invalid args `pseudo` for command `sign_in`: invalid type: sequence, expected a string"},
        {R"({"pseudo":{"hidden":"x"},"signUp":true})",
         "invalid args `pseudo` for command `sign_in`: invalid type: map, expected a string"},
        {R"({"pseudo":false,"signUp":true})",
         "invalid args `pseudo` for command `sign_in`: invalid type: boolean, expected a string"},
        {R"({"pseudo":"ash","signUp":18446744073709551615})",
         "invalid args `signUp` for command `sign_in`: invalid type: integer, expected a boolean"},
        {R"({"signUp":{}})",
         "invalid args `pseudo` for command `sign_in`: command sign_in missing required key pseudo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(t, "sign_in", c.args), std::unexpected(std::string(c.expected))) << c.args;
    }
    // Must come before the valid call below, which raises the count to 1.
    EXPECT_EQ(body_runs, 0);
    // A key the command does not ask for is ignored.
    EXPECT_EQ(call(t, "sign_in", R"({"pseudo":"ash","signUp":true,"extra":1})"), std::string("\"ash (new)\""));
    EXPECT_EQ(call(t, "failing", "{}"), std::unexpected(std::string("Ça casse")));
}

// The page's arguments arrive decoded with its message; the driver's as text.
// Both reach the command alike.
TEST(Bridge, DecodedArgumentsAreTakenAsTextArgumentsAre) {
    auto t = table();
    const std::string not_an_object = "invalid args for command `sign_in`: the arguments are not a JSON object";
    // The last row pairs an unknown name with arguments that are not an object: the name is
    // checked first. The row before it is a JSON string whose content looks like an object, and it
    // is not parsed a second time.
    struct Case {
        const char* name;
        const char* args;
        CommandResult expected;
    } cases[] = {
        {"sign_in", R"({"pseudo":"ash","signUp":false})", std::string("\"ash\"")},
        {"sign_in", R"({"pseudo":"Zo\u00e9 \ud83d\udd25","signUp":true})", std::string("\"Zoé 🔥 (new)\"")},
        {"sign_in", R"({"pseudo":"ash"})",
         std::unexpected("invalid args `signUp` for command `sign_in`: command sign_in missing required key signUp")},
        {"sign_in", "[1,2]", std::unexpected(not_an_object)},
        {"sign_in", "null", std::unexpected(not_an_object)},
        {"sign_in", "\"{}\"", std::unexpected(not_an_object)},
        {"play", "[]", std::unexpected(std::string("Command play not found"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(t, c.name, c.args), c.expected) << c.args;
        EXPECT_EQ(call_decoded(t, c.name, Json::parse(c.args)), c.expected) << c.args;
    }
}

TEST(Bridge, RepliesArriveInOrderOfCompletion) {
    auto t = table();
    Gate gate;
    slow_gate = &gate;
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> all_done;
    auto record = [&](CommandResult r) {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            order.push_back(r.value());
            // The release happens under this test's lock, which slow's reply also needs. The test
            // therefore cannot end, and destroy the gate, while release is still notifying.
            if (order.size() == 1) gate.release();  // the slow one may finish only after the first reply
            last = order.size() == 2;
        }
        // Outside the lock: once told, the test ends and its mutex goes.
        if (last) all_done.set_value();
    };
    // slow goes first: if dispatch waited for it, fast would never start, the gate would stay shut
    // and the test would hang.
    av::dispatch(t, "slow", "{}", record);
    av::dispatch(t, "fast", "{}", record);
    all_done.get_future().get();
    EXPECT_EQ(order, (std::vector<std::string>{"\"fast\"", "\"slow\""}));
}

TEST(Bridge, SynchronousCommandsReplyOnTheCallingThreadBeforeReturning) {
    auto t = table();
    std::optional<CommandResult> reply;
    av::dispatch(t, "where", "{}", [&](CommandResult r) { reply = std::move(r); });
    // Nothing waits between the dispatch and this check, so a reply that came later from another
    // thread would fail it.
    ASSERT_TRUE(reply.has_value());
    std::ostringstream id;
    id << std::this_thread::get_id();
    EXPECT_EQ(reply->value(), av::to_json_text(Json(id.str())));
}

TEST(Bridge, ManyCallsInFlightAllComplete) {
    auto t = table();
    constexpr int kCalls = 200;
    // Atomic because the callbacks may run on several threads at once.
    std::atomic<int> done = 0;
    std::promise<void> finished;
    for (int i = 0; i < kCalls; ++i) {
        av::dispatch(t, "fast", "{}", [&](CommandResult r) {
            EXPECT_EQ(r.value(), "\"fast\"");
            // Each increment yields a different number, so exactly one callback sees 200 and the
            // promise is set once; setting it twice would throw.
            if (++done == kCalls) finished.set_value();
        });
    }
    finished.get_future().get();
    EXPECT_EQ(done.load(), kCalls);
}

}  // namespace

namespace {

// Every constructor adds one and the destructor takes one away: an object never destroyed leaves
// the count above zero, one destroyed twice brings it below.
std::atomic<int> tracked_alive{0};
struct Tracked {
    int id;
    explicit Tracked(int i) : id(i) { ++tracked_alive; }
    Tracked(const Tracked& o) : id(o.id) { ++tracked_alive; }
    // A moved-from object still has its destructor run, so a move counts as a new object.
    Tracked(Tracked&& o) noexcept : id(o.id) { ++tracked_alive; }
    ~Tracked() { --tracked_alive; }
};

av::Task<int> blocking_with_captures() {
    Tracked kept(7);
    // The lambda holds its own copy of kept, and moving it into the runtime makes further ones;
    // the result is 7 * 6 = 42.
    auto work = [kept] { return kept.id * 6; };
    int value = co_await av::rt::blocking(std::move(work));
    co_return value;
}

av::Task<int> tracked_id(Tracked tracked) { co_return tracked.id; }

// A task and its by-value arguments made inside the co_await operand.
av::Task<int> task_made_in_the_operand() {
    // The argument passes from a temporary into the coroutine's own storage, and both must be
    // destroyed. The two awaits add up to 3 + 4 = 7.
    int sum = co_await tracked_id(Tracked(3));
    sum += co_await tracked_id(Tracked(4));
    co_return sum;
}

av::Task<std::vector<std::string>> checked_blocking_outcomes() {
    std::vector<std::string> seen;
    auto gives = [] { return 5; };
    auto fails = []() -> int { throw std::length_error("the archive entry is too large"); };
    // An int carries no what() text, so this error ends without the colon and detail that the
    // length_error gets.
    auto aborts = [] { throw 3; };
    const auto given = co_await av::rt::blocking_checked(std::move(gives));
    seen.push_back(given ? std::to_string(*given) : given.error());
    const auto failed = co_await av::rt::blocking_checked(std::move(fails));
    seen.push_back(failed ? std::to_string(*failed) : failed.error());
    const auto aborted = co_await av::rt::blocking_checked(std::move(aborts));
    // The work returns nothing, so success has no value to print.
    seen.push_back(aborted ? "ok" : aborted.error());
    co_return seen;
}

// Blocking work that throws ends as an error value; the process goes on.
TEST(Runtime, BlockingWorkEndingAbnormallyIsAnError) {
    EXPECT_EQ(av::rt::block_on(checked_blocking_outcomes()),
              (std::vector<std::string>{"5", "the worker ended abnormally: the archive entry is too large",
                                        "the worker ended abnormally"}));
}

// Values captured by blocking work, its lambda named before the co_await,
// are destroyed exactly once (an unnamed capturing lambda in the operand is
// destroyed twice by g++ 12), and so are the arguments of a task made inside
// the operand.
TEST(Runtime, AwaitedWorkReleasesWhatItHoldsOnce) {
    tracked_alive = 0;
    EXPECT_EQ(av::rt::block_on(blocking_with_captures()), 42);
    EXPECT_EQ(tracked_alive.load(), 0);
    EXPECT_EQ(av::rt::block_on(task_made_in_the_operand()), 7);
    EXPECT_EQ(tracked_alive.load(), 0);
}

}  // namespace
