#include "account/commands.hpp"

#include "account/account.hpp"

#include <utility>

namespace av::account {
namespace {

Task<CommandResult> sign_in_command(std::shared_ptr<const Host> host, std::shared_ptr<TokenSlot> slot, Json args) {
    auto pseudo = arg<std::string>(args, "pseudo", "sign_in");
    if (!pseudo) co_return std::unexpected(pseudo.error());
    auto password = arg<std::string>(args, "password", "sign_in");
    if (!password) co_return std::unexpected(password.error());
    auto sign_up = arg<bool>(args, "signUp", "sign_in");
    if (!sign_up) co_return std::unexpected(sign_up.error());
    auto signed_in = co_await sign_in(host->config, host->paths, std::move(slot), std::move(*pseudo),
                                      std::move(*password), *sign_up);
    if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
    co_return to_json_text(Json(*signed_in));
}

Task<CommandResult> resume_command(std::shared_ptr<const Host> host, std::shared_ptr<TokenSlot> slot) {
    auto pseudo = co_await resume(host->config, host->paths, std::move(slot));
    if (!pseudo) co_return std::unexpected(std::move(pseudo.error()));
    co_return *pseudo ? to_json_text(Json(**pseudo)) : std::string("null");
}

Task<CommandResult> edition_command(std::shared_ptr<const Host> host, std::shared_ptr<TokenSlot> slot) {
    auto name = co_await edition(host->config, std::move(slot));
    if (!name) co_return std::unexpected(std::move(name.error()));
    co_return to_json_text(Json(*name));
}

}  // namespace

void add_commands(CommandTable& table, std::shared_ptr<const Host> host, std::shared_ptr<TokenSlot> slot) {
    table.push_back(async_command("resume", [host, slot](Json) { return resume_command(host, slot); }));
    table.push_back(async_command("edition", [host, slot](Json) { return edition_command(host, slot); }));
    table.push_back(
        async_command("sign_in", [host, slot](Json args) { return sign_in_command(host, slot, std::move(args)); }));
    table.push_back(sync_command("sign_out", [host, slot](const Json&) -> CommandResult {
        if (auto signed_out = sign_out(host->paths, *slot); !signed_out)
            return std::unexpected(std::move(signed_out.error()));
        return std::string("null");
    }));
}

}  // namespace av::account
