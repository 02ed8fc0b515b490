#include "account/replace_file.hpp"

#include "lib/os_error.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>

namespace av::account {
namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::wstring name = L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                        std::to_wstring(counter.fetch_add(1)) + L"." + std::to_wstring(random() & 0xFFFFFF) + L".tmp";
    return target.parent_path() / name;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
    auto temporary = temporary_beside(target);
    auto fail = [&](DWORD error) -> std::expected<void, std::string> {
        DeleteFileW(temporary.c_str());
        return std::unexpected(os_error_text(static_cast<int>(error)));
    };
    {
        HANDLE raw = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (raw == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
        Handle file(raw);
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr)) return fail(GetLastError());
            written += n;
        }
        if (!FlushFileBuffers(file.get())) return fail(GetLastError());
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(GetLastError());
    }
    return {};
}

}  // namespace av::account
