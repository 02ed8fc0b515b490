#include "install/installed.hpp"

#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/files.hpp"

#include <fstream>
#include <iterator>

namespace av::install {
namespace fs = std::filesystem;

bool operator==(const Installed& a, const Installed& b) { return a.version == b.version && a.exe == b.exe; }

namespace {

// A JSON string as the record's writer escapes it: quote, backslash and
// control characters escaped, everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Whether the record's executable names a file inside the game folder: a
// relative path whose ".." steps, once resolved, never climb above it. An
// absolute or rooted path ("/x"; on Windows also "\x" and "C:x") would
// replace the game folder when joined to it.
bool names_a_file_of_the_game(const fs::path& exe) {
    if (exe.has_root_path()) return false;
    const fs::path normal = exe.lexically_normal();
    return normal.empty() || *normal.begin() != "..";
}

}  // namespace

std::optional<Installed> parse_installed(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // The JSON reader would skip a byte-order mark; the record format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

    int version_count = 0;
    int exe_count = 0;
    Json::parser_callback_t count_members = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key == "version") ++version_count;
            if (key == "exe") ++exe_count;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), count_members, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    if (version_count != 1 || exe_count != 1) return std::nullopt;
    const Json& version = value["version"];
    const Json& exe = value["exe"];
    if (!version.is_string() || !exe.is_string()) return std::nullopt;
    Installed record{version.get<std::string>(), platform::path_from_utf8(exe.get_ref<const std::string&>())};
    if (!names_a_file_of_the_game(record.exe)) return std::nullopt;
    return record;
}

std::expected<std::string, std::string> installed_text(const Installed& record) {
    auto exe = platform::path_utf8(record.exe);
    if (!exe || !is_valid_utf8(*exe)) return std::unexpected(std::string("path contains invalid UNICODE characters"));
    std::string text = "{\n  \"version\": ";
    append_json_string(text, record.version);
    text += ",\n  \"exe\": ";
    append_json_string(text, *exe);
    text += "\n}";
    return text;
}

std::optional<Installed> load_installed_from(const fs::path& file) {
    auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    return parse_installed(*text);
}

std::expected<void, std::string> save_installed_to(const fs::path& file, const Installed& record) {
    auto text = installed_text(record);
    if (!text) return std::unexpected(text.error());

    return platform::replace_file(file, *text, platform::Access::owner_only);
}

std::optional<Installed> load_installed(const Paths& paths) { return load_installed_from(paths.installed); }

std::expected<void, std::string> save_installed(const Paths& paths, const Installed& record) {
    return save_installed_to(paths.installed, record);
}

std::string installed_json(const Installed& record) {
    nlohmann::ordered_json object;
    object["version"] = record.version;
    object["exe"] = platform::path_utf8_lossy(record.exe);
    return to_json_text(object);
}

std::optional<Installed> installed_game(const Paths& paths) {
    auto record = load_installed(paths);
    if (!record) return std::nullopt;
    std::error_code error;
    auto status = fs::status(paths.game / record->exe, error);
    if (error || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
    return record;
}

}  // namespace av::install
