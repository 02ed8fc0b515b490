#pragma once
// Zip archives written byte by byte, for entries that no well-behaved zip tool
// produces: names leading outside the destination, links, odd kinds and
// compression methods, data descriptors, zip64 fields, local headers that
// differ from the central directory. Entries are stored uncompressed unless
// `method` says otherwise (the bytes are then written as they are).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace av::testing {

struct CraftedEntry {
    std::string name;
    std::string data;
    std::uint32_t unix_mode = 0100644;  // file type and permission bits
    std::uint16_t flags = 0;            // general-purpose flags (bit 0: encrypted)
    std::uint16_t method = 0;           // 0: stored
    // The uncompressed size the headers declare, when it is not the data's.
    std::optional<std::uint32_t> declared_size = std::nullopt;
    // The extra fields of the local header and of the central directory.
    std::string local_extra = {};
    std::string central_extra = {};
    // The local header's sizes and CRC-32 are zero (flag bit 3); a data
    // descriptor after the data holds them.
    bool descriptor = false;
    // The central directory's sizes and offset are 0xFFFFFFFF; a zip64 extra
    // field holds them.
    bool zip64 = false;
    // The name in the local header, when it is not the entry's.
    std::optional<std::string> local_name = std::nullopt;
    // The CRC-32 the headers declare, when it is not the data's.
    std::optional<std::uint32_t> declared_crc = std::nullopt;
    // The uncompressed size the central directory declares for a compressed
    // entry (`data` is then the compressed bytes).
    std::optional<std::uint64_t> uncompressed_size = std::nullopt;
};

inline std::uint32_t crc32_of(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `prefix`: bytes placed before the archive, as a self-extracting program is.
inline std::string crafted_zip(const std::vector<CraftedEntry>& entries, const std::string& prefix = {}) {
    std::string out = prefix;
    std::string central;
    const auto u16 = [](std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    const auto u32 = [&u16](std::string& s, std::uint32_t v) {
        u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        u16(s, static_cast<std::uint16_t>(v >> 16));
    };
    const auto u64 = [&u32](std::string& s, std::uint64_t v) {
        u32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
        u32(s, static_cast<std::uint32_t>(v >> 32));
    };
    for (const auto& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size() - prefix.size());
        const std::uint32_t crc = e.declared_crc.value_or(crc32_of(e.data));
        const auto size = static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t declared =
            e.uncompressed_size ? static_cast<std::uint32_t>(*e.uncompressed_size) : e.declared_size.value_or(size);
        const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
        const std::string local_name = e.local_name.value_or(e.name);
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, flags);
        u16(out, e.method);
        u16(out, 0);       // time
        u16(out, 0x5821);  // date: 2024-01-01
        u32(out, e.descriptor ? 0 : crc);
        u32(out, e.descriptor ? 0 : size);
        u32(out, e.descriptor ? 0 : declared);
        u16(out, static_cast<std::uint16_t>(local_name.size()));
        u16(out, static_cast<std::uint16_t>(e.local_extra.size()));
        out += local_name;
        out += e.local_extra;
        out += e.data;
        if (e.descriptor) {
            u32(out, 0x08074b50);
            u32(out, crc);
            u32(out, size);
            u32(out, declared);
        }

        std::string extra = e.central_extra;
        if (e.zip64) {
            u16(extra, 1);
            u16(extra, 24);
            u64(extra, e.uncompressed_size.value_or(declared));
            u64(extra, size);
            u64(extra, offset);
        }
        u32(central, 0x02014b50);
        u16(central, (3 << 8) | 20);  // made on Unix: the external attributes hold the mode
        u16(central, e.zip64 ? 45 : 20);
        u16(central, flags);
        u16(central, e.method);
        u16(central, 0);
        u16(central, 0x5821);
        u32(central, crc);
        u32(central, e.zip64 ? 0xFFFFFFFFu : size);
        u32(central, e.zip64 ? 0xFFFFFFFFu : declared);
        u16(central, static_cast<std::uint16_t>(e.name.size()));
        u16(central, static_cast<std::uint16_t>(extra.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, e.unix_mode << 16);
        u32(central, e.zip64 ? 0xFFFFFFFFu : offset);
        central += e.name;
        central += extra;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size() - prefix.size());
    out += central;
    // More entries than 16 bits count: the zip64 end record and its locator
    // hold the count.
    const bool zip64 = entries.size() >= 0xFFFF;
    if (zip64) {
        const std::uint64_t record_offset = out.size();
        u32(out, 0x06064b50);
        u64(out, 44);  // the size of the rest of the record
        u16(out, 45);
        u16(out, 45);
        u32(out, 0);
        u32(out, 0);
        u64(out, entries.size());
        u64(out, entries.size());
        u64(out, central.size());
        u64(out, central_offset);
        u32(out, 0x07064b50);
        u32(out, 0);
        u64(out, record_offset);
        u32(out, 1);
    }
    const auto count16 = static_cast<std::uint16_t>(zip64 ? 0xFFFF : entries.size());
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, count16);
    u16(out, count16);
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_offset);
    u16(out, 0);
    return out;
}

}  // namespace av::testing
