#pragma once
// Zip archives written byte by byte, for entries that no well-behaved zip tool
// produces: names leading outside the destination, links, odd kinds and
// compression methods. Entries are stored uncompressed unless `method` says
// otherwise (the bytes are then written as they are).

#include <cstdint>
#include <string>
#include <vector>

namespace av::testing {

struct CraftedEntry {
    std::string name;
    std::string data;
    std::uint32_t unix_mode = 0100644;  // file type and permission bits
    std::uint16_t flags = 0;            // general-purpose flags (bit 0: encrypted)
    std::uint16_t method = 0;           // 0: stored
};

inline std::uint32_t crc32_of(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string crafted_zip(const std::vector<CraftedEntry>& entries) {
    std::string out;
    std::string central;
    const auto u16 = [](std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    const auto u32 = [&u16](std::string& s, std::uint32_t v) {
        u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        u16(s, static_cast<std::uint16_t>(v >> 16));
    };
    for (const auto& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32_of(e.data);
        const auto size = static_cast<std::uint32_t>(e.data.size());
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, e.flags);
        u16(out, e.method);
        u16(out, 0);       // time
        u16(out, 0x5821);  // date: 2024-01-01
        u32(out, crc);
        u32(out, size);
        u32(out, size);
        u16(out, static_cast<std::uint16_t>(e.name.size()));
        u16(out, 0);
        out += e.name;
        out += e.data;

        u32(central, 0x02014b50);
        u16(central, (3 << 8) | 20);  // made on Unix: the external attributes hold the mode
        u16(central, 20);
        u16(central, e.flags);
        u16(central, e.method);
        u16(central, 0);
        u16(central, 0x5821);
        u32(central, crc);
        u32(central, size);
        u32(central, size);
        u16(central, static_cast<std::uint16_t>(e.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, e.unix_mode << 16);
        u32(central, offset);
        central += e.name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint16_t>(entries.size()));
    u16(out, static_cast<std::uint16_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_offset);
    u16(out, 0);
    return out;
}

}  // namespace av::testing
