#pragma once
// The account commands: "sign_in", "resume", "sign_out" and "edition";
// av::add_account_commands (lib/commands.hpp) puts them into the table.

#include "lib/bridge.hpp"
#include "lib/task.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace av::account {

// The sentence the sign-in dialog shows for a backend refusal of sign-in
// (`sign_up` false) or account creation (`sign_up` true).
std::string map_sign_in_error(std::string_view text, bool sign_up);

// Signs in or creates the account; resolves with the trimmed pseudo.
Task<CommandResult> sign_in(std::shared_ptr<App> app, Json args);
// Renews the saved sign-in; resolves with the saved pseudo or null.
Task<CommandResult> resume(std::shared_ptr<App> app, Json args);
// Forgets the sign-in on this computer; resolves with null, never fails.
CommandResult sign_out(App& app, const Json& args);
// The signed-in account's edition name.
Task<CommandResult> edition(std::shared_ptr<App> app, Json args);

}  // namespace av::account
