#pragma once
// Runs the account commands through the command bridge, with a data directory
// of their own and a configuration pointed at a test backend.

#include "account/commands.hpp"
#include "account/session.hpp"
#include "run_command.hpp"
#include "lib/bridge.hpp"
#include "lib/config.hpp"
#include "testing.hpp"

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace av::testing {

class AccountHarness {
public:
    AccountHarness() {
        use_data(data());
        rebuild();
    }

    void point_at(const std::string& api_url) {
        host_->config = compiled_config();
        host_->config.deployment_url = api_url;
    }
    Config& config() { return host_->config; }

    // The command's reply: the result as JSON text, or the error text.
    CommandResult run(const std::string& name, const std::string& args_json = "{}") {
        return run_command(table_, name, args_json);
    }

    // A fresh start of the launcher as the commands see it: a new, empty
    // token slot; only the data directory carries over.
    void restart() { rebuild(); }

    account::TokenSlot& slot() { return *slot_; }
    std::optional<std::string> access_token() const { return slot_->current(); }

    std::filesystem::path data() const { return home_.path() / "Ashen Vigil"; }
    std::filesystem::path session_file() const { return data() / "session.ini"; }
    std::string session_bytes() const { return read_file(session_file()); }
    bool has_session_file() const { return std::filesystem::exists(session_file()); }
    void put_session(const std::string& bytes) {
        std::filesystem::create_directories(data());
        write_file(session_file(), bytes);
    }
    // Points the commands at another data directory.
    void use_data(const std::filesystem::path& folder) { host_->paths = paths_in(folder); }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    TempDir home_;
    void rebuild() {
        slot_ = std::make_shared<account::TokenSlot>();
        table_.clear();
        account::add_commands(table_, host_, slot_);
    }

    std::shared_ptr<Host> host_ = std::make_shared<Host>();
    std::shared_ptr<account::TokenSlot> slot_;
    CommandTable table_;
};

// "ok:" and the result's JSON text, or "err:" and the error text.
inline std::string show(const CommandResult& result) { return result ? "ok:" + *result : "err:" + result.error(); }

}  // namespace av::testing
