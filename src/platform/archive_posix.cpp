#include "platform/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <locale.h>

namespace av::platform {

ArchiveNamesInUtf8::ArchiveNamesInUtf8() {
    // One locale object for the process, never freed: readers on several
    // threads use it at once.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8);
}

ArchiveNamesInUtf8::~ArchiveNamesInUtf8() {
    if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

int open_archive_file(archive* reader, const std::filesystem::path& path, std::size_t block) {
    return archive_read_open_filename(reader, path.c_str(), block);
}

std::optional<std::string> archive_entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) return std::nullopt;
    return std::string(name);
}

}  // namespace av::platform
