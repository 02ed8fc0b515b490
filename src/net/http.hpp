#pragma once
// The launcher's HTTP layer, on libcurl's multi interface.
//
// One thread (the engine's, below) owns the multi handle and drives every
// transfer; callers hand it requests through a queue and are resumed on a
// runtime worker when their data arrives, never on the transfer thread. No
// thread waits on a socket, and many transfers in flight do not delay one
// another.
//
// Every request gets a fresh easy handle and a fresh connection (nothing is
// cached between requests: no connection reuse, DNS cache, TLS session or
// cookie), unless it asks to share connections (Request::share_connection).
// Defaults, as a plain HTTP client has them: Accept "*/*", no
// Accept-Encoding (no compressed bodies), up to 10 redirects followed, TLS
// verified against the system's trust store (whose certificate file
// SSL_CERT_FILE names, when set, as OpenSSL has it), no limit on the total
// time of a request (only a request's own stall limit ends one that receives
// nothing, below), proxies from the environment (https through a CONNECT
// tunnel: the response is the server's, never the proxy's answer to CONNECT).
// Only http and https URLs are accepted, also as redirect targets.
//
// Failure texts (one line each):
//   "builder error"                          the URL cannot be parsed
//   "builder error for url (URL)"            a scheme other than http/https
//   "error sending request for url (URL)"    no connection, name resolution, TLS,
//                                            the request cannot be sent or no
//                                            response head arrives
//   "error following redirect for url (URL)" more than 10 redirects
//   "error reading a body from connection"   the body breaks off (connection
//                                            closed before the declared length,
//                                            malformed chunked framing)
//   "builder error: invalid header value for url (URL)"
//                                            a header name, header value, bearer
//                                            or user agent that cannot stand in
//                                            a request head (see fits_header_value)
//   "operation timed out (nothing received for N s) for url (URL)"
//                                            with a stall limit of N seconds:
//                                            no byte of the response head came
//                                            for N s (connecting and the TLS
//                                            handshake included)
//   "operation timed out while reading a body from connection (nothing received for N s)"
//                                            no byte of the body came for N s
//   "response body larger than N bytes for url (URL)"
//                                            a whole-body transfer with a body
//                                            limit of N bytes: the declared
//                                            length or the bytes received go
//                                            past it (the transfer ends then)
// A stream paused because its reader has not caught up is not stalled: its
// time starts again when it resumes.
// A status from 400 to 599 is not a failure of fetch/open: callers that treat
// it as one use status_failure(), which gives
//   "HTTP status client error (404 Not Found) for url (URL)"
//   "HTTP status server error (500 Internal Server Error) for url (URL)".
// URL is always the URL of the request as the caller gave it. fetch() reports
// a body that broke off only when the status is 2xx: with any other status the
// caller fails on the status, as it looks at it before the body.
// An HTTP client that cannot be built (libcurl out of memory) is an internal
// fault: the process ends with "the HTTP client could not be built".
//
// The bearer credential is sent as "Authorization: Bearer ..." and is never
// part of any text this layer produces; transfers are never traced.

#include "lib/config.hpp"
#include "lib/task.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace av::http {

// The transfer thread. Its construction sets libcurl up (once, by its owner,
// on the owner's thread) and starts the thread; its destruction stops and
// joins the thread and releases libcurl. fetch() and open() hand their
// transfers to the engine that runs. The application context owns the one
// that runs, after its runtime (which resumes the readers) has started and
// once that runtime's threads have stopped; a test program without a context
// owns its own. One runs at a time. A transfer asked for while none runs is a
// fault of the program: the process ends with "the HTTP engine is not running".
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    class Loop;

private:
    std::unique_ptr<Loop> loop_;
};

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";  // "POST" sends `body`; other methods are sent as given
    std::string url;
    std::vector<Header> headers;  // added to the defaults; an empty value removes a default header
    std::string body;
    std::optional<std::string> bearer;  // sent as Authorization: Bearer ..., never printed
    std::string user_agent;             // no User-Agent header when empty
    // The request fails when nothing arrives for this long; zero: no limit.
    std::chrono::seconds stall_limit{0};
    // fetch() only: the request fails as soon as the body is known to be
    // longer than this many bytes; zero: no limit. Streams are read chunk by
    // chunk and their readers keep their own limits.
    std::uint64_t body_limit = 0;
    // Whether the request may go over a connection an earlier sharing request
    // left open, and leave its own open for the next one (the byte ranges of
    // one package). Other requests never share theirs.
    bool share_connection = false;
};

// Whether `value` can stand in a header value as it is: no control character
// (bytes 0 to 31 but the tab, and 127), so no line break that would end the
// header and start another.
bool fits_header_value(std::string_view value);

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the final response, in arrival order
    std::string body;
    std::optional<std::uint64_t> content_length;  // the declared length, when declared
};

// The request settings every request of the launcher starts from: the
// launcher's user agent, otherwise the HTTP layer's defaults. A new one per
// backend call and per download; nothing is shared between uses.
Request client(const Config& config);

// Whole-body transfer (backend calls, small documents).
Task<std::expected<Response, std::string>> fetch(Request request);

struct Transfer;

// A response whose body is read chunk by chunk (downloads). Each piece that the
// connection delivers (at most 256 KiB) is one chunk. At most about 1 MiB of
// unread body is held: beyond that the transfer is paused until the reader
// catches up. Destroying the stream before the end aborts the transfer.
class Stream {
public:
    explicit Stream(std::shared_ptr<Transfer> transfer);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    long status() const;
    // The length the server declared (Content-Length), if it declared one.
    std::optional<std::uint64_t> content_length() const;
    const std::vector<Header>& headers() const;

    // The next chunk of the body; an empty chunk at the end of the body; or the
    // failure text ("error reading a body from connection" when it breaks off).
    // Awaited by one reader at a time.
    Task<std::expected<std::string, std::string>> next();

private:
    std::shared_ptr<Transfer> transfer_;
};

// Streamed transfer: completes once the head of the final response arrived
// (status, headers, declared length), or with a failure text.
Task<std::expected<std::unique_ptr<Stream>, std::string>> open(Request request);

// The value of the header `name` (compared without regard to case) among
// `headers`; the last one when it came more than once; nothing without it.
std::optional<std::string> header_value(const std::vector<Header>& headers, std::string_view name);

// The canonical reason phrase of a status ("Not Found"), or
// "<unknown status code>".
std::string reason_phrase(long status);

// For a status from 400 to 599, the failure text tied to `url`; otherwise nothing.
std::optional<std::string> status_failure(long status, const std::string& url);

}  // namespace av::http
