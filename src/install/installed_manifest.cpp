#include "install/installed_manifest.hpp"

#include "install/extract.hpp"
#include "lib/json.hpp"
#include "platform/files.hpp"

#include <map>
#include <set>

namespace av::install {
namespace fs = std::filesystem;

std::expected<std::vector<std::string>, std::string> entry_places(const Manifest& manifest) {
    std::vector<std::string> places;
    places.reserve(manifest.entries.size());
    // A folder may be named more than once (and by its files' paths); a file only once.
    std::map<std::string, EntryKind> kinds;
    for (const auto& entry : manifest.entries) {
        auto place = safe_entry_name(entry.path);
        if (!place) return std::unexpected(place.error());
        if (place->empty() && entry.kind == EntryKind::file) {
            return std::unexpected("file entry without a name: " + to_json_text(Json(entry.path)));
        }
        const std::string key = platform::file_system_key(*place);
        const auto [known, fresh] = kinds.emplace(key, entry.kind);
        if (!fresh && (known->second == EntryKind::file || entry.kind == EntryKind::file)) {
            return std::unexpected("two entries are one file: " + to_json_text(Json(entry.path)));
        }
        places.push_back(std::move(*place));
    }
    // A file cannot stand where another entry needs a folder.
    for (const auto& place : places) {
        for (std::size_t slash = place.find('/'); slash != std::string::npos; slash = place.find('/', slash + 1)) {
            const auto above = kinds.find(platform::file_system_key(place.substr(0, slash)));
            if (above != kinds.end() && above->second == EntryKind::file) {
                return std::unexpected("an entry lies below a file: " + to_json_text(Json(place)));
            }
        }
    }
    return places;
}

std::optional<FileStamp> stamp_of(const fs::path& file) { return platform::regular_file_stamp(file); }

std::vector<std::optional<FileStamp>> stamp_build(const fs::path& folder, const Manifest& manifest,
                                                  const std::vector<std::string>& places) {
    std::vector<std::optional<FileStamp>> stamps(manifest.entries.size());
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        if (manifest.entries[i].kind != EntryKind::file) continue;
        auto stamp = stamp_of(folder / platform::path_from_utf8(places[i]));
        // A file whose size is not the entry's holds something else: it is read again later.
        if (stamp && stamp->size == manifest.entries[i].size) stamps[i] = stamp;
    }
    return stamps;
}

std::string installed_manifest_text(const InstalledManifest& installed) {
    std::string out = "{\"format\":" + std::to_string(kInstalledManifestFormat) +
                      ",\"release\":" + releases::to_json_text(installed.release) + ",\"stamps\":[";
    for (std::size_t i = 0; i < installed.stamps.size(); ++i) {
        if (i > 0) out += ',';
        const auto& stamp = installed.stamps[i];
        if (!stamp) {
            out += "null";
            continue;
        }
        out += '[';
        out += std::to_string(stamp->size);
        out += ',';
        out += std::to_string(stamp->modified);
        out += ']';
    }
    return out + "],\"manifest\":" + manifest_text(installed.manifest) + "}";
}

std::expected<InstalledManifest, std::string> read_installed_manifest(std::string_view text) {
    if (text.size() > 2 * kMaxManifestBytes) return std::unexpected(std::string("too large"));
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::unexpected(std::string("not a JSON object"));
    static const std::set<std::string> kMembers = {"format", "release", "stamps", "manifest"};
    for (const auto& [key, value] : document.items()) {
        if (!kMembers.contains(key))
            return std::unexpected("member " + to_json_text(Json(key)) + " is not in the layout");
    }
    if (document.size() != kMembers.size()) return std::unexpected(std::string("a member is missing"));
    const Json& format = document["format"];
    if (!format.is_number_unsigned() || format.get<std::uint64_t>() != kInstalledManifestFormat) {
        return std::unexpected(std::string("another format"));
    }
    InstalledManifest installed;
    auto release = releases::release_from_json(document["release"]);
    if (!release) return std::unexpected("release: " + release.error());
    installed.release = std::move(*release);
    auto manifest = read_manifest(document["manifest"].dump());
    if (!manifest) return std::unexpected("manifest: " + manifest.error());
    installed.manifest = std::move(*manifest);
    const Json& stamps = document["stamps"];
    if (!stamps.is_array() || stamps.size() != installed.manifest.entries.size()) {
        return std::unexpected(std::string("not one stamp per entry"));
    }
    installed.stamps.reserve(stamps.size());
    for (const Json& stamp : stamps) {
        if (stamp.is_null()) {
            installed.stamps.emplace_back();
            continue;
        }
        if (!stamp.is_array() || stamp.size() != 2 || !stamp[0].is_number_unsigned() || !stamp[1].is_number_integer()) {
            return std::unexpected(std::string("a stamp is not [size, time]"));
        }
        installed.stamps.push_back(FileStamp{stamp[0].get<std::uint64_t>(), stamp[1].get<std::int64_t>()});
    }
    return installed;
}

std::optional<InstalledManifest> load_installed_manifest(const Paths& paths, const Installed& record) {
    const auto text = platform::read_file(paths.installed_manifest);
    if (!text) return std::nullopt;
    auto installed = read_installed_manifest(*text);
    if (!installed || installed->release.version != record.version) return std::nullopt;
    return std::move(*installed);
}

}  // namespace av::install
