#pragma once
// Signing in, renewing the saved sign-in, signing out and asking for the
// account's edition, against the backend's auth functions.

#include "account/session.hpp"
#include "lib/config.hpp"
#include "lib/paths.hpp"
#include "lib/task.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace av::account {

// The sentence the sign-in dialog shows for a backend refusal of sign-in
// (`sign_up` false) or account creation (`sign_up` true).
std::string map_sign_in_error(std::string_view text, bool sign_up);

// Signs in or creates the account, saves the session and fills the slot;
// gives the trimmed pseudo or the text shown to the player.
Task<std::expected<std::string, std::string>> sign_in(Config config, Paths paths, std::shared_ptr<TokenSlot> slot,
                                                      std::string pseudo, std::string password, bool sign_up);

// Renews the saved sign-in; gives the saved pseudo, or nothing when no
// sign-in survives. An unreachable backend keeps the player signed in offline.
Task<std::expected<std::optional<std::string>, std::string>> resume(Config config, Paths paths,
                                                                    std::shared_ptr<TokenSlot> slot);

// Forgets the sign-in on this computer: empties the slot, then removes the
// session file. A file that cannot be removed fails the sign-out (the next
// start would sign the player back in), the slot emptied all the same.
std::expected<void, std::string> sign_out(const Paths& paths, TokenSlot& slot);

// The signed-in account's edition name.
Task<std::expected<std::string, std::string>> edition(Config config, std::shared_ptr<TokenSlot> slot);

}  // namespace av::account
