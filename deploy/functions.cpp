#include "functions.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <variant>

#include "crypto.hpp"

namespace av::deploy {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A refusal the caller may see: becomes a failure envelope with this message.
struct Refusal {
    std::string message;
};
// A fault of the deployment itself (database, memory): HTTP 500.
struct Fault {
    std::string message;
};

using Outcome = std::variant<Json, Refusal, Fault>;

template <class T>
bool failed(const std::expected<T, std::string>& r, Outcome& out) {
    if (r) return false;
    out = Fault{r.error()};
    return true;
}

const char* type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        case Json::value_t::binary: return "binary";
        case Json::value_t::discarded: return "discarded";
        default: return "number";
    }
}

// Checks that `args` is an object with exactly the given string members
// (optional ones may be absent). An empty result means the arguments fit.
std::string check_string_members(const Json& args, std::initializer_list<std::string_view> required,
                                 std::initializer_list<std::string_view> optional = {}) {
    if (!args.is_object())
        return std::string("ArgumentValidationError: the arguments must be an object, not ") + type_name(args);
    for (auto& [name, value] : args.items()) {
        bool known = std::find(required.begin(), required.end(), name) != required.end() ||
                     std::find(optional.begin(), optional.end(), name) != optional.end();
        if (!known) return "ArgumentValidationError: unexpected field `" + name + "`";
        if (!value.is_string())
            return "ArgumentValidationError: `" + name + "` must be a string, not " + type_name(value);
    }
    for (auto name : required)
        if (!args.contains(name)) return "ArgumentValidationError: missing field `" + std::string(name) + "`";
    return {};
}

std::size_t utf8_length(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Outcome issue_tokens(Store& store, const AuthSettings& settings, std::int64_t user_id) {
    auto token = new_token();
    auto refresh = new_token();
    auto now = now_ms();
    Outcome out;
    if (failed(store.add_tokens(user_id, token_digest(token), now + settings.access_ttl_ms, token_digest(refresh),
                                now + settings.refresh_ttl_ms),
               out))
        return out;
    return Json{{"tokens", {{"refreshToken", refresh}, {"token", token}}}};
}

// The longest password taken, in bytes: hashing is deliberately slow and must
// not be fed megabytes.
constexpr std::size_t max_password_bytes = 256;

Outcome sign_up(Store& store, const AuthSettings& settings, const std::string& pseudo, const std::string& password) {
    if (!valid_pseudo(pseudo)) return Refusal{"BadPseudo"};
    if (utf8_length(password) < 6 || password.size() > max_password_bytes) return Refusal{"BadPassword"};
    auto hash = hash_password(password);
    Outcome out;
    if (failed(hash, out)) return out;
    auto created = store.create_user(pseudo, pseudo_key(pseudo), *hash);
    if (failed(created, out)) return out;
    if (!*created) return Refusal{"Account already exists"};
    return issue_tokens(store, settings, **created);
}

Outcome sign_in(Store& store, const AuthSettings& settings, const std::string& pseudo, const std::string& password) {
    // A pseudo that cannot exist is not worth an attempt record.
    if (!valid_pseudo(pseudo)) return Refusal{"InvalidAccountId"};
    auto key = pseudo_key(pseudo);
    Outcome out;
    auto attempt = store.begin_attempt(key, settings.failure_window_ms, settings.max_failures);
    if (failed(attempt, out)) return out;
    if (attempt->first == Attempt::refused) return Refusal{"TooManyFailedAttempts"};
    // From here on the attempt counts as a failure unless the password is right.
    auto user = store.find_user(key);
    if (failed(user, out)) return out;
    if (!*user) return Refusal{"InvalidAccountId"};
    // No account has a longer password: it is refused before it is hashed.
    if (password.size() > max_password_bytes) return Refusal{"InvalidSecret"};
    if (!verify_password((*user)->password_hash, password)) return Refusal{"InvalidSecret"};
    if (failed(store.succeed_attempt(key), out)) return out;
    return issue_tokens(store, settings, (*user)->id);
}

Outcome renew(Store& store, const AuthSettings& settings, const std::string& refresh_token) {
    auto token = new_token();
    auto refresh = new_token();
    auto now = now_ms();
    auto rotated = store.rotate_refresh(token_digest(refresh_token), token_digest(token), now + settings.access_ttl_ms,
                                        token_digest(refresh), now + settings.refresh_ttl_ms);
    Outcome out;
    if (failed(rotated, out)) return out;
    // An unknown, expired or already rotated token is refused with a failure
    // envelope, which the launcher reads as "signed out".
    if (!*rotated) return Refusal{"InvalidRefreshToken"};
    return Json{{"tokens", {{"refreshToken", refresh}, {"token", token}}}};
}

Outcome auth_sign_in(Store& store, const AuthSettings& settings, const Json& args) {
    if (!args.is_object())
        return Refusal{std::string("ArgumentValidationError: the arguments must be an object, not ") + type_name(args)};
    if (args.contains("refreshToken")) {
        if (auto problem = check_string_members(args, {"refreshToken"}); !problem.empty()) return Refusal{problem};
        return renew(store, settings, args["refreshToken"].get<std::string>());
    }
    for (auto& [name, value] : args.items())
        if (name != "provider" && name != "params")
            return Refusal{"ArgumentValidationError: unexpected field `" + name + "`"};
    auto provider = args.find("provider");
    if (provider == args.end() || !provider->is_string())
        return Refusal{"ArgumentValidationError: `provider` must be a string"};
    if (*provider != "password") return Refusal{"InvalidProvider: only the password provider is configured"};
    auto params = args.find("params");
    if (params == args.end() || !params->is_object())
        return Refusal{"ArgumentValidationError: `params` must be an object"};
    if (auto problem = check_string_members(*params, {"flow", "password", "pseudo"}); !problem.empty())
        return Refusal{problem};
    auto flow = (*params)["flow"].get<std::string>();
    auto pseudo = (*params)["pseudo"].get<std::string>();
    auto password = (*params)["password"].get<std::string>();
    if (flow == "signUp") return sign_up(store, settings, pseudo, password);
    if (flow == "signIn") return sign_in(store, settings, pseudo, password);
    return Refusal{"InvalidFlow: `flow` must be \"signIn\" or \"signUp\""};
}

struct Function {
    FunctionKind kind;
    std::function<Outcome(Store&, const AuthSettings&, const std::string& site, const Json& args,
                          std::optional<std::int64_t> user)>
        run;
};

const std::map<std::string, Function, std::less<>>& functions() {
    static const std::map<std::string, Function, std::less<>> table{
        {"releases:latest",
         {FunctionKind::query,
          [](Store& store, const AuthSettings&, const std::string& site, const Json& args, auto) -> Outcome {
              if (auto problem = check_string_members(args, {"platform", "product"}); !problem.empty())
                  return Refusal{problem};
              auto latest =
                  store.latest_game_release(args["platform"].get<std::string>(), args["product"].get<std::string>());
              Outcome out;
              if (failed(latest, out)) return out;
              if (!*latest) return Json(nullptr);
              return Json::parse(release_json(**latest, site).dump());
          }}},
        {"releases:news",
         {FunctionKind::query,
          [](Store& store, const AuthSettings&, const std::string&, const Json& args, auto) -> Outcome {
              if (auto problem = check_string_members(args, {}); !problem.empty()) return Refusal{problem};
              auto news = store.game_news();
              Outcome out;
              if (failed(news, out)) return out;
              Json list = Json::array();
              for (auto& r : *news)
                  list.push_back({{"version", r.version}, {"notes", r.notes}, {"publishedAt", r.published_at}});
              return list;
          }}},
        {"auth:signIn",
         {FunctionKind::action,
          [](Store& store, const AuthSettings& settings, const std::string&, const Json& args, auto) -> Outcome {
              return auth_sign_in(store, settings, args);
          }}},
        {"profile:me",
         {FunctionKind::query,
          [](Store& store, const AuthSettings&, const std::string&, const Json& args,
             std::optional<std::int64_t> user_id) -> Outcome {
              if (auto problem = check_string_members(args, {}); !problem.empty()) return Refusal{problem};
              if (!user_id) return Refusal{"Unauthenticated: sign in first"};
              auto user = store.user_by_id(*user_id);
              Outcome out;
              if (failed(user, out)) return out;
              if (!*user) return Refusal{"Unauthenticated: the account no longer exists"};
              return Json{{"edition", (*user)->edition}};
          }}},
    };
    return table;
}

const char* kind_name(FunctionKind kind) {
    switch (kind) {
        case FunctionKind::query: return "query";
        case FunctionKind::mutation: return "mutation";
        case FunctionKind::action: return "action";
    }
    return "?";
}

}  // namespace

std::expected<CallRequest, std::string> parse_call_body(std::string_view text) {
    Json body = Json::parse(text, nullptr, false);
    if (body.is_discarded()) return std::unexpected(std::string("the body is not valid JSON"));
    if (!body.is_object()) return std::unexpected(std::string("the body must be a JSON object"));
    auto path = body.find("path");
    if (path == body.end() || !path->is_string())
        return std::unexpected(std::string("\"path\" must be a string naming the function"));
    if (auto format = body.find("format"); format != body.end() && *format != "json")
        return std::unexpected(std::string("\"format\" must be \"json\""));
    CallRequest call{path->get<std::string>(), Json::object()};
    if (auto args = body.find("args"); args != body.end()) {
        if (!args->is_object()) return std::unexpected(std::string("\"args\" must be a JSON object"));
        call.args = std::move(*args);
    }
    return call;
}

FunctionReply call_function(Store& store, const AuthSettings& settings, const std::string& site_base, FunctionKind kind,
                            const std::string& path, const Json& args, std::optional<std::int64_t> user_id) {
    auto failure = [](std::string message) {
        OJson body;
        body["status"] = "error";
        body["errorMessage"] = std::move(message);
        return FunctionReply{200, std::move(body), {}};
    };
    auto it = functions().find(path);
    if (it == functions().end()) return failure("Could not find public function for '" + path + "'");
    const Function& fn = it->second;
    if (fn.kind != kind)
        return failure("Trying to execute " + path + " as " + kind_name(kind) + ", but it is defined as " +
                       kind_name(fn.kind));
    Outcome outcome = fn.run(store, settings, site_base, args, user_id);
    if (auto* value = std::get_if<Json>(&outcome)) {
        OJson body;
        body["status"] = "success";
        body["value"] = OJson::parse(value->dump());
        return FunctionReply{200, std::move(body), {}};
    }
    if (auto* refusal = std::get_if<Refusal>(&outcome)) return failure(refusal->message);
    // The fault's detail stays in the server; the caller learns only that it failed.
    return FunctionReply{500, http_error_body("InternalServerError", "the deployment failed to run " + path),
                         std::get<Fault>(outcome).message};
}

std::string file_url(const std::string& site_base, const std::string& file_key) {
    return site_base + "/files/" + file_key;
}

OJson release_json(const GameRelease& r, const std::string& site_base) {
    OJson out;
    out["version"] = r.version;
    out["url"] = file_url(site_base, r.file_key);
    out["sha256"] = r.sha256;
    out["size"] = r.size;
    out["notes"] = r.notes;
    out["publishedAt"] = r.published_at;
    out["platform"] = r.platform;
    out["product"] = r.product;
    if (r.manifest) {
        OJson manifest;
        manifest["url"] = file_url(site_base, r.manifest->file_key);
        manifest["sha256"] = r.manifest->sha256;
        manifest["size"] = r.manifest->size;
        out["manifest"] = std::move(manifest);
    }
    return out;
}

bool valid_pseudo(std::string_view pseudo) {
    if (pseudo.size() < 3 || pseudo.size() > 16) return false;
    return std::all_of(pseudo.begin(), pseudo.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string pseudo_key(std::string_view pseudo) {
    std::string key(pseudo);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

OJson http_error_body(std::string_view code, std::string_view message) {
    OJson body;
    body["code"] = code;
    body["message"] = message;
    return body;
}

}  // namespace av::deploy
