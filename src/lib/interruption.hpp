#pragma once
// The steps of the launcher's work on its files after which the process may
// die (a kill, a crash, the power going off) and leave the disk as it is: a
// rename, a flush, a removal, a write of a record, a piece of a download.
// Each one calls interruption_point() with its name. Nothing happens there in
// a launcher; a crash test installs a hook that ends the process at the Nth
// point, to check that every such end leaves files the next start can use.

#include <string_view>

namespace av {

// Called with the step's name; it may end the process. One hook for the
// whole process: set it before the work starts, never while it runs.
using InterruptionHook = void (*)(std::string_view step);

void set_interruption_hook(InterruptionHook hook);

// Hands `step` to the hook, if one is set. Cheap when none is.
void interruption_point(std::string_view step);

}  // namespace av
