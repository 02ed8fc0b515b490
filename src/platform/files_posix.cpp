#include "platform/files.hpp"

#include "lib/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace av::platform {

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    const auto fail = [&](int code, bool close_first) {
        if (close_first) ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(os_error_text(code));
    };
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno, true);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) return fail(errno, true);
    if (::close(fd) != 0) return fail(errno, false);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno, false);
    return {};
}

}  // namespace av::platform
