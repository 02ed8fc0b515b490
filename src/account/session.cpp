#include "account/session.hpp"

#include "account/text.hpp"
#include "lib/utf8.hpp"
#include "platform/data_dir.hpp"
#include "platform/os_error.hpp"
#include "platform/files.hpp"

#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

namespace av::account {
std::optional<SavedSession> load_session(const Paths& paths) {
    auto text = platform::read_file(paths.session);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto pseudo = ini_value(*text, "pseudo");
    if (!pseudo) return std::nullopt;
    auto refresh = ini_value(*text, "refresh");
    if (!refresh) return std::nullopt;
    return SavedSession{std::move(*pseudo), std::move(*refresh)};
}

std::expected<void, std::string> save_session(const Paths& paths, std::string_view pseudo, std::string_view refresh) {
    if (auto made = platform::make_data_dir(paths.data); !made) return std::unexpected(std::move(made.error()));
    std::string content;
    content.reserve(pseudo.size() + refresh.size() + 17);
    content += "pseudo=";
    content += pseudo;
    content += '\n';
    content += "refresh=";
    content += refresh;
    content += '\n';
    // Owner-only: the file holds a credential.
    auto written = platform::replace_file(paths.session, content, platform::Access::owner_only);
    if (!written) return std::unexpected("La session ne peut être gardée : " + written.error());
    return {};
}

std::expected<void, std::string> delete_session(const Paths& paths) {
    const auto& path = paths.session;
    // A data folder that is not the player's is left as it is: what it holds
    // is not the player's session.
    std::error_code absent;
    if (std::filesystem::symlink_status(paths.data, absent).type() != std::filesystem::file_type::not_found) {
        if (auto checked = platform::make_data_dir(paths.data); !checked) {
            return std::unexpected("La session ne peut être supprimée : " + checked.error());
        }
    }
    auto removed = platform::remove_file(path);
    if (removed) return {};
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return {};
    return std::unexpected("La session ne peut être supprimée : " + removed.error());
}

std::optional<std::string> ini_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim_unicode(line.substr(0, equals)) != key) continue;
        auto value = trim_unicode(line.substr(equals + 1));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> token_of(const nlohmann::json& result, std::string_view key) {
    if (!result.is_object()) return std::nullopt;
    auto tokens = result.find("tokens");
    if (tokens == result.end() || !tokens->is_object()) return std::nullopt;
    auto token = tokens->find(std::string(key));
    if (token == tokens->end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

void TokenSlot::store(const nlohmann::json& result) {
    std::optional<std::string> fresh = token_of(result, "token");
    {
        std::lock_guard guard(lock_);
        token_.swap(fresh);
    }
    // `fresh` now holds the old token and is dropped outside the lock.
}

std::optional<std::string> TokenSlot::current() const {
    std::lock_guard guard(lock_);
    return token_;
}

void TokenSlot::clear() {
    std::optional<std::string> old;
    {
        std::lock_guard guard(lock_);
        token_.swap(old);
    }
}

}  // namespace av::account
