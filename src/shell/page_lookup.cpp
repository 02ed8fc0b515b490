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

}  // namespace av::shell
