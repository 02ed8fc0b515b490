#include "account/account.hpp"

#include "account/text.hpp"
#include "convex/convex.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "net/http.hpp"

#include <optional>
#include <utility>

namespace av::account {
namespace {

constexpr std::string_view kUnreachablePrefix = "Convex injoignable : ";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// result["tokens"]["refreshToken"] when it is a string. The tokens become
// request headers and lines of "session.ini": an answer whose refresh token,
// or access token when it has one, holds a character that cannot stand in a
// header value (a line break, another control character) does not fit, as a
// token of the wrong type does not.
std::optional<std::string> refresh_token_of(const Json& result) {
    auto refresh = token_of(result, "refreshToken");
    if (!refresh || !http::fits_header_value(*refresh)) return std::nullopt;
    auto access = token_of(result, "token");
    if (access && !http::fits_header_value(*access)) return std::nullopt;
    return refresh;
}

std::string unreachable(const convex::Error& error) { return std::string(kUnreachablePrefix) + error.text; }

// File work leaves the command's worker free: saving flushes to the disk.
auto load_in_background(Paths paths) {
    return rt::blocking([paths = std::move(paths)] { return load_session(paths); });
}
auto save_in_background(Paths paths, std::string pseudo, std::string refresh) {
    return rt::blocking([paths = std::move(paths), pseudo = std::move(pseudo), refresh = std::move(refresh)] {
        return save_session(paths, pseudo, refresh);
    });
}
// A renewal that is refused forgets the saved sign-in as far as it can; a
// file that stays is refused again at the next start.
auto delete_in_background(Paths paths) {
    return rt::blocking([paths = std::move(paths)] { (void)delete_session(paths); });
}

}  // namespace

std::string map_sign_in_error(std::string_view text, bool sign_up) {
    if (contains(text, "already exists")) return "Ce pseudo est déjà pris";
    if (sign_up && !contains(text, "Bad") && !contains(text, "TooMany")) return "Ce pseudo est déjà pris";
    if (contains(text, "BadPseudo")) return "Un pseudo fait 3 à 16 lettres, chiffres, - ou _";
    if (contains(text, "BadPassword")) return "Un mot de passe fait 6 caractères minimum";
    if (contains(text, "TooManyFailedAttempts")) return "Trop d'essais : patientez un peu";
    return "Pseudo ou mot de passe incorrect";
}

Task<std::expected<std::string, std::string>> sign_in(Config config, Paths paths, std::shared_ptr<TokenSlot> slot,
                                                      std::string pseudo, std::string password, bool sign_up) {
    std::string trimmed(trim_unicode(pseudo));
    Json params = {{"flow", sign_up ? "signUp" : "signIn"}, {"password", std::move(password)}, {"pseudo", trimmed}};
    Json backend_args = {{"params", std::move(params)}, {"provider", "password"}};
    auto result = co_await convex::call<Json>(std::move(config), "action", "auth:signIn", std::move(backend_args));
    if (!result) {
        if (result.error().kind == convex::Error::Kind::transport)
            co_return std::unexpected(unreachable(result.error()));
        co_return std::unexpected(map_sign_in_error(result.error().text, sign_up));
    }
    auto refresh = refresh_token_of(*result);
    if (!refresh) co_return std::unexpected(std::string("Pseudo ou mot de passe incorrect"));
    auto saved = co_await save_in_background(paths, trimmed, std::move(*refresh));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    slot->store(*result);
    co_return trimmed;
}

Task<std::expected<std::optional<std::string>, std::string>> resume(Config config, Paths paths,
                                                                    std::shared_ptr<TokenSlot> slot) {
    using Resumed = std::optional<std::string>;
    auto session = co_await load_in_background(paths);
    if (!session) co_return Resumed{};
    Json renewal = Json::object();
    renewal["refreshToken"] = session->refresh;
    auto result = co_await convex::call<Json>(std::move(config), "action", "auth:signIn", std::move(renewal));
    if (!result) {
        // Unreachable: the player stays signed in offline, file and slot untouched.
        if (result.error().kind == convex::Error::Kind::transport) co_return Resumed{session->pseudo};
        co_await delete_in_background(paths);
        co_return Resumed{};
    }
    auto refresh = refresh_token_of(*result);
    if (!refresh) {
        co_await delete_in_background(paths);
        co_return Resumed{};
    }
    auto saved = co_await save_in_background(paths, session->pseudo, std::move(*refresh));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    slot->store(*result);
    co_return Resumed{session->pseudo};
}

std::expected<void, std::string> sign_out(const Paths& paths, TokenSlot& slot) {
    slot.clear();
    return delete_session(paths);
}

Task<std::expected<std::string, std::string>> edition(Config config, std::shared_ptr<TokenSlot> slot) {
    auto token = slot->current();
    if (!token) co_return std::unexpected(std::string("Non connecté"));
    auto result =
        co_await convex::call<Json>(std::move(config), "query", "profile:me", Json::object(), std::move(token));
    if (!result) {
        if (result.error().kind == convex::Error::Kind::transport)
            co_return std::unexpected(unreachable(result.error()));
        co_return std::unexpected(std::move(result.error().text));
    }
    if (result->is_object()) {
        auto name = result->find("edition");
        if (name != result->end() && name->is_string()) co_return name->get<std::string>();
    }
    co_return std::string("FREE");
}

}  // namespace av::account
