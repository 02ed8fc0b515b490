#include "convex/convex.hpp"

#include "lib/bridge.hpp"

#include <set>

namespace av::convex {

http::Request client(const Config& config) {
    http::Request request;
    request.user_agent = config.user_agent;
    return request;
}

std::string invalid_type(const Json& value, std::string_view expected) {
    std::string text = "invalid type: " + describe_unexpected(value) + ", expected ";
    text += expected;
    return text;
}

std::expected<Json, std::string> parse_strict(std::string_view text) {
    // One set of seen keys per open object; the innermost object is on top.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(std::string("invalid JSON text"));
    if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
    return value;
}

namespace {

const char* const kUnreadableBody = "error decoding response body";

Error transport(std::string text) { return Error{Error::Kind::transport, std::move(text)}; }

}  // namespace

Task<std::expected<Json, Error>> call_value(Config config, std::string kind, std::string path, Json args,
                                            std::optional<std::string> token) {
    http::Request request = client(config);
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
    const std::string url = request.url;

    auto response = co_await http::fetch(std::move(request));
    if (!response) co_return std::unexpected(transport(std::move(response.error())));
    if (auto failure = http::status_failure(response->status, url)) co_return std::unexpected(transport(*failure));

    auto envelope = parse_strict(response->body);
    if (!envelope || !envelope->is_object()) co_return std::unexpected(transport(kUnreadableBody));
    auto status = envelope->find("status");
    if (status == envelope->end() || !status->is_string()) co_return std::unexpected(transport(kUnreadableBody));
    auto message = envelope->find("errorMessage");
    if (message != envelope->end() && !message->is_string() && !message->is_null()) {
        co_return std::unexpected(transport(kUnreadableBody));
    }

    if (status->get_ref<const std::string&>() == "success") {
        auto value = envelope->find("value");
        co_return value == envelope->end() ? Json() : std::move(*value);
    }
    std::string text = (message != envelope->end() && message->is_string()) ? message->get<std::string>() : "";
    auto data = envelope->find("errorData");
    if (data != envelope->end() && data->is_string()) text += " " + data->get<std::string>();
    co_return std::unexpected(Error{Error::Kind::backend, std::move(text)});
}

std::string command_failure(const Error& error) {
    if (error.kind == Error::Kind::transport) return "Convex injoignable : " + error.text;
    return error.text;
}

}  // namespace av::convex
