#pragma once
// File operations whose form differs between systems (files_posix.cpp,
// files_win32.cpp).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace av::platform {

// Who may read a file the launcher writes.
enum class Access {
    usual,       // the system's usual rights for a new file
    owner_only,  // only the user: the file holds a credential
};

// Writes `bytes` to a new temporary file beside `target` (a name no other
// writer picks at the same time), flushes it to the disk and renames it over
// `target`: a reader sees the old content or the new one, never a mix, even
// after a crash. On failure the temporary file is removed, `target` is left as
// it was, and the error is the system's description ("... (os error N)").
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              Access access = Access::usual);

}  // namespace av::platform
