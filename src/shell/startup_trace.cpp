/*
 * Formats start-up milestones as single lines on standard error; trace_startup reads the clock and
 * passes the time to trace_startup_at, which does the writing.
 */
#include "shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace av::shell {

bool startup_trace_enabled() {
    // Evaluated on the first call only, so later changes to the variable go unnoticed; "0" also
    // enables tracing.
    static const bool enabled = [] {
        const char* value = std::getenv("AV_STARTUP_TRACE");
        return value != nullptr && *value != '\0';
    }();
    return enabled;
}

void trace_startup_at(std::string_view milestone, long long epoch_ns) {
    if (!startup_trace_enabled()) return;
    std::string line = "startup " + std::string(milestone) + " " + std::to_string(epoch_ns) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void trace_startup(std::string_view milestone) {
    if (!startup_trace_enabled()) return;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The clock's tick length varies by platform, hence the cast.
    trace_startup_at(milestone, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace av::shell
