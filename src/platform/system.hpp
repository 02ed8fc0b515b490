#pragma once
// What the launcher says of the system it runs on, for its log: one
// implementation per system (system_posix.cpp, system_win32.cpp).

#include <string>

namespace av::platform {

// The system's name, version and machine, e.g. "Linux 6.1.0 x86_64" or
// "Windows 10.0.19045 x86_64", with Wine's version when Wine runs the program.
std::string system_description();

// The process's identifier.
unsigned long process_id();

}  // namespace av::platform
