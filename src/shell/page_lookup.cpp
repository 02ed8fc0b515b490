#include "shell/page_files.hpp"

#include <string>

namespace av::shell {

namespace {
const PageFile* find(std::span<const PageFile> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}
}  // namespace

const PageFile* lookup_page_file(std::span<const PageFile> files, std::string_view request_path) {
    std::string path(request_path);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (const PageFile* file = find(files, candidate)) return file;
    }
    return nullptr;
}

std::string response_headers(const PageFile& file) {
    std::string headers = "Content-Type: ";
    headers += file.mime;
    headers += "\r\nContent-Security-Policy: ";
    headers += kPagePolicy;
    return headers;
}

std::optional<std::string_view> path_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || !url.starts_with(origin)) return std::nullopt;
    std::string_view rest = url.substr(origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::string_view("/");
    return rest;
}

}  // namespace av::shell
