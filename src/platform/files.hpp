#pragma once
// File operations whose form differs between systems (files_posix.cpp,
// files_win32.cpp).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace av::platform {

// Writes `bytes` to a temporary file beside `target` ("<target>.tmp"), flushes
// it to the disk and renames it over `target`: a reader sees the old content
// or the new one, never a mix, even after a crash. Failures are the system
// failure text; the temporary file is then removed.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace av::platform
