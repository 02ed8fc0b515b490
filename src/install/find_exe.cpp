#include "install/find_exe.hpp"

#include "platform/files.hpp"

#include <set>
#include <utility>
#include <vector>

namespace av::install {
namespace fs = std::filesystem;

bool is_game_exe_name(std::string_view name) { return name.starts_with("ashen-vigil") && name.ends_with(".exe"); }

namespace {

// Whether the listed entry is a folder or a link to one: links are followed.
bool leads_to_folder(const fs::path& entry, const platform::FolderEntry& listed) {
    if (!listed.link) return listed.folder;
    std::error_code error;
    return fs::is_directory(platform::extended_path(entry), error);
}

}  // namespace

std::optional<fs::path> find_game_exe(const fs::path& root, const fs::path& dir) {
    std::set<std::string> visited;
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
            if (auto id = platform::folder_identity(folder)) first_visit = visited.insert(*id).second;
            std::vector<fs::path> subfolders;
            std::vector<platform::FolderEntry> entries;
            if (first_visit) {
                // A folder that cannot be listed holds nothing to search.
                if (auto listed = platform::list_folder(folder)) entries = std::move(*listed);
            }
            for (const auto& listed : entries) {
                const fs::path entry = folder / listed.name;
                if (leads_to_folder(entry, listed)) {
                    subfolders.push_back(entry);
                    continue;
                }
                // Testing the raw bytes is the same as testing the name
                // with invalid sequences replaced: prefix and suffix are ASCII.
                if (is_game_exe_name(platform::path_utf8_lossy(listed.name))) {
                    return entry.lexically_relative(root);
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
