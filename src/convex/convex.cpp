#include "convex/convex.hpp"

#include "lib/json.hpp"

#include <algorithm>
#include <set>

namespace av::convex {

std::string invalid_type(const Json& value, std::string_view expected) {
    std::string text = "invalid type: " + describe_unexpected(value) + ", expected ";
    text += expected;
    return text;
}

Origin::Origin(std::shared_ptr<const Containers> containers, std::size_t index)
    : containers_(std::move(containers)), index_(index) {}

Origin Origin::member(std::string_view key) const {
    if (!containers_) return {};
    const auto& members = (*containers_)[index_].members;
    auto it = members.find(key);
    if (it == members.end()) return {};
    return Origin(containers_, it->second);
}

Origin Origin::element(std::size_t index) const {
    if (!containers_) return {};
    const auto& elements = (*containers_)[index_].elements;
    auto it = elements.find(index);
    if (it == elements.end()) return {};
    return Origin(containers_, it->second);
}

bool Origin::repeats(std::string_view key) const {
    if (!containers_) return false;
    const auto& keys = (*containers_)[index_].repeats;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::optional<std::string> Origin::first_repeat() const {
    if (!containers_) return std::nullopt;
    const auto& keys = (*containers_)[index_].repeats;
    if (keys.empty()) return std::nullopt;
    return keys.front();
}

std::expected<Parsed, std::string> parse_json(std::string_view text) {
    // The open containers, outermost first: where each sits in its parent
    // (the key or the index), its current key or number of elements, its keys
    // so far, and its record once a key given twice lies below it.
    struct Open {
        bool object;
        bool in_object;  // its parent is an object: `step_key` names it, else `step_index`
        std::string step_key;
        std::size_t step_index = 0;
        std::string key;
        std::size_t elements = 0;
        std::set<std::string, std::less<>> keys;
        std::optional<std::size_t> kept;
    };
    std::vector<Open> open;
    auto containers = std::make_shared<Origin::Containers>();
    auto opened = [&](bool object) {
        Open next{object, false, {}, 0, {}, 0, {}, std::nullopt};
        if (!open.empty()) {
            const Open& parent = open.back();
            next.in_object = parent.object;
            if (parent.object)
                next.step_key = parent.key;
            else
                next.step_index = parent.elements;
        }
        open.push_back(std::move(next));
    };
    // Keeps the innermost open container and those around it; each is kept
    // once, so the kept ones are always the outermost few.
    auto keep_innermost = [&]() -> Origin::Container& {
        std::size_t first = 0;
        while (first < open.size() && open[first].kept) ++first;
        for (std::size_t i = first; i < open.size(); ++i) {
            Open& o = open[i];
            if (i == 0) {
                containers->emplace_back();
                o.kept = 0;
                continue;
            }
            const std::size_t parent = *open[i - 1].kept;
            const std::size_t fresh = containers->size();
            if (o.in_object) {
                auto [it, added] = (*containers)[parent].members.try_emplace(o.step_key, fresh);
                o.kept = it->second;
                if (!added) continue;
            } else {
                auto [it, added] = (*containers)[parent].elements.try_emplace(o.step_index, fresh);
                o.kept = it->second;
                if (!added) continue;
            }
            containers->emplace_back();
        }
        return (*containers)[*open.back().kept];
    };
    auto element_done = [&] {
        if (!open.empty() && !open.back().object) ++open.back().elements;
    };
    auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: opened(true); break;
            case Json::parse_event_t::array_start: opened(false); break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                element_done();
                break;
            case Json::parse_event_t::key:
                if (!open.empty() && parsed.is_string()) {
                    Open& object = open.back();
                    object.key = parsed.get<std::string>();
                    if (!object.keys.insert(object.key).second) {
                        auto& keys = keep_innermost().repeats;
                        if (std::find(keys.begin(), keys.end(), object.key) == keys.end()) keys.push_back(object.key);
                    }
                }
                break;
            case Json::parse_event_t::value: element_done(); break;
        }
        return true;
    };
    Json value = read_json(text, watch);
    if (value.is_discarded()) return std::unexpected(std::string("invalid JSON text"));
    Origin origin;
    if (!containers->empty()) origin = Origin(std::move(containers), 0);
    return Parsed{std::move(value), std::move(origin)};
}

namespace {

const char* const kUnreadableBody = "error decoding response body";

Error transport(std::string text) { return Error{Error::Kind::transport, std::move(text)}; }

}  // namespace

Task<std::expected<Parsed, Error>> call_value(Config config, std::string kind, std::string path, Json args,
                                              std::optional<std::string> token) {
    http::Request request = http::client(config);
    request.method = "POST";
    request.url = config.deployment_url + "/api/" + kind;
    // Json keeps its members sorted, so the body reads {"args":..,"format":..,"path":..}.
    Json body = Json::object();
    body["args"] = std::move(args);
    body["format"] = "json";
    body["path"] = std::move(path);
    request.body = to_json_text(body);
    request.headers.push_back({"Content-Type", "application/json"});
    request.bearer = std::move(token);
    request.stall_limit = config.backend_stall;
    request.body_limit = kReplyLimit;
    const std::string url = request.url;

    auto response = co_await http::fetch(std::move(request));
    if (!response) co_return std::unexpected(transport(std::move(response.error())));
    if (auto failure = http::status_failure(response->status, url)) co_return std::unexpected(transport(*failure));

    co_return read_envelope(response->body);
}

std::expected<Parsed, Error> read_envelope(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->value.is_object() || parsed->origin.first_repeat()) {
        return std::unexpected(transport(kUnreadableBody));
    }
    Json& envelope = parsed->value;
    auto status = envelope.find("status");
    if (status == envelope.end() || !status->is_string()) return std::unexpected(transport(kUnreadableBody));
    auto message = envelope.find("errorMessage");
    if (message != envelope.end() && !message->is_string() && !message->is_null()) {
        return std::unexpected(transport(kUnreadableBody));
    }

    if (status->get_ref<const std::string&>() == "success") {
        auto value = envelope.find("value");
        if (value == envelope.end()) return Parsed{};
        return Parsed{std::move(*value), parsed->origin.member("value")};
    }
    std::string text = (message != envelope.end() && message->is_string()) ? message->get<std::string>() : "";
    auto data = envelope.find("errorData");
    if (data != envelope.end() && data->is_string()) text += " " + data->get<std::string>();
    return std::unexpected(Error{Error::Kind::backend, std::move(text)});
}

std::string command_failure(const Error& error) {
    if (error.kind == Error::Kind::transport) return "Convex injoignable : " + error.text;
    return error.text;
}

}  // namespace av::convex
