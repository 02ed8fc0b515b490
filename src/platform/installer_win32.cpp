// The self-update's system calls on Windows: a private temporary folder and
// starting the installer with ShellExecuteW.

#include "platform/windows.hpp"
#include <shellapi.h>
#include <winternl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/files.hpp"
#include "platform/installer.hpp"

namespace av::platform {
namespace {

// A folder of the self-update holds one installer: one with more entries is
// not one, and is not listed further.
constexpr std::size_t kMostEntries = std::size(kInstallerFileNames);

struct FindCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }
};
using Search = std::unique_ptr<void, FindCloser>;

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

// The system's own open call, which opens a name relative to an opened folder.
NtCreateFileCall nt_create_file() {
    static const NtCreateFileCall call = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        // FARPROC is a stand-in for any function; `void (*)()` converts to
        // the real type without a cast-function-type warning.
        return ntdll ? reinterpret_cast<NtCreateFileCall>(
                           reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtCreateFile")))
                     : nullptr;
    }();
    return call;
}

bool is_installer_name(std::wstring_view name) {
    for (const std::string_view installer : kInstallerFileNames) {
        if (name == path_from_utf8(installer).native()) return true;
    }
    return false;
}

// What the opened file or folder is, without following it.
std::optional<DWORD> attributes_of(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
    return tag.FileAttributes;
}

bool mark_for_removal(HANDLE handle) {
    FILE_DISPOSITION_INFO removal{};
    removal.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &removal, sizeof removal) != 0;
}

struct Entry {
    std::wstring name;
    DWORD attributes = 0;
};

// The entries of the opened folder ("." and ".." left out), listed through
// its handle; nothing when they cannot be listed or are more than a folder of
// the self-update holds.
std::optional<std::vector<Entry>> entries_of(HANDLE folder) {
    std::vector<Entry> entries;
    alignas(LONGLONG) std::byte buffer[8 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) return entries;
            return std::nullopt;
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.push_back({std::move(name), info->FileAttributes});
            if (entries.size() > kMostEntries) return std::nullopt;
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Removes the installer `name` of the opened folder, opened through the
// folder's handle (never a link found at that name).
bool remove_installer(HANDLE folder, const std::wstring& name) {
    const NtCreateFileCall create = nt_create_file();
    if (create == nullptr) return false;
    UNICODE_STRING text{};
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE raw = nullptr;
    const NTSTATUS opened =
        create(&raw, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &status, nullptr, 0,
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (opened < 0) return false;
    const Handle file(raw);
    const auto kind = attributes_of(raw);
    if (!kind || (*kind & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return false;
    return mark_for_removal(raw);
}

// Removes one folder of the self-update, as remove_ended_installer_folders says.
bool remove_installer_folder(const std::filesystem::path& path) {
    HANDLE raw = ::CreateFileW(extended_path(path).c_str(),
                               DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return false;
    const Handle folder(raw);
    const auto kind = attributes_of(raw);
    if (!kind || (*kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (*kind & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if (!owned_by_current_user(raw)) return false;
    const auto entries = entries_of(raw);
    if (!entries) return false;
    for (const Entry& entry : *entries) {
        if (!is_installer_name(entry.name) ||
            (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            return false;
        }
    }
    for (const Entry& entry : *entries) {
        if (!remove_installer(raw, entry.name)) return false;
    }
    // Gone once its handle closes; refused while something is left in it.
    return mark_for_removal(raw);
}

}  // namespace

std::size_t remove_ended_installer_folders(const std::filesystem::path& temporary_folder) {
    // The system lists only the names with the prefix: a large temporary
    // folder costs a search, not a walk through every entry here.
    const std::wstring prefix = path_from_utf8(kInstallerFolderPrefix).native();
    const std::filesystem::path pattern = extended_path(temporary_folder) / (prefix + L"*");
    WIN32_FIND_DATAW found{};
    const Search search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (search.get() == INVALID_HANDLE_VALUE) return 0;
    std::size_t removed = 0;
    do {
        const std::wstring_view name(found.cFileName);
        if (!name.starts_with(prefix) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        if (remove_installer_folder(temporary_folder / std::wstring(name))) ++removed;
    } while (::FindNextFileW(search.get(), &found));
    return removed;
}

std::expected<std::filesystem::path, std::string> make_private_temp_folder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH)
        return std::unexpected("no temporary folder: " + os_error_text(static_cast<int>(GetLastError())));
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::path(base) / (path_from_utf8(kInstallerFolderPrefix).native() + std::to_wstring(random()));
        // The user's temporary folder only admits its owner; a fresh name that
        // did not exist before keeps the folder ours.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return std::unexpected("the temporary folder could not be created: " +
                                   os_error_text(static_cast<int>(error)));
        }
    }
    return std::unexpected(std::string("the temporary folder could not be created"));
}

std::expected<void, std::string> start_installer(const std::string& program, const std::string& parameters) {
    // Both texts are UTF-8; the wide forms are what the system reads.
    const std::wstring file = path_from_utf8(program).native();
    const std::wstring params = path_from_utf8(parameters).native();
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr, SW_SHOW);
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code > 32) return {};
    switch (code) {
        case 0:
        case SE_ERR_OOM: return std::unexpected(std::string("the system is out of memory or resources"));
        case SE_ERR_SHARE: return std::unexpected(std::string("a sharing violation occurred"));
        case SE_ERR_NOASSOC: return std::unexpected(std::string("no application is associated with the installer"));
        case SE_ERR_DDEBUSY:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDETIMEOUT: return std::unexpected(std::string("the DDE transaction failed"));
        case SE_ERR_DLLNOTFOUND: return std::unexpected(std::string("the specified DLL was not found"));
        // The other codes are the system's own (file or path not found,
        // access denied, not a program).
        default: return std::unexpected("the installer could not be started: " + os_error_text(static_cast<int>(code)));
    }
}

}  // namespace av::platform
