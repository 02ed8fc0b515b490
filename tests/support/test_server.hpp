#pragma once
// A scriptable HTTP server for the tests (cpp-httplib on a free port), and a
// raw-socket server for answers no sound server sends (a body cut short, a
// peer that goes quiet).

#include "testing.hpp"

#include <httplib.h>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace av::testing {

// The few socket calls whose form differs between Winsock and POSIX.
namespace sockets {
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr int shut_both = SD_BOTH;
inline constexpr int shut_write = SD_SEND;
inline constexpr int send_flags = 0;
inline void close(Socket s) { ::closesocket(s); }
inline int poll(pollfd* fds, unsigned long count, int timeout) { return ::WSAPoll(fds, count, timeout); }
inline bool valid(Socket s) { return s != INVALID_SOCKET; }
#else
using Socket = int;
inline constexpr int shut_both = SHUT_RDWR;
inline constexpr int shut_write = SHUT_WR;
inline constexpr int send_flags = MSG_NOSIGNAL;  // a client that hung up is no reason to die
inline void close(Socket s) { ::close(s); }
inline int poll(pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); }
inline bool valid(Socket s) { return s >= 0; }
#endif
}  // namespace sockets

class TestServer {
public:
    // `threads` handlers at once (0: httplib's default) and a listen backlog
    // of `backlog` connections (0: httplib's default).
    explicit TestServer(std::size_t threads = 0, int backlog = 0) {
        start_sockets();
        if (threads > 0) {
            server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        }
        std::optional<sockets::Socket> listening;
        server_.set_socket_options([&listening](sockets::Socket fd) {
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
            listening = fd;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (backlog > 0 && listening) ::listen(*listening, backlog);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing to a server whose listener has not started yet.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return server_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Accepts connections one after another; each one reads the request head and
// gets `answer` written verbatim before the connection is closed. A server
// that goes quiet instead keeps each connection open after its answer (which
// may be empty: nothing at all) until the client hangs up or `quiet_for` has
// passed, so that a client without a limit of its own fails late instead of
// waiting for ever.
class RawServer {
public:
    explicit RawServer(std::string answer) : answer_(std::move(answer)) { start(); }
    RawServer(std::string answer, std::chrono::milliseconds quiet_for)
        : answer_(std::move(answer)), quiet_for_(quiet_for) {
        start();
    }
    ~RawServer() {
        stopping_ = true;
        ::shutdown(fd_, sockets::shut_both);
        sockets::close(fd_);
        thread_.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void start() {
        start_sockets();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        port_ = sockets::valid(fd_) ? bind_loopback(static_cast<int>(fd_)) : 0;
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }

    // Waits until the client hangs up, for at most `quiet_for_`.
    void stay_quiet(sockets::Socket client) {
        const auto until = std::chrono::steady_clock::now() + *quiet_for_;
        char buffer[4096];
        while (!stopping_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd watched{client, POLLIN, 0};
            const int ready = sockets::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (ready > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    void serve() {
        while (!stopping_) {
            const sockets::Socket client = ::accept(fd_, nullptr, nullptr);
            if (!sockets::valid(client)) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // A request body (POST) follows the head; it is small enough to
            // have arrived with it or to be left unread.
            if (!answer_.empty()) {
                ::send(client, answer_.data(), static_cast<int>(answer_.size()), sockets::send_flags);
            }
            if (quiet_for_) stay_quiet(client);
            ::shutdown(client, sockets::shut_write);
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            sockets::close(client);
        }
    }

    std::string answer_;
    std::optional<std::chrono::milliseconds> quiet_for_;
    sockets::Socket fd_{};
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace av::testing
