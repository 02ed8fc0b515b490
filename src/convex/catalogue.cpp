#include "convex/catalogue.hpp"

#include "lib/runtime.hpp"

namespace av::convex {

namespace {

// Reads the members of one record object in definition order.
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view record) : value_(value) {
        if (!value.is_object()) error_ = invalid_type(value, "struct " + std::string(record));
    }

    void string(std::string_view key, std::string& out) {
        if (const Json* v = member(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else error_ = invalid_type(*v, "a string");
        }
    }
    void number(std::string_view key, double& out) {
        if (const Json* v = member(key)) {
            if (v->is_number()) out = v->get<double>();
            else error_ = invalid_type(*v, "f64");
        }
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    const Json* member(std::string_view key) {
        if (error_) return nullptr;
        auto it = value_.find(std::string(key));
        if (it == value_.end()) {
            error_ = "missing field `" + std::string(key) + "`";
            return nullptr;
        }
        return &*it;
    }

    const Json& value_;
    std::optional<std::string> error_;
};

}  // namespace

std::expected<Release, std::string> release_from_json(const Json& value) {
    Release release;
    RecordReader reader(value, "Release");
    reader.string("version", release.version);
    reader.string("url", release.url);
    reader.string("sha256", release.sha256);
    reader.number("size", release.size);
    reader.string("notes", release.notes);
    reader.number("publishedAt", release.published_at);
    if (reader.error()) return std::unexpected(*reader.error());
    return release;
}

std::expected<News, std::string> news_from_json(const Json& value) {
    News item;
    RecordReader reader(value, "News");
    reader.string("version", item.version);
    reader.string("notes", item.notes);
    reader.number("publishedAt", item.published_at);
    if (reader.error()) return std::unexpected(*reader.error());
    return item;
}

std::expected<Release, std::string> release_from_text(std::string_view text) {
    auto value = parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return release_from_json(*value);
}

nlohmann::ordered_json to_json(const Release& release) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = release.version;
    out["url"] = release.url;
    out["sha256"] = release.sha256;
    out["size"] = release.size;
    out["notes"] = release.notes;
    out["publishedAt"] = release.published_at;
    return out;
}

nlohmann::ordered_json to_json(const News& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = item.version;
    out["notes"] = item.notes;
    out["publishedAt"] = item.published_at;
    return out;
}

Task<CommandResult> latest(std::shared_ptr<App> app, Json /*args*/) {
    Json args = {{"platform", "windows-x86_64"}, {"product", "game"}};
    auto release = co_await call<std::optional<Release>>(app->config, "query", "releases:latest", std::move(args));
    if (!release) co_return std::unexpected(command_failure(release.error()));
    if (!*release) co_return std::string("null");
    co_return to_json_text(to_json(**release));
}

Task<CommandResult> news(std::shared_ptr<App> app, Json /*args*/) {
    auto list = co_await call<std::vector<News>>(app->config, "query", "releases:news", Json::object());
    if (!list) co_return std::unexpected(command_failure(list.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : *list) out.push_back(to_json(item));
    co_return to_json_text(out);
}

}  // namespace av::convex

namespace av {

void add_convex_commands(std::vector<Command>& commands) {
    commands.push_back(Command{"latest", false, nullptr, &convex::latest});
    commands.push_back(Command{"news", false, nullptr, &convex::news});
}

}  // namespace av
