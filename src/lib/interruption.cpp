#include "lib/interruption.hpp"

#include <atomic>

namespace av {
namespace {

std::atomic<InterruptionHook> installed_hook{nullptr};

}  // namespace

void set_interruption_hook(InterruptionHook hook) { installed_hook.store(hook); }

void interruption_point(std::string_view step) {
    if (const InterruptionHook hook = installed_hook.load(std::memory_order_relaxed)) hook(step);
}

}  // namespace av
