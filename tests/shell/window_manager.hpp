#pragma once
// What a window manager does to the process's windows, for tests under an Xvfb
// server that has none.

namespace av::testing {

// Minimising unmaps each shown top-level window from outside its toolkit (GTK
// then takes it as iconified); restoring maps it again. Call on the GTK thread.
void set_windows_mapped(bool mapped);

}  // namespace av::testing
