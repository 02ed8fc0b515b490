#pragma once
// Start-up milestones for the start-up benchmark (bench/startup). With the
// environment variable AV_STARTUP_TRACE set to a non-empty value, each
// milestone is written on standard error as "startup NAME NANOSECONDS", the
// wall-clock time since the epoch, so that a driver can line it up with the
// time it started the process. Without it nothing is written.

#include <string_view>

namespace av::shell {

bool startup_trace_enabled();
// Writes the milestone with the current time.
void trace_startup(std::string_view milestone);
// Writes the milestone with a time taken elsewhere (the page's clock).
void trace_startup_at(std::string_view milestone, long long epoch_ns);

// A function body for the webview: waits for the page's first contentful
// paint and answers its time since the epoch in milliseconds. The launcher's
// trace and the benchmark's bare window run the same one.
inline constexpr const char* kFirstPaintScript = R"(
return await new Promise((resolve) => {
  const seen = (entry) => resolve(performance.timeOrigin + entry.startTime);
  const done = performance.getEntriesByName("first-contentful-paint");
  if (done.length > 0) return seen(done[0]);
  new PerformanceObserver((list, observer) => {
    const entry = list.getEntriesByName("first-contentful-paint")[0];
    if (entry) { observer.disconnect(); seen(entry); }
  }).observe({ type: "paint", buffered: true });
});
)";

}  // namespace av::shell
