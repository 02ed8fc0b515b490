#include "net/http.hpp"

#include "lib/runtime.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace av::http {

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;     // largest piece one write callback delivers
constexpr std::size_t kUnreadBound = 1024 * 1024;  // a stream pauses beyond this much unread body
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStrDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// A client that cannot be built is a fault of the installation, not an error
// for the page.
[[noreturn]] void internal_fault() {
    std::fputs("the HTTP client could not be built\n", stderr);
    std::abort();
}

using Clock = std::chrono::steady_clock;

std::string sending_failure(const std::string& url) { return "error sending request for url (" + url + ")"; }
const char* const kBodyFailure = "error reading a body from connection";

std::string too_large_failure(const Request& request) {
    return "response body larger than " + std::to_string(request.body_limit) + " bytes for url (" + request.url + ")";
}

// Whether a whole body of `size` bytes goes past the request's limit.
bool past_limit(const Request& request, std::uint64_t size) {
    return request.body_limit > 0 && size > request.body_limit;
}

std::string stall_failure(const Request& request, bool head_ready) {
    const std::string quiet = "nothing received for " + std::to_string(request.stall_limit.count()) + " s";
    if (head_ready) return "operation timed out while reading a body from connection (" + quiet + ")";
    return "operation timed out (" + quiet + ") for url (" + request.url + ")";
}

}  // namespace

// One request in flight. The transfer thread owns `easy` while the transfer
// runs; everything under `mutex` is shared with the awaiting reader.
struct Transfer {
    enum class Mode { whole, stream };

    Transfer(Request r, Mode m) : request(std::move(r)), mode(m) {}

    Request request;
    Mode mode;
    EasyPtr easy;
    SlistPtr header_list;

    // Transfer-thread state while the head is read.
    std::vector<Header> pending_headers;
    // Transfer-thread state: when the peer last sent something (or the
    // transfer started, or resumed after a pause).
    Clock::time_point last_received;
    bool saw_location = false;
    bool saw_status_line = false;  // the head being read began with an HTTP status line

    std::mutex mutex;
    std::coroutine_handle<> waiter;
    bool head_ready = false;
    long status = 0;
    std::vector<Header> headers;
    std::optional<std::uint64_t> content_length;
    std::string body;                // whole mode
    std::deque<std::string> chunks;  // stream mode: unread pieces
    std::size_t unread = 0;
    bool paused = false;
    bool resume_requested = false;
    bool finished = false;
    bool too_large = false;  // whole mode: the body went past the request's limit
    std::optional<std::string> failure;
};

namespace {

// Wakes the reader, if one waits, on a runtime worker.
void wake(Transfer& t, std::unique_lock<std::mutex>& lock) {
    auto h = std::exchange(t.waiter, {});
    lock.unlock();
    if (h) rt::spawn([h] { h.resume(); });
}

// co_await until(t, pred): suspends until pred(t) holds (checked under the lock).
template <class Pred>
auto until(Transfer& t, Pred pred) {
    struct Awaiter {
        Transfer& t;
        Pred pred;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(t.mutex);
            if (pred(t)) return false;
            t.waiter = h;
            return true;
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{t, std::move(pred)};
}

}  // namespace

// The transfer thread and its multi handle.
class Engine::Loop {
public:
    Loop() {
        multi_.reset(curl_multi_init());
        if (!multi_) internal_fault();
        thread_ = std::thread([this] { run(); });
    }
    ~Loop() {
        post([this] { stopping_ = true; });
        thread_.join();
        for (auto& [easy, transfer] : running_) curl_multi_remove_handle(multi_.get(), easy);
        running_.clear();
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Runs `op` on the transfer thread.
    void post(std::function<void()> op) {
        {
            std::lock_guard lock(inbox_mutex_);
            inbox_.push_back(std::move(op));
        }
        curl_multi_wakeup(multi_.get());
    }

    void add(std::shared_ptr<Transfer> t) {
        post([this, t = std::move(t)]() mutable {
            CURL* easy = t->easy.get();
            t->last_received = Clock::now();
            if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
                finish(*t, CURLE_FAILED_INIT);
                return;
            }
            running_.emplace(easy, std::move(t));
        });
    }

    void resume(const std::shared_ptr<Transfer>& t) {
        post([this, t] {
            if (!running_.contains(t->easy.get())) return;
            {
                std::lock_guard lock(t->mutex);
                t->paused = false;
                t->resume_requested = false;
            }
            t->last_received = Clock::now();
            curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
        });
    }

    void abort(const std::shared_ptr<Transfer>& t) {
        post([this, t] {
            auto it = running_.find(t->easy.get());
            if (it == running_.end()) return;
            curl_multi_remove_handle(multi_.get(), it->first);
            running_.erase(it);
        });
    }

private:
    void run() {
        while (!stopping_) {
            std::deque<std::function<void()>> ops;
            {
                std::lock_guard lock(inbox_mutex_);
                ops.swap(inbox_);
            }
            for (auto& op : ops) op();
            if (stopping_) break;
            int still_running = 0;
            curl_multi_perform(multi_.get(), &still_running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode result = msg->data.result;
                auto it = running_.find(easy);
                if (it == running_.end()) continue;
                auto t = std::move(it->second);
                running_.erase(it);
                curl_multi_remove_handle(multi_.get(), easy);
                finish(*t, result);
            }
            const int wait_ms = end_stalled();
            curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
        }
    }

    // Ends the transfers whose peer has sent nothing for their stall limit, and
    // gives how long the loop may wait before the next one is due (at most 10 s).
    int end_stalled() {
        constexpr auto kLongestWait = std::chrono::milliseconds(10000);
        auto wait = kLongestWait;
        const auto now = Clock::now();
        for (auto it = running_.begin(); it != running_.end();) {
            Transfer& t = *it->second;
            bool paused = false;
            {
                std::lock_guard lock(t.mutex);
                paused = t.paused;
            }
            // A paused stream waits for its reader, not for the peer.
            if (t.request.stall_limit.count() <= 0 || paused) {
                ++it;
                continue;
            }
            const auto deadline = t.last_received + t.request.stall_limit;
            if (now >= deadline) {
                auto stalled = std::move(it->second);
                curl_multi_remove_handle(multi_.get(), it->first);
                it = running_.erase(it);
                fail_stalled(*stalled);
                continue;
            }
            // Rounded up, so that the loop does not wake just before the deadline.
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            ++it;
        }
        return static_cast<int>(wait.count());
    }

    static void fail_stalled(Transfer& t) {
        std::unique_lock lock(t.mutex);
        t.failure = stall_failure(t.request, t.head_ready);
        t.finished = true;
        wake(t, lock);
    }

    static void finish(Transfer& t, CURLcode result) {
        std::unique_lock lock(t.mutex);
        if (result == CURLE_OK) {
            if (!t.head_ready) {
                long status = 0;
                curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
                t.status = status;
                t.headers = std::move(t.pending_headers);
                t.head_ready = true;
            }
        } else if (t.too_large) {
            t.failure = too_large_failure(t.request);
        } else if (result == CURLE_TOO_MANY_REDIRECTS) {
            t.failure = "error following redirect for url (" + t.request.url + ")";
        } else if (t.head_ready) {
            t.failure = kBodyFailure;
        } else {
            t.failure = sending_failure(t.request.url);
        }
        t.finished = true;
        wake(t, lock);
    }

    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::thread thread_;
    std::mutex inbox_mutex_;
    std::deque<std::function<void()>> inbox_;
    bool stopping_ = false;                               // transfer thread only
    std::map<CURL*, std::shared_ptr<Transfer>> running_;  // transfer thread only
};

namespace {

// The loop of the engine that runs: set by its construction, cleared by its
// destruction once its thread is joined. It owns nothing.
std::atomic<Engine::Loop*> running{nullptr};

Engine::Loop& engine() {
    Engine::Loop* loop = running.load(std::memory_order_acquire);
    if (!loop) {
        std::fputs("the HTTP engine is not running\n", stderr);
        std::abort();
    }
    return *loop;
}

}  // namespace

Engine::Engine() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) internal_fault();
    loop_ = std::make_unique<Loop>();
    Loop* none = nullptr;
    if (!running.compare_exchange_strong(none, loop_.get(), std::memory_order_acq_rel)) {
        std::fputs("a second HTTP engine was started while one runs\n", stderr);
        std::abort();
    }
}

Engine::~Engine() {
    loop_.reset();
    running.store(nullptr, std::memory_order_release);
    curl_global_cleanup();
}

namespace {

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_received = Clock::now();
    std::string_view line(data, size * count);
    if (t.head_ready) return line.size();  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
        t.pending_headers.clear();
        t.saw_location = false;
        t.saw_status_line = true;
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        const bool after_status_line = std::exchange(t.saw_status_line, false);
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // Not the final head: a proxy's answer to CONNECT (no server status
        // yet), an interim answer, or a redirect that will be followed.
        if (!after_status_line || status == 0 || status / 100 == 1 || (status / 100 == 3 && t.saw_location)) {
            t.pending_headers.clear();
            t.saw_location = false;
            return line.size();
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::unique_lock lock(t.mutex);
        t.status = status;
        t.headers = std::move(t.pending_headers);
        t.pending_headers.clear();
        if (length >= 0) t.content_length = static_cast<std::uint64_t>(length);
        t.head_ready = true;
        // A declared length past the limit ends the transfer before its body.
        if (t.mode == Transfer::Mode::whole && t.content_length && past_limit(t.request, *t.content_length)) {
            t.too_large = true;
            return 0;
        }
        if (t.mode == Transfer::Mode::stream) {
            wake(t, lock);
        }
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        Header h{trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
        if (iequals(h.name, "location")) t.saw_location = true;
        t.pending_headers.push_back(std::move(h));
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_received = Clock::now();
    std::unique_lock lock(t.mutex);
    if (t.mode == Transfer::Mode::whole) {
        if (past_limit(t.request, t.body.size() + std::uint64_t{n})) {
            t.too_large = true;
            return 0;  // ends the transfer
        }
        t.body.append(data, n);
        return n;
    }
    if (t.unread > 0 && t.unread + n > kUnreadBound) {
        // curl hands this same piece again once the transfer is resumed.
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t.chunks.emplace_back(data, n);
    t.unread += n;
    wake(t, lock);
    return n;
}

// Checks the URL the way a strict URL parser would: it must parse on its own
// (no guessed scheme) and use http or https.
std::optional<std::string> check_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "builder error";
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return "builder error";
    std::unique_ptr<char, CurlStrDeleter> scheme(raw);
    std::string_view s(scheme.get());
    if (!iequals(s, "http") && !iequals(s, "https")) return "builder error for url (" + url + ")";
    return std::nullopt;
}

// A header name is a token of RFC 9110: letters, digits and a few symbols.
bool is_header_name(std::string_view name) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != std::string_view::npos;
    });
}

// Every name and value of the request head, checked before any of it is
// written: text from outside (a token) must not add lines to the head.
bool head_fits(const Request& r) {
    const bool headers_fit = std::all_of(r.headers.begin(), r.headers.end(), [](const Header& h) {
        return is_header_name(h.name) && fits_header_value(h.value);
    });
    return headers_fit && fits_header_value(r.user_agent) && (!r.bearer || fits_header_value(*r.bearer));
}

std::expected<std::shared_ptr<Transfer>, std::string> prepare(Request request, Transfer::Mode mode) {
    if (auto bad = check_url(request.url)) return std::unexpected(*bad);
    if (!head_fits(request))
        return std::unexpected("builder error: invalid header value for url (" + request.url + ")");
    auto t = std::make_shared<Transfer>(std::move(request), mode);
    engine();  // libcurl is set up by the engine, before the first handle
    t->easy.reset(curl_easy_init());
    if (!t->easy) internal_fault();
    CURL* easy = t->easy.get();
    const Request& r = t->request;

    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Nothing survives a request: own connection, no DNS or TLS session cache.
    // Only the requests that ask to share connections leave theirs open for
    // the next such request to the same server.
    if (!r.share_connection) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // Through a proxy's tunnel, only the server's answer is the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The trust store is the system's, as OpenSSL names it: SSL_CERT_FILE
    // replaces its certificate file.
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file);
    }
    if (!r.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, r.user_agent.c_str());

    if (r.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else if (r.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (!r.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        }
    }

    // curl would add "Expect: 100-continue" to larger bodies; a plain client does not.
    std::vector<std::string> lines{"Expect:"};
    for (const auto& h : r.headers) lines.push_back(h.value.empty() ? h.name + ":" : h.name + ": " + h.value);
    if (r.bearer) lines.push_back("Authorization: Bearer " + *r.bearer);
    for (const auto& line : lines) {
        curl_slist* next = curl_slist_append(t->header_list.get(), line.c_str());
        if (!next) return std::unexpected(sending_failure(r.url));
        t->header_list.release();
        t->header_list.reset(next);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list.get());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    if (mode == Transfer::Mode::stream) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
    return t;
}

}  // namespace

Task<std::expected<Response, std::string>> fetch(Request request) {
    auto prepared = prepare(std::move(request), Transfer::Mode::whole);
    if (!prepared) co_return std::unexpected(prepared.error());
    std::shared_ptr<Transfer> t = std::move(*prepared);
    engine().add(t);
    co_await until(*t, [](Transfer& x) { return x.finished; });
    std::lock_guard lock(t->mutex);
    // A caller looks at the status before the body: with a status outside
    // 2xx, a body that broke off is not the failure to report.
    const bool body_matters = !t->head_ready || (t->status >= 200 && t->status <= 299);
    if (t->failure && body_matters) co_return std::unexpected(*t->failure);
    Response response;
    response.status = t->status;
    response.headers = std::move(t->headers);
    response.body = std::move(t->body);
    response.content_length = t->content_length;
    co_return response;
}

Task<std::expected<std::unique_ptr<Stream>, std::string>> open(Request request) {
    auto prepared = prepare(std::move(request), Transfer::Mode::stream);
    if (!prepared) co_return std::unexpected(prepared.error());
    std::shared_ptr<Transfer> t = std::move(*prepared);
    engine().add(t);
    co_await until(*t, [](Transfer& x) { return x.head_ready || x.finished; });
    {
        std::lock_guard lock(t->mutex);
        if (!t->head_ready) co_return std::unexpected(t->failure.value_or(sending_failure(t->request.url)));
    }
    co_return std::make_unique<Stream>(std::move(t));
}

Stream::Stream(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

Stream::~Stream() {
    if (!transfer_) return;
    bool finished = false;
    {
        std::lock_guard lock(transfer_->mutex);
        finished = transfer_->finished;
    }
    if (!finished) engine().abort(transfer_);
}

long Stream::status() const { return transfer_->status; }
std::optional<std::uint64_t> Stream::content_length() const { return transfer_->content_length; }
const std::vector<Header>& Stream::headers() const { return transfer_->headers; }

Task<std::expected<std::string, std::string>> Stream::next() {
    std::shared_ptr<Transfer> t = transfer_;
    co_await until(*t, [](Transfer& x) { return !x.chunks.empty() || x.finished; });
    bool ask_resume = false;
    std::string chunk;
    {
        std::lock_guard lock(t->mutex);
        if (t->chunks.empty()) {
            if (t->failure) co_return std::unexpected(*t->failure);
            co_return std::string();
        }
        chunk = std::move(t->chunks.front());
        t->chunks.pop_front();
        t->unread -= chunk.size();
        if (t->paused && !t->resume_requested && t->unread <= kUnreadBound / 2) {
            t->resume_requested = true;
            ask_resume = true;
        }
    }
    if (ask_resume) engine().resume(t);
    co_return chunk;
}

std::optional<std::string> header_value(const std::vector<Header>& headers, std::string_view name) {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (iequals(it->name, name)) return it->value;
    }
    return std::nullopt;
}

bool fits_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

Request client(const Config& config) {
    Request request;
    request.user_agent = config.user_agent;
    return request;
}

std::string reason_phrase(long status) {
    static const std::map<long, const char*> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto it = phrases.find(status);
    return it == phrases.end() ? std::string("<unknown status code>") : std::string(it->second);
}

std::optional<std::string> status_failure(long status, const std::string& url) {
    const char* kind = nullptr;
    if (status >= 400 && status <= 499)
        kind = "HTTP status client error (";
    else if (status >= 500 && status <= 599)
        kind = "HTTP status server error (";
    else
        return std::nullopt;
    return kind + std::to_string(status) + " " + reason_phrase(status) + ") for url (" + url + ")";
}

}  // namespace av::http
