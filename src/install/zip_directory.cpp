/*
 * Lists what a zip archive says of its entries without extracting them. The reader finds the end
 * record in the file's tail, takes the directory's size and entry count from it or from its zip64
 * counterpart, loads the directory as one block and walks its records. Each record becomes one
 * entry, with large values completed from its extra field and its offset moved to a real file
 * position. Declared numbers are checked before they size a buffer or a loop, and the helpers for
 * decoding numbers and reading at a position hold no state.
 */
#include "install/zip_directory.hpp"

#include "platform/os_error.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

namespace av::install {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// A 32-bit field holding this value is a marker, not a number: the real value is stored in a zip64
// structure.
constexpr std::uint64_t kNotIn32Bits = 0xFFFFFFFF;

// Fills in the members of `entry` whose 32-bit fields hold 0xFFFFFFFF from its
// zip64 extra field (id 1), which holds them in this order: uncompressed size,
// compressed size, local header offset. A member the field lacks stays as it
// was.
void apply_zip64(const unsigned char* extra, std::size_t length, ZipDirectoryEntry& entry) {
    std::size_t at = 0;
    // Each block has a 2-byte id and a 2-byte size before its data, so fewer than 4 bytes left
    // cannot start another.
    while (at + 4 <= length) {
        const std::uint64_t id = little_endian(extra + at, 2);
        const std::size_t size = little_endian(extra + at + 2, 2);
        // A block claiming more bytes than remain ends the walk, which keeps the reads below
        // inside the extra field.
        if (at + 4 + size > length) return;
        if (id == 1) {
            const unsigned char* field = extra + at + 4;
            std::size_t used = 0;
            for (std::uint64_t* member :
                 {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
                // A member without the marker takes no bytes in the field. If only the compressed
                // size is marked, the field's first 8 bytes are that size.
                if (*member != kNotIn32Bits) continue;
                if (used + 8 > size) return;
                *member = little_endian(field + used, 8);
                used += 8;
            }
            return;
        }
        at += 4 + size;
    }
}

}  // namespace

std::uint64_t little_endian(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    // Starts from the last, most significant byte: for the bytes 34 12 (hex), value is 0x12, then
    // 0x1234.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Seeks from the start on every call, so callers need not care where an earlier read left the
// file.
bool read_at(std::FILE* file, std::uint64_t offset, unsigned char* out, std::size_t size) {
    return platform::seek_file(file, static_cast<std::int64_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, file) == size;
}

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(const std::filesystem::path& path) {
    const auto unreadable = [] {
        return std::unexpected(std::string("Extraction impossible : the central directory cannot be read"));
    };
    File file(platform::open_file(path, "rb"), &std::fclose);
    if (!file) return std::unexpected(errno_error_text(errno));
    if (platform::seek_file(file.get(), 0, SEEK_END) != 0) return unreadable();
    const std::int64_t end_offset = platform::tell_file(file.get());
    if (end_offset < 0) return unreadable();
    const auto size = static_cast<std::uint64_t>(end_offset);
    // The end record (22 bytes and a comment of at most 65535) closes the file.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535);
    std::vector<unsigned char> tail(tail_size);
    // The 22-byte minimum also guarantees that the first index of the search below does not wrap
    // below zero.
    if (tail_size < 22 || !read_at(file.get(), size - tail_size, tail.data(), tail_size)) return unreadable();
    std::optional<std::size_t> end_record;
    // Searches backwards, so the match nearest the end of the file wins. The decrement happens in
    // the test: with a 22-byte tail, i starts at 1 and the body sees index 0.
    for (std::size_t i = tail_size - 22 + 1; i-- > 0;) {
        if (little_endian(&tail[i], 4) == 0x06054b50) {
            end_record = i;
            break;
        }
    }
    if (!end_record) return unreadable();
    const unsigned char* end = &tail[*end_record];
    // Turns the index in the tail into a file position: in a 100000-byte file the tail starts at
    // 34443, so index 65535 is position 99978.
    const std::uint64_t end_position = size - tail_size + *end_record;
    std::uint64_t count = little_endian(end + 10, 2);
    std::uint64_t directory_size = little_endian(end + 12, 4);
    std::uint64_t directory_end = end_position;
    std::uint64_t stored_directory_offset = little_endian(end + 16, 4);
    if (count == 0xFFFF || directory_size == kNotIn32Bits || little_endian(end + 16, 4) == kNotIn32Bits) {
        // Zip64: a locator just before the end record points at the larger record.
        unsigned char locator[20];
        unsigned char record[56];
        // The test on end_position comes first because the subtraction after it would wrap for a
        // record nearer the start than 20 bytes.
        if (end_position < 20 || !read_at(file.get(), end_position - 20, locator, 20) ||
            little_endian(locator, 4) != 0x07064b50) {
            return unreadable();
        }
        directory_end = little_endian(locator + 8, 8);
        if (!read_at(file.get(), directory_end, record, 56) || little_endian(record, 4) != 0x06064b50)
            return unreadable();
        count = little_endian(record + 32, 8);
        directory_size = little_endian(record + 40, 8);
        stored_directory_offset = little_endian(record + 48, 8);
    }
    // Checked once both sources have had their say, since the zip64 count is 64 bits wide and
    // replaces the 16-bit one.
    if (count > kMaxEntries) {
        return std::unexpected("Extraction impossible : the archive holds more than " + std::to_string(kMaxEntries) +
                               " entries");
    }
    // Measured back from its end, so that data placed before the archive does not matter.
    if (directory_size > directory_end || directory_size > (std::uint64_t{1} << 28)) return unreadable();
    // The size is at most 256 MiB here, so a false number in the end record cannot ask for an
    // unbounded allocation.
    std::vector<unsigned char> directory(directory_size);
    if (!read_at(file.get(), directory_end - directory_size, directory.data(), directory.size())) return unreadable();
    // Bytes placed before the archive shift every stored offset by their count.
    const std::uint64_t directory_start = directory_end - directory_size;
    // Example: a directory of 300 bytes ending at 1500 starts at 1200. If the archive recorded
    // 1000, shift is 200 and a local header stored at 0 is really at 200.
    const std::uint64_t shift =
        directory_start >= stored_directory_offset ? directory_start - stored_directory_offset : 0;
    std::vector<ZipDirectoryEntry> entries;
    // A record takes at least 46 bytes, so a 460-byte directory reserves room for 10 entries at
    // most, whatever the count claims.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, directory.size() / 46)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > directory.size() || little_endian(&directory[at], 4) != 0x02014b50) return unreadable();
        const std::size_t name_length = little_endian(&directory[at + 28], 2);
        const std::size_t extra_length = little_endian(&directory[at + 30], 2);
        const std::size_t comment_length = little_endian(&directory[at + 32], 2);
        // Only the name must fit whole. The extra field is cut to what remains, and an overlong
        // comment is caught by the next record's bounds check, if there is one.
        if (at + 46 + name_length > directory.size()) return unreadable();
        const unsigned char* record = &directory[at];
        ZipDirectoryEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(record + 46), name_length);
        entry.made_by = static_cast<std::uint16_t>(little_endian(record + 4, 2));
        entry.flags = static_cast<std::uint16_t>(little_endian(record + 8, 2));
        entry.method = static_cast<std::uint16_t>(little_endian(record + 10, 2));
        entry.crc32 = static_cast<std::uint32_t>(little_endian(record + 16, 4));
        entry.compressed_size = little_endian(record + 20, 4);
        entry.uncompressed_size = little_endian(record + 24, 4);
        entry.external_attributes = static_cast<std::uint32_t>(little_endian(record + 38, 4));
        entry.local_header_offset = little_endian(record + 42, 4);
        const std::size_t extra_at = at + 46 + name_length;
        apply_zip64(directory.data() + extra_at, std::min(extra_length, directory.size() - extra_at), entry);
        // Must follow apply_zip64, which recognises a missing offset by its exact marker value;
        // shifting first would hide the marker.
        entry.local_header_offset += shift;
        entries.push_back(std::move(entry));
        at += 46 + name_length + extra_length + comment_length;
    }
    return entries;
}

std::uint64_t declared_size(const std::vector<ZipDirectoryEntry>& entries) {
    std::uint64_t sum = 0;
    for (const auto& entry : entries) {
        // Compares with the room left instead of adding first, because an unsigned sum would wrap
        // to a small number unnoticed.
        if (entry.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - sum) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        sum += entry.uncompressed_size;
    }
    return sum;
}

}  // namespace av::install
