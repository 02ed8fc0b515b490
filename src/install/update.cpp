/*
 * Installs a new build out of the files of the installed one and the byte ranges that are missing,
 * and repairs an installed build by the same means. An update matches entries by digest, fetches
 * what no installed file can supply into "game.new", links or copies the rest beside it, and hands
 * the whole folder to put_in_place(). A repair reads the installed files against their manifest,
 * fetches the damaged ones into "game.repair" and moves them over one by one. Both address files
 * by their index in the manifest, which also indexes the list of places and the stamps. Disk work
 * runs on the blocking pool through lambdas that refer to the coroutine's own locals, so each is
 * awaited before those locals go.
 */
#include "install/update.hpp"

#include "install/extract.hpp"
#include "install/find_exe.hpp"
#include "install/swap.hpp"
#include "lib/interruption.hpp"
#include "lib/runtime.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

namespace av::install {
namespace fs = std::filesystem;

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

constexpr std::string_view kNoExe = "Aucun exécutable dans le paquet";
constexpr std::string_view kCannotVerify = "Vérification impossible : ";
constexpr std::string_view kCannotRepair = "Réparation impossible : ";

// The size and SHA-256 of a regular file's content (never through a link),
// each block counted by `read`; nothing when it cannot be read whole.
struct Content {
    std::uint64_t size = 0;
    std::string sha256;
};
// Size and digest are both taken from the bytes actually read, so they describe the same content.
// A caller that passes no `read` gets no counting.
std::optional<Content> read_content(const fs::path& path, const std::function<void(std::uint64_t)>& read = {}) {
    File file(platform::open_existing_file(path), &std::fclose);
    if (!file) return std::nullopt;
    auto sha = platform::Sha256::start();
    if (!sha) return std::nullopt;
    std::string block(1 << 20, '\0');
    Content content;
    while (true) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        sha->update(std::string_view(block.data(), got));
        content.size += got;
        if (read && got > 0) read(got);
        // A short block means the end of the file or an error. A file of exactly 1048576 bytes
        // fills the first block, and the second round reads 0 bytes and ends the loop.
        if (got < block.size()) break;
    }
    // Tells a read error from the end of the file; without it, a file cut short by an error would
    // be reported with the size and digest of its first part.
    if (std::ferror(file.get())) return std::nullopt;
    content.sha256 = sha->finish_hex();
    return content;
}

// For each file entry of the new manifest, an installed file that holds its
// content, if there is one.
std::vector<std::optional<fs::path>> reusable_files(const fs::path& game, const InstalledManifest& installed,
                                                    const std::vector<std::string>& installed_places,
                                                    const Manifest& manifest, const std::vector<std::string>& places) {
    const auto& old_entries = installed.manifest.entries;
    // Keyed by content and not by path, so a file that was moved or renamed between the builds is
    // still found. Several installed files may share one digest, hence the multimap.
    std::multimap<std::string, std::size_t> by_digest;
    for (std::size_t j = 0; j < old_entries.size(); ++j) {
        if (old_entries[j].kind == EntryKind::file) by_digest.emplace(old_entries[j].sha256, j);
    }
    // What each installed file was found to hold, once read.
    std::map<std::size_t, bool> whole;
    // Answers whether installed file `j` still holds what its manifest recorded. The answer is
    // remembered, since several new entries may ask about the same file and reading it can be
    // long.
    const auto holds_recorded = [&](std::size_t j) {
        if (auto known = whole.find(j); known != whole.end()) return known->second;
        const fs::path file = destination_of(game, installed_places[j]);
        bool same = false;
        // An unchanged stamp is accepted without reading the file. The bound is tested before the
        // index because the list of stamps may be shorter than the entries; a file with no stamp
        // there is read and hashed instead.
        if (const auto stamp = stamp_of(file); stamp && j < installed.stamps.size() && installed.stamps[j] == stamp) {
            same = true;
        } else if (const auto content = read_content(file)) {
            same = content->size == old_entries[j].size && content->sha256 == old_entries[j].sha256;
        }
        whole.emplace(j, same);
        return same;
    };
    std::vector<std::optional<fs::path>> sources(manifest.entries.size());
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const ManifestEntry& entry = manifest.entries[i];
        if (entry.kind != EntryKind::file) continue;
        const auto [first, end] = by_digest.equal_range(entry.sha256);
        std::vector<std::size_t> candidates;
        for (auto it = first; it != end; ++it) {
            // The file at the same place first: it is the likeliest to be whole.
            if (installed_places[it->second] == places[i]) {
                candidates.insert(candidates.begin(), it->second);
            } else {
                candidates.push_back(it->second);
            }
        }
        for (const std::size_t j : candidates) {
            // The sizes are compared first, so a candidate that cannot match costs no read. When
            // none passes, the source stays empty and the caller fetches the entry.
            if (old_entries[j].size == entry.size && holds_recorded(j)) {
                sources[i] = destination_of(game, installed_places[j]);
                break;
            }
        }
    }
    return sources;
}

// Puts the installed file `source` at `target`: a second name for it when the
// file system allows and the permissions are the same, a copy otherwise.
std::expected<void, std::string> reuse(const fs::path& source, const fs::path& target, fs::perms perms) {
    if (auto made = make_folders(target.parent_path()); !made) return made;
    std::error_code error;
    const auto status = fs::status(source, error);
    // Where read-only files resist removal (Windows), a game file's only
    // permission is that it is writable, as every installed file is.
    const bool same_permissions = platform::read_only_files_resist_removal() || status.permissions() == perms;
    // Two hard links are one file with one set of permissions: changing them on the new name would
    // change the installed build too. So a link is made only when they are already right. A status
    // that could not be read also leads to the copy.
    if (!error && same_permissions) {
        fs::create_hard_link(source, target, error);
        if (!error) return {};
    }
    // A refused link is no failure, for instance on a file system without hard links; the copy is
    // tried with a clean error.
    error.clear();
    // With no option set, a file already standing at the target is an error and is not
    // overwritten, so the staging folder has to start empty.
    fs::copy_file(source, target, fs::copy_options::none, error);
    if (error) return std::unexpected(os_error_text(error));
    // Set outright, because the copy may have brought along the permissions of the source.
    fs::permissions(target, perms, fs::perm_options::replace, error);
    if (error) return std::unexpected(os_error_text(error));
    return {};
}

}  // namespace

// Describes the build as it stands in `folder`: the stamps are read from its files now, so it must
// be complete before the call. Gives nothing when the manifest's entries have no usable places.
std::optional<std::string> build_contents(const fs::path& folder, const releases::Release& release,
                                          const Manifest& manifest) {
    auto places = entry_places(manifest);
    if (!places) return std::nullopt;
    InstalledManifest installed{release, manifest, stamp_build(folder, manifest, *places)};
    return installed_manifest_text(installed);
}

// Nothing in the game folder is replaced before put_in_place(), the last step, so a failure up to
// there leaves the installed build as it was. The parameters are taken by value because they must
// live across every suspension. In a failure, `peer` tells the caller whether downloading the
// whole package may still succeed.
Task<std::expected<Installed, FetchFailure>> update_by_ranges(Config config, Paths paths, releases::Release release,
                                                              Manifest manifest, InstalledManifest installed,
                                                              StageProgress progress, LogLine log) {
    using Failed = std::unexpected<FetchFailure>;
    const std::string version = release.version;
    auto places = entry_places(manifest);
    // Marked as the peer's fault, as is the next check: what fails here is only the entry by entry
    // way, which a whole package does not need.
    if (!places)
        co_return Failed(FetchFailure{true, "the manifest cannot be installed entry by entry: " + places.error()});
    auto installed_places = entry_places(installed.manifest);
    if (!installed_places) {
        co_return Failed(FetchFailure{true, "the installed manifest cannot be read entry by entry"});
    }

    // Which installed files the new build can keep (read on the blocking pool).
    std::vector<std::optional<fs::path>> sources;
    auto look = [&] { sources = reusable_files(paths.game, installed, *installed_places, manifest, *places); };
    if (auto looked = co_await rt::blocking_checked(std::move(look)); !looked) {
        co_return Failed(FetchFailure{false, looked.error()});
    }
    std::vector<std::size_t> wanted;
    std::vector<std::size_t> empty;
    std::uint64_t room = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const ManifestEntry& entry = manifest.entries[i];
        if (entry.kind != EntryKind::file) continue;
        if (sources[i]) {
            ++kept;
        } else if (entry.compressed == 0) {
            empty.push_back(i);
        } else {
            wanted.push_back(i);
            // Counts the inflated size, since that is what is written to the disk.
            room += entry.size;
        }
    }
    auto requests = plan_requests(manifest, wanted);
    // Taken before the requests are moved away. It may exceed the data needed: entries at bytes
    // 0..999 and 1500..2499 lie 500 bytes apart, so one request asks for 0..2499, which is 2500
    // bytes for 2000 of data.
    const std::uint64_t total = requested_bytes(requests);
    if (log) {
        log("install " + version + ": " + std::to_string(kept) + " files kept, " + std::to_string(wanted.size()) +
            " fetched by " + std::to_string(requests.size()) + " ranges of " + std::to_string(total) + " bytes");
    }
    if (auto lacking = lacking_space(paths.data, room, 0)) co_return Failed(FetchFailure{false, *lacking});

    // Files left by an earlier attempt would end up in the new build, or make reuse() fail where
    // it finds its target taken. The same lambda removes the staging folder after a failure.
    auto clear_staging = [&paths] { (void)platform::remove_tree(paths.game_new); };
    if (auto cleared = co_await rt::blocking_checked(clear_staging); !cleared) {
        co_return Failed(FetchFailure{false, cleared.error()});
    }
    if (auto made = make_folders(platform::extended_path(paths.game_new)); !made) {
        co_return Failed(FetchFailure{false, made.error()});
    }
    progress("download", 0, total);
    const fs::path staging = paths.game_new;
    auto destination = [&staging, &places](std::size_t i) { return destination_of(staging, (*places)[i]); };
    // The manifest and the callbacks are passed by reference or hold references; all of them live
    // in this coroutine, which waits here until the fetch has ended.
    auto fetched =
        co_await fetch_entries(config, release.url, manifest, std::move(requests), std::move(empty), destination,
                               [&progress](std::uint64_t done, std::uint64_t all) { progress("download", done, all); });
    if (!fetched) {
        (void)co_await rt::blocking_checked(clear_staging);
        // Passed on as it came, with its `peer` flag, so the caller can choose between the whole
        // package and giving up.
        co_return Failed(std::move(fetched.error()));
    }

    progress("extract", 0, 0);
    std::expected<Installed, std::string> placed = std::unexpected(std::string());
    // The fetched files are already in the staging folder; this adds the folders and the kept
    // files. The sources still point into the game folder, so put_in_place(), which renames that
    // folder, must come after the last reuse().
    auto assemble = [&]() -> std::expected<Installed, std::string> {
        for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
            const ManifestEntry& entry = manifest.entries[i];
            const fs::path target = destination_of(staging, (*places)[i]);
            if (entry.kind == EntryKind::folder) {
                if (auto made = make_folders(target); !made) return std::unexpected(made.error());
            } else if (sources[i]) {
                if (auto reused = reuse(*sources[i], target, entry_permissions(entry.mode, false)); !reused) {
                    return std::unexpected(reused.error());
                }
            }
        }
        // Folder permissions last, as an extraction sets them.
        for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
            // A folder without write permission, such as mode 0555, would refuse the files still
            // to be linked or copied into it if this were done in the first loop.
            if (manifest.entries[i].kind != EntryKind::folder) continue;
            std::error_code error;
            fs::permissions(destination_of(staging, (*places)[i]), entry_permissions(manifest.entries[i].mode, true),
                            fs::perm_options::replace, error);
            if (error) return std::unexpected(os_error_text(error));
        }
        // An end of the process here leaves a full "game.new" but no journal, so
        // recover_interrupted_install() discards it and the old build stays.
        interruption_point("ranges: build assembled");
        // Looked for before the swap, so that a build with nothing to run never takes the place of
        // one that works.
        const auto exe = find_game_exe(staging, staging);
        if (!exe) return std::unexpected(std::string(kNoExe));
        Installed record{release.version, *exe};
        // Stamped while still in the staging folder, because put_in_place() writes this text to
        // the disk before its journal and before any rename.
        InstalledManifest contents{release, manifest, stamp_build(staging, manifest, *places)};
        if (auto put = put_in_place(paths, record, installed_manifest_text(contents), log); !put) {
            return std::unexpected(put.error());
        }
        return record;
    };
    auto ended = co_await rt::blocking_checked(std::move(assemble));
    // Two results are nested: the outer one says whether the task ran through, the inner one
    // whether the build was put in place. The outer is tested first, since the inner exists only
    // when it succeeded.
    if (!ended || !*ended) {
        (void)co_await rt::blocking_checked(clear_staging);
        co_return Failed(FetchFailure{false, !ended ? ended.error() : ended->error()});
    }
    co_return std::move(**ended);
}

// Works on the build the record names and never changes its version. The files are replaced one at
// a time with no journal: those already put back stay when a later one fails, and the next repair
// finds them whole by their digest.
Task<std::expected<Repaired, std::string>> repair_game(Config config, Paths paths, StageProgress progress,
                                                       LogLine log) {
    using Failed = std::unexpected<std::string>;
    const auto record = load_installed(paths);
    if (!record) co_return Failed("Le jeu n'est pas installé");
    auto installed = load_installed_manifest(paths, *record);
    if (!installed) co_return Failed(std::string(kCannotVerify) + "la version installée n'a pas de manifeste");
    auto places = entry_places(installed->manifest);
    if (!places) co_return Failed(std::string(kCannotVerify) + places.error());
    // Refers into `installed`, which therefore has to stay alive and in place; only its stamps are
    // changed later.
    const Manifest& manifest = installed->manifest;

    // Every file read against its digest; the stamps of the whole ones renewed.
    std::vector<std::size_t> damaged;
    // Stamps are not consulted here, unlike in an update, so damage that leaves a stamp unchanged
    // is found too. Missing folders are made again on the way and are not counted as damaged.
    auto verify = [&]() -> std::expected<void, std::string> {
        std::uint64_t total = 0;
        for (const auto& entry : manifest.entries) total += entry.size;
        DownloadProgress counter(total);
        progress("verify", 0, total);
        const auto read = [&](std::uint64_t bytes) {
            if (auto due = counter.add(bytes)) progress("verify", *due, total);
        };
        for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
            const ManifestEntry& entry = manifest.entries[i];
            const fs::path target = destination_of(paths.game, (*places)[i]);
            if (entry.kind == EntryKind::folder) {
                if (auto made = make_folders(target); !made) return std::unexpected(made.error());
                continue;
            }
            // A missing file, a link or a file that cannot be read to its end gives no content and
            // is treated as damaged.
            const auto content = read_content(target, read);
            if (!content || content->size != entry.size || content->sha256 != entry.sha256) {
                damaged.push_back(i);
                // What was not read of it still counts as checked.
                const std::uint64_t seen = content ? content->size : 0;
                // Keeps the count in step with the total: a file recorded with 1000 bytes but
                // found with 300 has counted 300, and the other 700 are added here.
                if (seen < entry.size) read(entry.size - seen);
            }
        }
        // Closes the stage at its full total when the count did not land on it, and sends the
        // closing event for a total of 0, where no byte is ever counted.
        if (counter.downloaded() != total || total == 0) progress("verify", total, total);
        return {};
    };
    if (auto verified = co_await rt::blocking_checked(verify); !verified || !*verified) {
        co_return Failed(!verified ? verified.error() : verified->error());
    }
    if (log) {
        log("repair " + record->version + ": " + std::to_string(damaged.size()) + " of " +
            std::to_string(manifest.entries.size()) + " entries missing or damaged");
    }

    // With nothing damaged there is no request at all, and only the stamps are renewed.
    if (!damaged.empty()) {
        std::vector<std::size_t> empty;
        for (const std::size_t i : damaged) {
            if (manifest.entries[i].compressed == 0) empty.push_back(i);
        }
        // The whole list can be given: entries of no compressed byte, gathered in `empty` just
        // above, are left out of the requests by plan_requests().
        auto requests = plan_requests(manifest, damaged);
        const std::uint64_t total = requested_bytes(requests);
        auto clear_staging = [&paths] { (void)platform::remove_tree(paths.game_repair); };
        (void)co_await rt::blocking_checked(clear_staging);
        // Everything is fetched and checked in a folder apart, so a download that fails has
        // touched no file of the game.
        if (auto made = make_folders(platform::extended_path(paths.game_repair)); !made) co_return Failed(made.error());
        progress("download", 0, total);
        const fs::path staging = paths.game_repair;
        auto destination = [&staging, &places](std::size_t i) { return destination_of(staging, (*places)[i]); };
        auto fetched = co_await fetch_entries(
            config, installed->release.url, manifest, std::move(requests), std::move(empty), destination,
            [&progress](std::uint64_t done, std::uint64_t all) { progress("download", done, all); });
        if (!fetched) {
            (void)co_await rt::blocking_checked(clear_staging);
            // A local failure is returned in its own words. A wrong answer from the server goes to
            // the log in detail, and the caller gets a general sentence.
            if (!fetched.error().peer) co_return Failed(std::move(fetched.error().text));
            if (log) log("repair " + record->version + ": " + fetched.error().text);
            co_return Failed(std::string(kCannotRepair) + "le serveur n'a pas envoyé les fichiers demandés");
        }
        // Each file fetched replaces what stands at its place.
        auto put_back = [&]() -> std::expected<void, std::string> {
            for (const std::size_t i : damaged) {
                const fs::path target = destination_of(paths.game, (*places)[i]);
                if (auto made = make_folders(target.parent_path()); !made) return made;
                // Whatever stands there is removed, even a folder where a file belongs. Taking the
                // name away instead of writing into the file also spares other hard links to it,
                // which reuse() may have made for entries with the same content.
                if (auto removed = platform::remove_tree(target); !removed) return std::unexpected(removed.error());
                if (auto moved = platform::rename_durably(destination(i), target); !moved) return moved;
            }
            return {};
        };
        auto moved = co_await rt::blocking_checked(put_back);
        (void)co_await rt::blocking_checked(clear_staging);
        // Judged only after the staging folder is cleared, so it goes on success and on failure
        // alike.
        if (!moved || !*moved) co_return Failed(!moved ? moved.error() : moved->error());
    }

    // The stamps as the files now stand: a later update trusts them.
    installed->stamps = stamp_build(paths.game, manifest, *places);
    // A failure here is only logged, since the game itself is repaired. Where an old stamp no
    // longer matches its file, a later update reads that file instead.
    if (auto saved = platform::replace_file(paths.installed_manifest, installed_manifest_text(*installed)); !saved) {
        if (log) log("repair " + record->version + ": the installed manifest cannot be renewed: " + saved.error());
    }
    progress("done", 1, 1);
    co_return Repaired{*record, damaged.size()};
}

}  // namespace av::install
