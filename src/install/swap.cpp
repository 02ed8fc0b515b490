#include "install/swap.hpp"

#include "lib/interruption.hpp"
#include "platform/data_dir.hpp"
#include "platform/files.hpp"

namespace av::install {
namespace fs = std::filesystem;

namespace {

// Whether anything stands at `path` (a link counts, whatever it leads to).
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(platform::extended_path(path), error));
}

// Removes a file or a whole tree, however deep; what cannot go stays.
void remove_ignoring(const fs::path& path, std::string_view step) {
    if (!present(path)) return;
    (void)platform::remove_tree(path);
    interruption_point(step);
}

void tell(const LogLine& log, const std::string& text) {
    if (log) log(text);
}

// Once the new build is recorded: what it holds becomes what is installed
// (or, when nothing was said of it, no description of the old build stays).
void take_contents(const Paths& paths, bool described) {
    if (described) {
        (void)platform::rename_durably(paths.installing_manifest, paths.installed_manifest);
    } else {
        (void)platform::remove_file(paths.installed_manifest);
    }
    interruption_point("installed manifest: done");
}

}  // namespace

std::expected<void, std::string> swap_in(const fs::path& staging, const fs::path& game, const fs::path& set_aside) {
    const bool had_game = present(game);
    if (had_game) {
        if (auto moved = platform::rename_durably(game, set_aside); !moved) {
            return std::unexpected("L'ancienne version ne peut être retirée (le jeu tourne ?) : " + moved.error());
        }
    }
    if (auto moved = platform::rename_durably(staging, game); !moved) {
        if (had_game) (void)platform::rename_durably(set_aside, game);  // put the old build back
        return std::unexpected(moved.error());
    }
    return {};
}

std::expected<void, std::string> put_in_place(const Paths& paths, const Installed& record,
                                              const std::optional<std::string>& contents, const LogLine& log) {
    // The new build whole on the disk before anything names it.
    if (auto flushed = platform::flush_tree(paths.game_new); !flushed) return std::unexpected(flushed.error());
    // What it holds goes beside the journal; without it none is kept.
    if (contents) {
        if (auto saved = platform::replace_file(paths.installing_manifest, *contents); !saved) {
            return std::unexpected(saved.error());
        }
    } else {
        (void)platform::remove_file(paths.installing_manifest);
    }
    if (auto saved = save_installed_to(paths.installing, record); !saved) return std::unexpected(saved.error());
    remove_ignoring(paths.game_old, "remove game.old: done");
    if (auto swapped = swap_in(paths.game_new, paths.game, paths.game_old); !swapped) {
        (void)platform::remove_file(paths.installing);
        (void)platform::remove_file(paths.installing_manifest);
        return swapped;
    }
    if (auto saved = save_installed(paths, record); !saved) {
        // The old build goes back in place, under its own record.
        if (platform::rename_durably(paths.game, paths.game_new) && present(paths.game_old)) {
            (void)platform::rename_durably(paths.game_old, paths.game);
        }
        (void)platform::remove_file(paths.installing);
        (void)platform::remove_file(paths.installing_manifest);
        return std::unexpected(saved.error());
    }
    take_contents(paths, contents.has_value());
    (void)platform::remove_file(paths.installing);
    interruption_point("remove installing.json: done");
    remove_ignoring(paths.game_old, "remove game.old: done");
    tell(log, "install " + record.version + ": in place");
    return {};
}

void recover_interrupted_install(const Paths& paths, const LogLine& log) {
    // Nothing is changed in a data folder that is not the player's (nor made where there is none).
    if (!present(paths.data) || !platform::make_data_dir(paths.data)) return;
    if (const auto journal = load_installed_from(paths.installing)) {
        const std::string& version = journal->version;
        bool new_in_place = false;
        if (present(paths.game_new)) {
            // Whole since it was flushed before the journal was written: finish the swap.
            if (present(paths.game)) {
                remove_ignoring(paths.game_old, "remove game.old: done");
                new_in_place = static_cast<bool>(swap_in(paths.game_new, paths.game, paths.game_old));
            } else {
                // The old build, if any, is in "game.old" and stays there until the new one is in place.
                new_in_place = static_cast<bool>(platform::rename_durably(paths.game_new, paths.game));
            }
        } else {
            // The staging folder was renamed: the game folder is the new build.
            new_in_place = present(paths.game);
        }
        if (new_in_place) {
            if (load_installed(paths) != journal) {
                if (auto saved = save_installed(paths, *journal); !saved) {
                    tell(log,
                         "install: the build " + version + " is in place but cannot be recorded yet: " + saved.error());
                    return;
                }
            }
            // Renamed already when it is gone: the installed one is then the new build's.
            if (present(paths.installing_manifest)) take_contents(paths, true);
            tell(log, "install: an interrupted install was finished: build " + version + " is in place");
        } else if (!present(paths.game) && present(paths.game_old)) {
            const bool back = static_cast<bool>(platform::rename_durably(paths.game_old, paths.game));
            tell(log, std::string("install: an interrupted install of ") + version +
                          (back ? " was undone: the earlier build is back in place"
                                : " could not be undone yet: the earlier build stays in game.old"));
            if (!back) return;
        } else {
            tell(log, "install: an interrupted install of " + version + " was undone");
        }
        (void)platform::remove_file(paths.installing_manifest);
        (void)platform::remove_file(paths.installing);
        interruption_point("remove installing.json: done");
    } else if (!present(paths.game) && present(paths.game_old)) {
        // Set aside by an install that ended before it recorded its journal.
        const auto record = load_installed(paths);
        std::error_code error;
        if (record && fs::is_regular_file(fs::status(platform::extended_path(paths.game_old / record->exe), error))) {
            if (platform::rename_durably(paths.game_old, paths.game)) {
                tell(log, "install: the build " + record->version + " set aside by an interrupted install is back");
            }
        }
    }
    // What is left over once the state is whole.
    if (!present(paths.installing)) (void)platform::remove_file(paths.installing_manifest);
    remove_ignoring(paths.game_new, "remove game.new: done");
    if (present(paths.game)) remove_ignoring(paths.game_old, "remove game.old: done");
    // Files a repair cut short had fetched: the next repair fetches them again.
    remove_ignoring(paths.game_repair, "remove game.repair: done");
}

}  // namespace av::install
