/*
 * Hands libarchive the archive's wide name and turns each entry's wide name into UTF-8 text.
 */
#include "platform/archive.hpp"

#include "platform/files.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace av::platform {

// Windows keeps the names wide; nothing to set.
ArchiveNamesInUtf8::ArchiveNamesInUtf8() = default;
ArchiveNamesInUtf8::~ArchiveNamesInUtf8() = default;

int open_archive_file(archive* reader, const std::filesystem::path& path, std::size_t block) {
    return archive_read_open_filename_w(reader, path.c_str(), block);
}

std::optional<std::string> archive_entry_name(archive_entry* entry) {
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (wide == nullptr) return std::nullopt;
    // An unpaired surrogate becomes U+FFFD instead of failing the entry, so two different names
    // can come out alike.
    return path_utf8_lossy(std::filesystem::path(wide));
}

}  // namespace av::platform
