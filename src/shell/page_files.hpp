#pragma once
// The page files compiled into the launcher and the rule that serves them.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace av::shell {

struct PageFile {
    std::string_view path;  // served path, e.g. "/index.html"
    std::string_view mime;
    std::string_view bytes;
};

std::span<const PageFile> page_files();

// The Content-Security-Policy sent with every page file, by both shells: the
// page's scripts, styles, fonts and images come from its own origin only (a
// style attribute of the page's markup aside), no inline script, no eval, no
// plug-in, no frame, no form target and no connection (the page talks to the
// core through the bridge alone), and no page may frame it. index.html states
// the same in a meta element, which cannot say frame-ancestors.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; img-src 'self'; "
    "font-src 'self'; connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The response head lines of a page file beyond its status, CRLF-separated:
// "Content-Type: <mime>" and "Content-Security-Policy: <kPagePolicy>".
std::string response_headers(const PageFile& file);

// The file for a request path: the path itself, else the path + ".html", else
// the path + "/index.html", else "index.html". Null only when no page is there.
const PageFile* lookup_page_file(std::span<const PageFile> files, std::string_view request_path);

// The path of a URL on the page's own origin (for example
// "https://app.localhost"): what follows the origin, up to a query or a
// fragment, "/" when nothing does. Nothing when the URL is on another origin,
// including one that merely starts with the same letters. Both windows hold
// the page's documents and calls to this one rule.
std::optional<std::string_view> path_on_origin(std::string_view url, std::string_view origin);

}  // namespace av::shell
