#pragma once
// The saved sign-in: "session.ini" in the data directory (pseudo and refresh
// token, read at the next start) and, for one running launcher, the
// access-token slot.

#include "lib/paths.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace av::account {

struct SavedSession {
    std::string pseudo;
    std::string refresh;
};

// The saved session, or nothing when the file is missing, unreadable, not
// UTF-8 or lacks a non-empty "pseudo" or "refresh". Never fails.
std::optional<SavedSession> load_session(const Paths& paths);

// Replaces "session.ini" with exactly "pseudo=" pseudo LF "refresh=" refresh LF.
// The content goes to a temporary file in the same folder, is flushed to the
// disk and renamed over "session.ini", so the file is always either the old or
// the new session. A data directory that cannot be created or is not the
// player's fails as platform::make_data_dir says, and nothing is written; a
// file that cannot be written with "La session ne peut être gardée : " and
// the system's description.
std::expected<void, std::string> save_session(const Paths& paths, std::string_view pseudo, std::string_view refresh);

// Removes "session.ini": success once no such file is left (also when there
// was none); a folder of that name is no session and is left alone. A file that
// cannot be removed fails with "La session ne peut être supprimée : " and the
// system's description; so does, with make_data_dir's text, a data directory
// that is there but not the player's, in which nothing is removed.
std::expected<void, std::string> delete_session(const Paths& paths);

// The value of the first line whose key (text before the first "=", trimmed)
// is exactly `key`, trimmed; nothing when no line has the key or its value is
// empty. Lines end at LF; a trailing CR is dropped.
std::optional<std::string> ini_value(std::string_view text, std::string_view key);

// result["tokens"][key] when it is a string: the tokens of a sign-in answer
// ("token" the access token, "refreshToken" the refresh token).
std::optional<std::string> token_of(const nlohmann::json& result, std::string_view key);

// The access-token slot: one optional text behind one lock, held only while
// the content is copied, replaced or cleared. The application context owns
// one; a new launcher starts with it empty.
class TokenSlot {
public:
    // Puts result["tokens"]["token"] into the slot when it is a string, else
    // empties it.
    void store(const nlohmann::json& result);
    std::optional<std::string> current() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::optional<std::string> token_;
};

}  // namespace av::account
