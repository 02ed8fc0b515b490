#pragma once
// The one way the launcher includes <windows.h>: without the rarely used parts
// and without the min and max macros that break std::min and std::max.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>

namespace av::platform {

// Owns a kernel handle and closes it once; an invalid handle is never closed.
struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Whether the file or folder open as `handle` (opened with READ_CONTROL)
// belongs to the user running the process: its owner is the user, or the
// default owner of what the user creates (the administrators when the process
// is elevated). False when the owner cannot be read.
bool owned_by_current_user(HANDLE handle);

}  // namespace av::platform
