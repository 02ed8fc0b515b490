#include "server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include "crypto.hpp"

namespace av::deploy {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::size_t kApiThreads = 128;  // enough for many slow (latency-delayed) calls at once
constexpr std::size_t kSiteThreads = 32;

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string url_host(const std::string& host) {
    if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
    if (host == "::") return "[::1]";
    if (host.find(':') != std::string::npos) return "[" + host + "]";
    return host;
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

const char* error_code_for(int status) {
    switch (status) {
        case 400: return "BadRequest";
        case 401: return "Unauthenticated";
        case 404: return "NotFound";
        case 405: return "MethodNotAllowed";
        case 413: return "PayloadTooLarge";
        default: return status >= 500 ? "InternalServerError" : "RequestError";
    }
}

void send_json(httplib::Response& res, int status, const OJson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::unique_ptr<httplib::Server> make_server(const ServeOptions& o) {
    if (o.tls_cert && o.tls_key) return std::make_unique<httplib::SSLServer>(o.tls_cert->c_str(), o.tls_key->c_str());
    return std::make_unique<httplib::Server>();
}

void common_setup(httplib::Server& server, const ServeOptions& o, std::size_t threads, const char* name,
                  int& listening_socket) {
    server.new_task_queue = [threads] { return std::make_unique<httplib::ThreadPool>(threads).release(); };
    server.set_payload_max_length(o.max_body);
    // httplib's default also sets SO_REUSEPORT, which would let a second
    // deployment silently share a port that is already taken. The socket is
    // remembered to widen its listen backlog after the bind.
    server.set_socket_options([&listening_socket](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_socket = sock;
    });
    // Every error status carries a JSON body, also those httplib produces itself
    // (unknown route, oversized body).
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            std::string message = res.status == 413   ? "the request body is too large"
                                  : res.status == 404 ? "no such route"
                                                      : "the request was refused";
            res.set_content(http_error_body(error_code_for(res.status), message).dump(), "application/json");
        }
    });
    if (o.log_requests) {
        // Method, path and status only: no header, query or body ever reaches the log.
        server.set_logger([name](const httplib::Request& req, const httplib::Response& res) {
            std::string line =
                std::string(name) + " " + req.method + " " + req.path + " " + std::to_string(res.status) + "\n";
            std::fputs(line.c_str(), stderr);
        });
    }
}

struct ApiContext {
    Store& store;
    const ServeOptions& options;
    std::string site_base;
};

void handle_api(const ApiContext& ctx, FunctionKind kind, const httplib::Request& req, httplib::Response& res) {
    if (ctx.options.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ctx.options.latency_ms));

    std::optional<std::int64_t> user_id;
    if (req.has_header("Authorization")) {
        auto value = req.get_header_value("Authorization");
        constexpr std::string_view kScheme = "Bearer ";
        if (!value.starts_with(kScheme) || value.size() == kScheme.size())
            return send_json(res, 401,
                             http_error_body("Unauthenticated", "the Authorization header must be a bearer token"));
        auto user = ctx.store.access_user(token_digest(std::string_view(value).substr(kScheme.size())));
        if (!user) {
            std::cerr << "deployment fault: " << user.error() << "\n";
            return send_json(res, 500, http_error_body("InternalServerError", "the token could not be checked"));
        }
        if (!*user)
            return send_json(res, 401, http_error_body("Unauthenticated", "the token is unknown or has expired"));
        user_id = **user;
    }

    auto call = parse_call_body(req.body);
    if (!call) return send_json(res, 400, http_error_body("BadJsonBody", call.error()));

    auto reply = call_function(ctx.store, ctx.options.auth, ctx.site_base, kind, call->path, call->args, user_id);
    if (!reply.fault.empty()) std::cerr << "deployment fault: " << reply.fault << "\n";
    send_json(res, reply.http_status, reply.body);
}

// A target or an arch: a short plain word ("windows", "x86_64").
bool platform_part(std::string_view s) {
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

void handle_update(Store& store, const std::string& site_base, const httplib::Request& req, httplib::Response& res) {
    auto current_text = req.get_param_value("current");
    auto current = semver::parse_version(current_text);
    if (!current) return send_json(res, 400, http_error_body("BadRequest", "\"current\" must be a semantic version"));
    const auto target = req.get_param_value("target");
    const auto arch = req.get_param_value("arch");
    if (!platform_part(target) || !platform_part(arch))
        return send_json(res, 400, http_error_body("BadRequest", "\"target\" and \"arch\" must name the platform"));
    auto manifest = update_manifest(store, site_base, *current, target, arch);
    if (!manifest) {
        std::cerr << "deployment fault: " << manifest.error() << "\n";
        return send_json(res, 500, http_error_body("InternalServerError", "the update check failed"));
    }
    if (!*manifest) {
        res.status = 204;
        return;
    }
    send_json(res, 200, **manifest);
}

// The single byte range a request asks for, as object stores and CDNs
// serve them: "bytes=A-B", "bytes=A-" and "bytes=-N". Several ranges, a unit
// other than bytes, a malformed range and an If-Range that is not the file's
// current validator ask for the whole file; a range that starts past the end
// cannot be satisfied.
struct RangeAnswer {
    enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

std::optional<std::uint64_t> range_number(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stoull(std::string(text));
}

RangeAnswer answer_range(const httplib::Request& req, std::uint64_t size, const std::string& etag) {
    if (!req.has_header("Range")) return {};
    if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag) return {};
    const std::string header = req.get_header_value("Range");
    std::string_view value = header;
    if (!value.starts_with("bytes=")) return {};
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return {};
    const auto first = range_number(value.substr(0, dash));
    const auto last = range_number(value.substr(dash + 1));
    RangeAnswer answer{RangeAnswer::Kind::part};
    if (!first) {
        // The last N bytes.
        if (!last || dash != 0) return {};
        if (*last == 0 || size == 0) return {RangeAnswer::Kind::unsatisfiable};
        answer.first = size - std::min(*last, size);
        answer.last = size - 1;
        return answer;
    }
    if (dash + 1 != value.size() && (!last || *last < *first)) return {};
    if (*first >= size) return {RangeAnswer::Kind::unsatisfiable};
    answer.first = *first;
    answer.last = last ? std::min(*last, size - 1) : size - 1;
    return answer;
}

void handle_file(Store& store, std::int64_t rate_kib, const httplib::Request& req, httplib::Response& res) {
    std::string key = req.matches[1];
    auto published = store.is_published_file(key);
    if (!published || !*published) return send_json(res, 404, http_error_body("NotFound", "no such file"));
    auto path = store.files_dir() / key;
    auto fd = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd->get() < 0 || ::fstat(fd->get(), &st) != 0)
        return send_json(res, 404, http_error_body("NotFound", "the file is missing from the deployment's folder"));
    const char* type = key.ends_with(".zip") ? "application/zip" : "application/octet-stream";
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A strong validator: another content under the same name has another size or time.
    const std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + "\"";
    res.set_header("ETag", etag);
    res.set_header("Accept-Ranges", "bytes");
    // The ranges are answered here. The HTTP library's own handling answers
    // a range past the end with a negative length and cannot send the whole
    // file for a stale If-Range, so it is given no range to apply.
    const RangeAnswer range = answer_range(req, size, etag);
    const_cast<httplib::Request&>(req).ranges.clear();
    if (range.kind == RangeAnswer::Kind::unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    std::uint64_t first = 0;
    std::uint64_t sent = size;
    if (range.kind == RangeAnswer::Kind::part) {
        first = range.first;
        sent = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(size));
    }
    // Streamed from disk in small pieces: a package of any size needs no more
    // memory. With a rate limit, each piece leaves no earlier than the rate
    // allows, counted from the first one.
    auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    res.set_content_provider(
        static_cast<std::size_t>(sent), type,
        [fd, rate_kib, started, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::array<char, 1 << 16> buffer{};
            auto n =
                ::pread(fd->get(), buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(first + offset));
            if (n <= 0) return false;
            if (rate_kib > 0) {
                const auto due =
                    std::chrono::microseconds(static_cast<std::int64_t>(offset) * 1000000 / (rate_kib * 1024));
                if (!*started) *started = std::chrono::steady_clock::now() - due;
                std::this_thread::sleep_until(**started + due);
            }
            return sink.write(buffer.data(), static_cast<std::size_t>(n));
        });
}

// The listener threads wake the main thread (waiting for a signal) if one of
// them stops on its own.
std::atomic<bool> listener_failed{false};
std::atomic<bool> stopping{false};

}  // namespace

std::string rfc3339(std::int64_t epoch_ms) {
    std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::vector<std::string> release_platform_keys(const LauncherRelease& release) {
    if (release.platform.starts_with("windows-")) return {release.platform, release.platform + "-" + release.bundle};
    return {release.platform};
}

std::vector<std::string> asking_platform_keys(std::string_view target, std::string_view arch) {
    const auto platform = std::string(target) + "-" + std::string(arch);
    return {platform + "-nsis", platform};
}

std::expected<std::optional<OJson>, std::string> update_manifest(Store& store, const std::string& site_base,
                                                                 const semver::Version& current,
                                                                 std::string_view target, std::string_view arch) {
    auto launchers = store.launcher_releases();
    if (!launchers) return std::unexpected(launchers.error());
    const auto asking = asking_platform_keys(target, arch);
    const LauncherRelease* newest = nullptr;
    std::optional<semver::Version> newest_version;
    for (auto& l : *launchers) {
        const auto keys = release_platform_keys(l);
        const bool serves = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return std::find(asking.begin(), asking.end(), key) != asking.end();
        });
        if (!serves) continue;
        auto v = semver::parse_version(l.version);
        if (!v) continue;
        if (!newest_version || semver::compare(*v, *newest_version) > 0) {
            newest = &l;
            newest_version = std::move(*v);
        }
    }
    if (!newest || semver::compare(*newest_version, current) <= 0) return std::nullopt;
    OJson entry;
    entry["url"] = file_url(site_base, newest->file_key);
    entry["signature"] = newest->signature;
    OJson manifest;
    manifest["version"] = newest->version;
    manifest["notes"] = newest->notes;
    manifest["pub_date"] = rfc3339(newest->published_at);
    for (const auto& key : release_platform_keys(*newest)) manifest["platforms"][key] = entry;
    return manifest;
}

namespace {

// Stop signals are taken by the main thread alone, with sigwait; every thread
// created after this inherits the mask.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

// One of the two servers, bound to its port (already listening).
struct Listener {
    std::unique_ptr<httplib::Server> server;
    int port = 0;
};

std::expected<Listener, std::string> open_listener(const ServeOptions& o, int port, std::size_t threads,
                                                   const char* name) {
    Listener listener{make_server(o), 0};
    if (!listener.server->is_valid()) return std::unexpected(std::string("the TLS certificate or key cannot be used"));
    int socket = -1;
    common_setup(*listener.server, o, threads, name, socket);
    auto& server = *listener.server;
    listener.port = port == 0 ? server.bind_to_any_port(o.host) : (server.bind_to_port(o.host, port) ? port : -1);
    if (listener.port <= 0) return std::unexpected("cannot listen on " + o.host + " port " + std::to_string(port));
    // httplib listens with a backlog of 5: a burst of simultaneous clients
    // (the launcher's start, a benchmark) would overflow it. Listening again
    // on the same socket only changes the backlog.
    if (socket >= 0) ::listen(socket, SOMAXCONN);
    return listener;
}

// The function API on one server, the HTTP routes (launcher updates and
// published files) on the other.
void add_routes(httplib::Server& api, httplib::Server& site, ApiContext& ctx) {
    for (auto [pattern, kind] :
         {std::pair{"/api/query", FunctionKind::query}, std::pair{"/api/mutation", FunctionKind::mutation},
          std::pair{"/api/action", FunctionKind::action}}) {
        api.Post(pattern, [&ctx, kind](const httplib::Request& req, httplib::Response& res) {
            handle_api(ctx, kind, req, res);
        });
    }
    site.Get("/launcher/update", [&ctx](const httplib::Request& req, httplib::Response& res) {
        handle_update(ctx.store, ctx.site_base, req, res);
    });
    site.Get(R"(/files/([A-Za-z0-9][A-Za-z0-9._-]*))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        handle_file(ctx.store, ctx.options.file_rate_kib, req, res);
    });
}

// Serves on both listeners until a stop signal comes; the exit status.
int run_until_stopped(httplib::Server& api, httplib::Server& site, const sigset_t& stop_signals) {
    std::atomic<bool> api_ended{false}, site_ended{false};
    auto run = [](httplib::Server& server, std::atomic<bool>& ended) {
        if (!server.listen_after_bind() && !stopping) {
            listener_failed = true;
            ::kill(::getpid(), SIGTERM);
        }
        ended = true;
    };
    std::thread api_thread(run, std::ref(api), std::ref(api_ended));
    std::thread site_thread(run, std::ref(site), std::ref(site_ended));

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    stopping = true;
    // A server only stops once its listener runs: on a loaded machine a stop
    // signal can come before a listener thread has started, and stopping it then
    // would do nothing, leaving the process waiting for it for ever.
    auto stop_listening = [](httplib::Server& server, const std::atomic<bool>& ended) {
        while (!server.is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    };
    stop_listening(api, api_ended);
    stop_listening(site, site_ended);
    api_thread.join();
    site_thread.join();
    return listener_failed ? 1 : 0;
}

}  // namespace

int serve(const ServeOptions& o) {
    if (o.tls_cert.has_value() != o.tls_key.has_value()) {
        std::cerr << "--tls-cert and --tls-key go together\n";
        return 2;
    }
    auto store = Store::open(o.data);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    const sigset_t stop_signals = block_stop_signals();

    auto api = open_listener(o, o.api_port, kApiThreads, "api");
    auto site = api ? open_listener(o, o.site_port, kSiteThreads, "site") : std::unexpected(std::string());
    if (!api || !site) {
        std::cerr << (api ? site.error() : api.error()) << "\n";
        return 1;
    }

    const std::string scheme = o.tls_cert ? "https://" : "http://";
    const std::string api_base = scheme + url_host(o.host) + ":" + std::to_string(api->port);
    const std::string own_site_base = scheme + url_host(o.host) + ":" + std::to_string(site->port);
    const std::string site_base = o.public_url ? strip_trailing_slashes(*o.public_url) : own_site_base;
    ApiContext ctx{**store, o, site_base};
    add_routes(*api->server, *site->server, ctx);

    // Both sockets listen since they were bound: connections made from now on
    // wait in the backlog until the serving threads accept them.
    OJson ready;
    ready["api"] = api_base;
    ready["site"] = own_site_base;
    std::cout << ready.dump() << std::endl;

    return run_until_stopped(*api->server, *site->server, stop_signals);
}

}  // namespace av::deploy
