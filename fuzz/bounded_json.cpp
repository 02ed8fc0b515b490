// The bounded reading of JSON from outside the launcher (replies, the update
// manifest, the page's arguments), on the text as it comes and wrapped in 0 to
// 71 arrays, so that the inputs reach across the nesting limit from both
// sides; the seeds hold texts of 100 KB nested from end to end.

#include <algorithm>
#include <vector>

#include "common.hpp"
#include "convex/convex.hpp"
#include "lib/json.hpp"

using av::Json;
using av::fuzz::check;

namespace {

// How many arrays and objects of a parsed value lie inside one another at
// most (0 for a scalar), walked without recursion.
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *at) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

void check_text(std::string_view text) {
    // What a plain parser makes of it, and whether it nests within the limit.
    const Json plain = Json::parse(text.begin(), text.end(), nullptr, false);
    const bool expected = !plain.is_discarded() && depth_of(plain) <= av::kJsonNestingLimit;

    const Json bounded = av::read_json(text);
    check(bounded.is_discarded() != expected, "the bounded reading differs from a plain parse within the limit");
    if (expected) check(bounded == plain, "the bounded reading gives another value");
    const auto ordered = av::read_json_as<nlohmann::ordered_json>(text);
    check(ordered.is_discarded() != expected, "the ordered reading differs from the bounded one");
    const auto parsed = av::convex::parse_json(text);
    check(parsed.has_value() == expected, "the reply reader differs from the bounded reading");
    if (parsed) check(parsed->value == plain, "the reply reader gives another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = av::fuzz::as_text(data, size);
    check_text(text);
    if (text.empty()) return 0;
    const std::size_t wraps = static_cast<unsigned char>(text.front()) % 72;
    check_text(std::string(wraps, '[') + std::string(text.substr(1)) + std::string(wraps, ']'));
    return 0;
}
