// The bounded reading of JSON from outside the process: how deep it may nest,
// and what the command bridge makes of arguments beyond that.

#include "lib/bridge.hpp"
#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <future>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

using av::Json;

// Pieces of text one after another (by appending: GCC 12 at -O3 warns
// falsely about a literal put in front of a string).
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const auto piece : pieces) text.append(piece);
    return text;
}

// `depth` arrays inside one another, around `inner`.
std::string nested_arrays(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// An object holding `depth` objects inside one another under the key "a".
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

}  // namespace

TEST(BoundedJson, NestingBeyondTheLimitIsRefused) {
    const std::size_t limit = av::kJsonNestingLimit;
    ASSERT_EQ(limit, 64u);
    struct Case {
        const char* label;
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {"scalar", "42", true},
        {"arrays at the limit", nested_arrays(limit), true},
        {"arrays one beyond", nested_arrays(limit + 1), false},
        {"objects at the limit", nested_objects(limit), true},
        {"objects one beyond", nested_objects(limit + 1), false},
        {"arrays and objects mixed beyond", joined({"{\"x\":", nested_arrays(limit), "}"}), false},
        {"a million levels", nested_arrays(1000000), false},
        {"a million opened, never closed", std::string(1000000, '['), false},
        {"brackets inside a string do not count", joined({"[\"", std::string(1000, '['), "\"]"}), true},
        {"an escaped quote does not end the string", joined({"[\"\\\"", std::string(1000, '{'), "\"]"}), true},
        {"an escaped backslash ends the escape", joined({"[\"\\\\\",", nested_arrays(limit), "]"}), false},
        {"siblings at the limit do not add up",
         joined({"[", nested_arrays(limit - 1), ",", nested_arrays(limit - 1), "]"}), true},
        {"nothing past a NUL byte is read", joined({std::string_view("7\0", 2), nested_arrays(1000)}), true},
        {"not JSON", "{\"a\":", false},
        {"trailing characters", "[] x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Json value = av::read_json(c.text);
        EXPECT_EQ(!value.is_discarded(), c.read);
        const auto ordered = av::read_json_as<nlohmann::ordered_json>(c.text);
        EXPECT_EQ(!ordered.is_discarded(), c.read);
        if (c.read) {
            EXPECT_EQ(value, Json::parse(c.text));
        }
    }
}

TEST(BoundedJson, TheWatcherSeesTheEventsOfAReadText) {
    int keys = 0;
    const Json value = av::read_json(R"({"a":{"b":1},"c":[2]})", [&](int, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::key) ++keys;
        return true;
    });
    EXPECT_EQ(value, Json::parse(R"({"a":{"b":1},"c":[2]})"));
    EXPECT_EQ(keys, 3);
}

TEST(BoundedJson, TheBridgeRefusesArgumentsNestedTooDeep) {
    av::CommandTable table;
    int runs = 0;
    table.push_back(av::sync_command("echo", [&](const Json& args) -> av::CommandResult {
        ++runs;
        return av::to_json_text(args);
    }));
    const std::string refused = "invalid args for command `echo`: the arguments are not a JSON object";
    struct Case {
        const char* label;
        std::string args;
        av::CommandResult expected;
    };
    const std::string at_limit = joined({"{\"x\":", nested_arrays(av::kJsonNestingLimit - 1), "}"});
    const Case cases[] = {
        {"at the limit", at_limit, at_limit},
        {"one beyond", joined({"{\"x\":", nested_arrays(av::kJsonNestingLimit), "}"}), std::unexpected(refused)},
        {"a million levels", joined({"{\"x\":", nested_arrays(1000000), "}"}), std::unexpected(refused)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::promise<av::CommandResult> reply;
        av::dispatch(table, "echo", c.args, [&](av::CommandResult r) { reply.set_value(std::move(r)); });
        EXPECT_EQ(reply.get_future().get(), c.expected);
    }
    EXPECT_EQ(runs, 1);
}
