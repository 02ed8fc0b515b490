#include "install/manifest.hpp"

#include "install/zip_directory.hpp"

#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

namespace av::install {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

constexpr std::string_view kPrefix = "Manifeste impossible : ";
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kMaxPath = 0xFFFF;  // what a zip's name field holds
constexpr std::uint32_t kSignatureLocal = 0x04034b50;

bool lower_hex_64(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string json_text(std::string_view text) { return to_json_text(Json(std::string(text))); }

// ---- Reading ------------------------------------------------------------------

// The members of each object of the layout, as bits of a mask.
enum TopMember : unsigned { kFormat = 1, kZip = 2, kEntries = 4 };
enum ZipMember : unsigned { kZipSize = 1, kZipSha256 = 2 };
enum EntryMember : unsigned {
    kPath = 1,
    kKind = 2,
    kMode = 4,
    kMethod = 8,
    kHeader = 16,
    kData = 32,
    kCompressed = 64,
    kSize = 128,
    kCrc32 = 256,
    kSha256 = 512,
};
constexpr unsigned kAllTop = 7, kAllZip = 3, kAllEntry = 1023;

struct Named {
    std::string_view name;
    unsigned bit;
};
constexpr std::array<Named, 3> kTopNames{{{"format", kFormat}, {"zip", kZip}, {"entries", kEntries}}};
constexpr std::array<Named, 2> kZipNames{{{"size", kZipSize}, {"sha256", kZipSha256}}};
constexpr std::array<Named, 10> kEntryNames{{{"path", kPath},
                                             {"kind", kKind},
                                             {"mode", kMode},
                                             {"method", kMethod},
                                             {"header", kHeader},
                                             {"data", kData},
                                             {"compressed", kCompressed},
                                             {"size", kSize},
                                             {"crc32", kCrc32},
                                             {"sha256", kSha256}}};

template <std::size_t N>
std::optional<unsigned> bit_of(const std::array<Named, N>& names, std::string_view key) {
    for (const auto& named : names) {
        if (named.name == key) return named.bit;
    }
    return std::nullopt;
}

template <std::size_t N>
std::string first_missing(const std::array<Named, N>& names, unsigned seen) {
    for (const auto& named : names) {
        if ((seen & named.bit) == 0) return std::string(named.name);
    }
    return {};
}

// Takes the parser's events and builds the manifest as they come: where each
// value goes is known from the layout, so nothing but the manifest itself is
// kept, and the first fault ends the reading.
class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    Manifest manifest;
    std::optional<std::string> fault;

    bool null() override { return wrong("null"); }
    bool boolean(bool) override { return wrong("a boolean"); }
    bool number_integer(number_integer_t) override { return wrong("a negative number"); }
    bool number_float(number_float_t, const string_t&) override { return wrong("a number that is not whole"); }
    bool binary(binary_t&) override { return wrong("binary data"); }

    bool number_unsigned(number_unsigned_t value) override {
        switch (place_) {
            case Place::top:
                if (key_ != kFormat) return wrong("a number");
                if (value != kManifestFormat) {
                    return fail("format " + std::to_string(value) + " is not read here (format " +
                                std::to_string(kManifestFormat) + " is)");
                }
                return true;
            case Place::zip:
                if (key_ != kZipSize) return wrong("a number");
                manifest.zip.size = value;
                return true;
            case Place::entry: return entry_number(value);
            default: return wrong("a number");
        }
    }

    bool string(string_t& value) override {
        if (place_ == Place::zip && key_ == kZipSha256) {
            if (!lower_hex_64(value)) return fail("the zip's `sha256` is not 64 lower-case hexadecimal digits");
            manifest.zip.sha256 = std::move(value);
            return true;
        }
        if (place_ != Place::entry) return wrong("a string");
        ManifestEntry& entry = manifest.entries.back();
        switch (key_) {
            case kPath:
                if (value.empty() || value.size() > kMaxPath) return fail(where() + "`path` is not 1 to 65535 bytes");
                entry.path = std::move(value);
                return true;
            case kKind:
                if (value == "file") {
                    entry.kind = EntryKind::file;
                } else if (value == "folder") {
                    entry.kind = EntryKind::folder;
                } else {
                    return fail(where() + "`kind` is neither \"file\" nor \"folder\"");
                }
                return true;
            case kSha256:
                if (!lower_hex_64(value)) return fail(where() + "`sha256` is not 64 lower-case hexadecimal digits");
                entry.sha256 = std::move(value);
                return true;
            default: return wrong("a string");
        }
    }

    bool start_object(std::size_t) override {
        switch (place_) {
            case Place::outside: place_ = Place::top; return true;
            case Place::top:
                if (key_ != kZip) return wrong("an object");
                place_ = Place::zip;
                return true;
            case Place::entries:
                if (manifest.entries.size() == kMaxEntries) {
                    return fail("more than " + std::to_string(kMaxEntries) + " entries");
                }
                manifest.entries.emplace_back();
                seen_entry_ = 0;
                place_ = Place::entry;
                return true;
            default: return wrong("an object");
        }
    }

    bool key(string_t& name) override {
        switch (place_) {
            case Place::top: return take_key(kTopNames, name, seen_top_, "the manifest's ");
            case Place::zip: return take_key(kZipNames, name, seen_zip_, "the zip's ");
            case Place::entry: return take_key(kEntryNames, name, seen_entry_, where());
            default: return fail("unexpected member " + json_text(name));
        }
    }

    bool end_object() override {
        switch (place_) {
            case Place::top:
                if (seen_top_ != kAllTop)
                    return fail("the manifest has no `" + first_missing(kTopNames, seen_top_) + "`");
                place_ = Place::done;
                return true;
            case Place::zip:
                if (seen_zip_ != kAllZip) return fail("the zip has no `" + first_missing(kZipNames, seen_zip_) + "`");
                place_ = Place::top;
                return true;
            case Place::entry:
                if (seen_entry_ != kAllEntry) {
                    return fail(where() + "member `" + first_missing(kEntryNames, seen_entry_) + "` is missing");
                }
                if (auto wrong_entry = entry_fault(manifest.entries.back())) return fail(where() + *wrong_entry);
                place_ = Place::entries;
                return true;
            default: return fail("unexpected end of an object");
        }
    }

    bool start_array(std::size_t) override {
        if (place_ != Place::top || key_ != kEntries) return wrong("an array");
        place_ = Place::entries;
        return true;
    }

    bool end_array() override {
        if (place_ != Place::entries) return fail("unexpected end of an array");
        place_ = Place::top;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        return fail("not JSON (at byte " + std::to_string(position) + ")");
    }

private:
    enum class Place { outside, top, zip, entries, entry, done };

    bool fail(std::string text) {
        if (!fault) fault = std::move(text);
        return false;
    }

    bool wrong(std::string_view what) {
        if (place_ == Place::outside) return fail("the manifest is " + std::string(what) + ", not an object");
        return fail(std::string(what) + " where the layout has no place for one");
    }

    std::string where() const { return "entry " + std::to_string(manifest.entries.size() - 1) + ": "; }

    template <std::size_t N>
    bool take_key(const std::array<Named, N>& names, std::string_view name, unsigned& seen, std::string_view owner) {
        const auto bit = bit_of(names, name);
        if (!bit) return fail(std::string(owner) + "member " + json_text(name) + " is not in the layout");
        if (seen & *bit) return fail(std::string(owner) + "member `" + std::string(name) + "` is given twice");
        seen |= *bit;
        key_ = *bit;
        return true;
    }

    bool entry_number(std::uint64_t value) {
        ManifestEntry& entry = manifest.entries.back();
        switch (key_) {
            case kMode:
                if (value > 07777) return fail(where() + "`mode` holds more than permission bits");
                entry.mode = static_cast<std::uint32_t>(value);
                return true;
            case kMethod:
                if (value != 0 && value != 8) return fail(where() + "`method` is neither 0 (stored) nor 8 (deflated)");
                entry.method = static_cast<std::uint16_t>(value);
                return true;
            case kHeader: entry.header = value; return true;
            case kData: entry.data = value; return true;
            case kCompressed: entry.compressed = value; return true;
            case kSize: entry.size = value; return true;
            case kCrc32:
                if (value > 0xFFFFFFFFu) return fail(where() + "`crc32` is larger than 32 bits");
                entry.crc32 = static_cast<std::uint32_t>(value);
                return true;
            default: return wrong("a number");
        }
    }

    // What an entry says of itself that cannot be.
    static std::optional<std::string> entry_fault(const ManifestEntry& entry) {
        if (entry.kind == EntryKind::folder && entry.size != 0) return "a folder with content";
        if (entry.method == 0 && entry.compressed != entry.size) return "a stored entry whose sizes differ";
        // The local header: its fixed part, the entry's name, an extra field of at most 65535 bytes.
        if (entry.data < entry.header || entry.data - entry.header < kLocalHeader + entry.path.size() ||
            entry.data - entry.header > kLocalHeader + 2 * kMaxPath) {
            return "`data` is not just after a local header at `header`";
        }
        return std::nullopt;
    }

    Place place_ = Place::outside;
    unsigned key_ = 0;
    unsigned seen_top_ = 0;
    unsigned seen_zip_ = 0;
    unsigned seen_entry_ = 0;
};

// ---- Making -------------------------------------------------------------------

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

struct Content {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::string sha256;
};

std::uint32_t crc_update(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

// Reads the `compressed` bytes at `data` and measures what they hold: at most
// `limit` bytes of content (one more is a fault the caller reports).
std::expected<Content, std::string> measure(std::FILE* file, std::uint64_t data, std::uint64_t compressed,
                                            std::uint16_t method, std::uint64_t limit) {
    auto sha = platform::Sha256::start();
    if (!sha) return std::unexpected(sha.error());
    Content content;
    std::vector<unsigned char> in(kBlock);
    std::vector<unsigned char> out(method == 8 ? kBlock : 0);
    const auto take = [&](const unsigned char* bytes, std::size_t size) {
        content.size += size;
        content.crc32 = crc_update(content.crc32, bytes, size);
        sha->update(std::string_view(reinterpret_cast<const char*>(bytes), size));
    };
    if (platform::seek_file(file, static_cast<std::int64_t>(data), SEEK_SET) != 0) {
        return std::unexpected(errno_error_text(errno));
    }
    Inflater inflater;
    if (method == 8 && !inflater.ready) return std::unexpected(std::string("the inflater cannot start"));
    bool ended = method != 8;
    std::uint64_t left = compressed;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
        if (std::fread(in.data(), 1, want, file) != want) return std::unexpected(std::string("the zip ends early"));
        left -= want;
        if (method == 0) {
            take(in.data(), want);
            continue;
        }
        if (ended) return std::unexpected(std::string("compressed data goes on after its end"));
        inflater.stream.next_in = in.data();
        inflater.stream.avail_in = static_cast<uInt>(want);
        while (inflater.stream.avail_in > 0 && !ended) {
            inflater.stream.next_out = out.data();
            inflater.stream.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&inflater.stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                return std::unexpected(std::string("compressed data that cannot be inflated"));
            }
            take(out.data(), out.size() - inflater.stream.avail_out);
            if (content.size > limit) return content;
            ended = status == Z_STREAM_END;
        }
        if (ended && (inflater.stream.avail_in > 0 || left > 0)) {
            return std::unexpected(std::string("compressed data goes on after its end"));
        }
    }
    // Output the inflater still holds for want of room.
    while (!ended) {
        inflater.stream.next_in = nullptr;
        inflater.stream.avail_in = 0;
        inflater.stream.next_out = out.data();
        inflater.stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&inflater.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            return std::unexpected(std::string("compressed data that ends early"));
        const std::size_t made = out.size() - inflater.stream.avail_out;
        if (status == Z_OK && made == 0) return std::unexpected(std::string("compressed data that ends early"));
        take(out.data(), made);
        if (content.size > limit) return content;
        ended = status == Z_STREAM_END;
    }
    content.sha256 = sha->finish_hex();
    return content;
}

std::expected<std::pair<std::uint64_t, std::string>, std::string> measure_file(std::FILE* file) {
    auto sha = platform::Sha256::start();
    if (!sha) return std::unexpected(sha.error());
    std::vector<char> block(kBlock);
    std::uint64_t size = 0;
    if (platform::seek_file(file, 0, SEEK_SET) != 0) return std::unexpected(errno_error_text(errno));
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        sha->update(std::string_view(block.data(), got));
        size += got;
        if (got < block.size()) break;
    }
    if (std::ferror(file)) return std::unexpected(errno_error_text(errno));
    return std::pair{size, sha->finish_hex()};
}

std::expected<ManifestEntry, std::string> describe_entry(std::FILE* file, std::uint64_t zip_size,
                                                         const ZipDirectoryEntry& stored) {
    const auto refuse = [&stored](std::string_view why) {
        return std::unexpected(std::string(why) + ": " + json_text(is_valid_utf8(stored.name) ? stored.name : "?"));
    };
    if (!is_valid_utf8(stored.name) || stored.name.empty()) return refuse("entry name that is not UTF-8 text");
    if (stored.flags & 0x41) return refuse("encrypted entries are not supported");
    if (stored.method != 0 && stored.method != 8) {
        return refuse("compression method " + std::to_string(stored.method) + " is not supported");
    }
    ManifestEntry entry;
    entry.path = stored.name;
    entry.method = stored.method;
    const bool named_folder = stored.name.back() == '/' || stored.name.back() == '\\';
    const bool unix_made = (stored.made_by >> 8) == 3;
    const std::uint32_t unix_mode = stored.external_attributes >> 16;
    const std::uint32_t type = unix_made ? unix_mode & 0170000u : 0;
    if (type == 0040000u || (type == 0 && (named_folder || (!unix_made && (stored.external_attributes & 0x10))))) {
        entry.kind = EntryKind::folder;
    } else if (type == 0100000u || type == 0) {
        entry.kind = EntryKind::file;
    } else if (type == 0120000u) {
        return refuse("symbolic link entries are refused");
    } else {
        return refuse("entries other than files and folders are refused");
    }
    entry.mode = unix_made && unix_mode != 0 ? unix_mode & 07777u : (entry.kind == EntryKind::folder ? 0755u : 0644u);
    entry.header = stored.local_header_offset;

    unsigned char local[kLocalHeader];
    if (entry.header > zip_size || zip_size - entry.header < kLocalHeader ||
        !read_at(file, entry.header, local, kLocalHeader) || little_endian(local, 4) != kSignatureLocal) {
        return refuse("no local header where the central directory puts it");
    }
    const std::size_t name_length = little_endian(local + 26, 2);
    const std::size_t extra_length = little_endian(local + 28, 2);
    std::string local_name(name_length, '\0');
    if (name_length != stored.name.size() ||
        !read_at(file, entry.header + kLocalHeader, reinterpret_cast<unsigned char*>(local_name.data()), name_length) ||
        local_name != stored.name) {
        return refuse("the local header names another entry");
    }
    entry.data = entry.header + kLocalHeader + name_length + extra_length;
    entry.compressed = stored.compressed_size;
    entry.size = stored.uncompressed_size;
    entry.crc32 = stored.crc32;
    if (entry.data > zip_size || zip_size - entry.data < entry.compressed) {
        return refuse("entry data that runs past the end of the zip");
    }
    if (entry.method == 0 && entry.compressed != entry.size) return refuse("stored entry whose sizes differ");
    auto content = measure(file, entry.data, entry.compressed, entry.method, entry.size);
    if (!content) return refuse(content.error());
    if (content->size != entry.size) return refuse("entry whose content is not its declared size");
    if (content->crc32 != entry.crc32) return refuse("entry whose content fails its CRC-32");
    if (entry.kind == EntryKind::folder && entry.size != 0) return refuse("folder entry with content");
    entry.sha256 = std::move(content->sha256);
    return entry;
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    if (text.size() > kMaxManifestBytes) {
        return std::unexpected("the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    ManifestReader reader;
    const bool read = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!read || reader.fault) return std::unexpected(reader.fault.value_or("not JSON"));
    Manifest& manifest = reader.manifest;
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const ManifestEntry& entry = manifest.entries[i];
        if (entry.data > manifest.zip.size || manifest.zip.size - entry.data < entry.compressed) {
            return std::unexpected("entry " + std::to_string(i) + ": its data runs past the end of the zip");
        }
    }
    return std::move(manifest);
}

std::string manifest_text(const Manifest& manifest) {
    std::string out = "{\"format\":" + std::to_string(kManifestFormat) +
                      ",\"zip\":{\"size\":" + std::to_string(manifest.zip.size) +
                      ",\"sha256\":" + json_text(manifest.zip.sha256) + "},\"entries\":[";
    bool first = true;
    for (const auto& entry : manifest.entries) {
        if (!first) out += ',';
        first = false;
        out += "{\"path\":" + json_text(entry.path) +
               ",\"kind\":" + (entry.kind == EntryKind::folder ? "\"folder\"" : "\"file\"") +
               ",\"mode\":" + std::to_string(entry.mode) + ",\"method\":" + std::to_string(entry.method) +
               ",\"header\":" + std::to_string(entry.header) + ",\"data\":" + std::to_string(entry.data) +
               ",\"compressed\":" + std::to_string(entry.compressed) + ",\"size\":" + std::to_string(entry.size) +
               ",\"crc32\":" + std::to_string(entry.crc32) + ",\"sha256\":" + json_text(entry.sha256) + "}";
    }
    return out + "]}";
}

std::expected<Manifest, std::string> make_manifest(const std::filesystem::path& zip) {
    File file(platform::open_file(zip, "rb"), &std::fclose);
    if (!file) return std::unexpected(errno_error_text(errno));
    auto directory = read_zip_directory(zip);
    if (!directory) {
        // Its texts name the extraction; the reason is the same.
        constexpr std::string_view kExtraction = "Extraction impossible : ";
        std::string text = std::move(directory.error());
        if (text.starts_with(kExtraction)) text = std::string(kPrefix) + text.substr(kExtraction.size());
        return std::unexpected(std::move(text));
    }
    Manifest manifest;
    auto whole = measure_file(file.get());
    if (!whole) return std::unexpected(std::string(kPrefix) + whole.error());
    manifest.zip.size = whole->first;
    manifest.zip.sha256 = std::move(whole->second);
    manifest.entries.reserve(directory->size());
    for (const auto& stored : *directory) {
        auto entry = describe_entry(file.get(), manifest.zip.size, stored);
        if (!entry) return std::unexpected(std::string(kPrefix) + entry.error());
        manifest.entries.push_back(std::move(*entry));
    }
    return manifest;
}

}  // namespace av::install
