#pragma once
// A stand-in backend on a free port whose replies each test scripts, for the
// answers the local deployment never gives (HTTP 500, odd envelopes). It
// records every request it receives.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace av::testing {

struct RecordedRequest {
    std::string path;  // "/api/action"
    std::string body;
    std::optional<std::string> authorization;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
};

class ScriptedBackend {
public:
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;
    explicit ScriptedBackend(Script script);
    ~ScriptedBackend();
    ScriptedBackend(const ScriptedBackend&) = delete;
    ScriptedBackend& operator=(const ScriptedBackend&) = delete;

    const std::string& url() const { return url_; }
    std::vector<RecordedRequest> requests() const;

private:
    Script script_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string url_;
    mutable std::mutex lock_;
    std::vector<RecordedRequest> requests_;
};

// A success envelope around `value_json`; a failure envelope with `message`.
std::string success_envelope(const std::string& value_json);
std::string failure_envelope(const std::string& message);

// A port held bound but never listening, so connections to it are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    const std::string& url() const { return url_; }  // "http://127.0.0.1:P"

private:
    std::intptr_t fd_ = -1;  // a socket: an int here, a SOCKET handle on Windows
    std::string url_;
};

}  // namespace av::testing
