/*
 * Answers POST requests under /api/ on a loopback HTTP server with whatever a caller-supplied
 * function returns, and keeps a copy of each request. The constructor binds the port, starts the
 * accept loop on its own thread and returns once that loop runs; the destructor stops the loop,
 * then joins. Handlers run on the server's threads, so the recorded list is guarded by a mutex. A
 * second class holds a port bound without listening.
 */
#include "scripted_backend.hpp"

#include "test_server.hpp"
#include "testing.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace av::testing {

ScriptedBackend::ScriptedBackend(Script script)
    : script_(std::move(script)), server_(std::make_unique<httplib::Server>()) {
    start_sockets();
    server_->Post(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded{req.path, req.body, std::nullopt};
        if (req.has_header("Authorization")) recorded.authorization = req.get_header_value("Authorization");
        {
            std::lock_guard guard(lock_);
            requests_.push_back(recorded);
        }
        // Runs outside the lock, so a script may itself call requests() without deadlock; parallel
        // requests may be inside it at the same time.
        ScriptedReply reply = script_(recorded);
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    });
    // Bound before the thread starts: the port is known for url_, and a failure throws while there
    // is no thread to join.
    int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the scripted backend cannot listen");
    url_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // stop() before the accept loop runs would be lost and join() would hang.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedBackend::~ScriptedBackend() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<RecordedRequest> ScriptedBackend::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::string success_envelope(const std::string& value_json) {
    // Spliced in unparsed, so a string value must bring its own quotes.
    return R"({"status":"success","value":)" + value_json + "}";
}

std::string failure_envelope(const std::string& message) {
    return nlohmann::json{{"status", "error"}, {"errorMessage", message}}.dump();
}

RefusingPort::RefusingPort() {
    start_sockets();
    const sockets::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int port = sockets::valid(fd) ? bind_loopback(static_cast<int>(fd)) : 0;
    if (port == 0) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        if (sockets::valid(fd)) sockets::close(fd);
        throw std::runtime_error("no free port");
    }
    fd_ = static_cast<std::intptr_t>(fd);
    url_ = "http://127.0.0.1:" + std::to_string(port);
}

RefusingPort::~RefusingPort() { sockets::close(static_cast<sockets::Socket>(fd_)); }

}  // namespace av::testing
