#pragma once
// Runs the account commands through the command bridge, with a data directory
// of their own and a configuration pointed at a test backend.

#include "account/session.hpp"
#include "lib/bridge.hpp"
#include "lib/commands.hpp"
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
        use_data_home(env_, home_.path());
        add_account_commands(table_);
        // A new process starts with an empty slot.
        account::clear_access_token();
    }
    ~AccountHarness() { account::clear_access_token(); }

    void point_at(const std::string& api_url) {
        auto config = compiled_config();
        config.deployment_url = api_url;
        app_ = std::make_shared<App>();
        app_->config = config;
    }

    // The command's reply: the result as JSON text, or the error text.
    CommandResult run(const std::string& name, const std::string& args_json = "{}") {
        std::promise<CommandResult> promise;
        auto reply = promise.get_future();
        dispatch(table_, app_, name, args_json, [&promise](CommandResult result) { promise.set_value(std::move(result)); });
        return reply.get();
    }

    // A fresh start of the launcher as the commands see it: the process-wide
    // slot is empty and only the data directory carries over.
    void restart() { account::clear_access_token(); }

    std::filesystem::path data() const { return home_.path() / "Ashen Vigil"; }
    std::filesystem::path session_file() const { return data() / "session.ini"; }
    std::string session_bytes() const { return read_file(session_file()); }
    bool has_session_file() const { return std::filesystem::exists(session_file()); }
    void put_session(const std::string& bytes) {
        std::filesystem::create_directories(data());
        write_file(session_file(), bytes);
    }
    EnvGuard& env() { return env_; }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    TempDir home_;
    EnvGuard env_;
    std::vector<Command> table_;
    std::shared_ptr<App> app_ = std::make_shared<App>();
};

// "ok:" and the result's JSON text, or "err:" and the error text.
inline std::string show(const CommandResult& result) {
    return result ? "ok:" + *result : "err:" + result.error();
}

}  // namespace av::testing
