#pragma once
// Durable whole-file replacement, one implementation per operating system.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace av::account {

// Writes `bytes` to a new temporary file beside `target`, flushes it to the
// disk and renames it over `target`. On failure the temporary file is removed,
// `target` is left as it was, and the error is the system's description
// ("... (os error N)").
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace av::account
