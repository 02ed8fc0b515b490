#pragma once
// The calls of the archive reader (libarchive) whose form differs between
// systems: how a file is opened by name and in which form entry names are
// read. One implementation per system (archive_posix.cpp, archive_win32.cpp),
// in the library av_platform_archive, so that only the extraction links the
// reader.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

struct archive;
struct archive_entry;

namespace av::platform {

// While it lives, the calling thread reads archive entry names as UTF-8. On
// POSIX systems the reader gives names in the thread's character type, and in
// the C locale (a process that never set one) a name outside ASCII has no
// form at all: the thread takes a UTF-8 locale until this ends. On Windows the
// names are read wide and nothing is set.
class ArchiveNamesInUtf8 {
public:
    ArchiveNamesInUtf8();
    ~ArchiveNamesInUtf8();
    ArchiveNamesInUtf8(const ArchiveNamesInUtf8&) = delete;
    ArchiveNamesInUtf8& operator=(const ArchiveNamesInUtf8&) = delete;

private:
    void* previous_ = nullptr;  // the thread's locale before, if one was set
};

// Opens `path` in the reader `reader` with blocks of `block` bytes (by its
// wide name on Windows); the reader's status code.
int open_archive_file(archive* reader, const std::filesystem::path& path, std::size_t block);

// The entry's name in UTF-8, or nothing when it has none. On Windows the
// wide form is read: the reader's UTF-8 form goes through the ANSI code page
// and loses what that page cannot hold (Japanese on a Western system).
std::optional<std::string> archive_entry_name(archive_entry* entry);

}  // namespace av::platform
