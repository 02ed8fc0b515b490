#include "install/find_exe.hpp"

#include "platform/files.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <set>
#include <utility>
#include <vector>

namespace av::install {
namespace fs = std::filesystem;

bool is_game_exe_name(std::string_view name) { return name.starts_with("ashen-vigil") && name.ends_with(".exe"); }

namespace {

// The identity of a folder whatever the links that lead to it.
#ifdef _WIN32
using FolderId = fs::path;
std::optional<FolderId> identity(const fs::path& folder) {
    std::error_code error;
    fs::path canonical = fs::canonical(folder, error);
    if (error) return std::nullopt;
    return canonical;
}
#else
using FolderId = std::pair<dev_t, ino_t>;
std::optional<FolderId> identity(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}
#endif

}  // namespace

std::optional<fs::path> find_game_exe(const fs::path& root, const fs::path& dir) {
    std::set<FolderId> visited;
    // Each level holds the subfolders of one searched folder, still to be
    // searched in listing order; the innermost level is searched first.
    std::vector<std::vector<fs::path>> pending;
    std::vector<std::size_t> next;
    std::optional<fs::path> current = dir;

    while (true) {
        if (current) {
            const fs::path folder = std::move(*current);
            current.reset();
            bool first_visit = true;
            if (auto id = identity(folder)) first_visit = visited.insert(*id).second;
            std::vector<fs::path> subfolders;
            std::error_code error;
            fs::directory_iterator it(folder, error);
            if (first_visit && !error) {
                for (; it != fs::directory_iterator(); it.increment(error)) {
                    if (error) break;
                    const fs::path& entry = it->path();
                    std::error_code status_error;
                    if (fs::is_directory(entry, status_error)) {
                        subfolders.push_back(entry);
                        continue;
                    }
                    // Testing the raw bytes is the same as testing the name
                    // with invalid sequences replaced: prefix and suffix are ASCII.
                    if (is_game_exe_name(platform::path_utf8_lossy(entry.filename()))) {
                        return entry.lexically_relative(root);
                    }
                }
            }
            pending.push_back(std::move(subfolders));
            next.push_back(0);
        }
        while (!pending.empty() && next.back() == pending.back().size()) {
            pending.pop_back();
            next.pop_back();
        }
        if (pending.empty()) return std::nullopt;
        current = pending.back()[next.back()++];
    }
}

}  // namespace av::install
