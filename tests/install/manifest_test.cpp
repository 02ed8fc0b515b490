// The manifest of a package, made from real zips (the zip tool's, written to a
// file and streamed through a pipe) and from zips crafted byte by byte (data
// descriptors, zip64 fields, local headers longer than the central directory
// says, bytes before the archive); and the manifest text, read back and
// refused when it lies about itself.

#include "install/manifest.hpp"
#include "platform/sha256.hpp"
#include "testing.hpp"
#include "zip_craft.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using av::install::EntryKind;
using av::install::make_manifest;
using av::install::Manifest;
using av::install::manifest_text;
using av::install::read_manifest;
using av::testing::CraftedEntry;
using av::testing::host_path;
using av::testing::random_bytes;
using av::testing::read_file;
using av::testing::TempDir;
using av::testing::write_file;

namespace {

std::string sha256_of(const std::string& bytes) {
    // Every part of the content must go in before finish_hex, which gives the digest as the
    // hexadecimal text that the manifest holds.
    auto sha = av::platform::Sha256::start();
    sha->update(bytes);
    return sha->finish_hex();
}

std::uint32_t crc_of(const std::string& bytes) {
    // Zero is the start value zlib asks for. Empty content therefore gives 0, which is what
    // folders and empty files are expected to carry.
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A raw deflate stream of `bytes`, as zip entries hold it.
std::string deflated(const std::string& bytes) {
    // The negative window size asks zlib for the bare stream, without its own header and checksum,
    // which a zip entry does not contain.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound depends on the settings just made, so it is asked for after the initialization.
    // With that much room a single deflate call finishes the stream, and the string is then cut to
    // the bytes really written.
    std::string out(deflateBound(&s, static_cast<uLong>(bytes.size())), '\0');
    // zlib only reads the input; the cast serves its non-const pointer type.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The content that the `compressed` bytes at `data` of the zip hold.
std::string content_at(const std::string& zip, const av::install::ManifestEntry& entry) {
    // The subtraction comes second and cannot wrap, as the offset is known by then to lie within
    // the zip; adding offset and length instead could overflow on a bad manifest. In a zip of 100
    // bytes, data at 90 with 20 compressed bytes leaves 10 and is refused.
    if (entry.data > zip.size() || zip.size() - entry.data < entry.compressed) return "<past the end>";
    const std::string raw = zip.substr(entry.data, entry.compressed);
    // Stored bytes are the content itself. Any other method is treated as deflate.
    if (entry.method == 0) return raw;
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    // One byte more than the declared size lets content that is too long show itself: one extra
    // byte makes the result differ, and more than that keeps the stream from ending. It also gives
    // an empty entry a buffer of nonzero size.
    std::string out(entry.size + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    // The marker texts take the place of an error value: they match no content these tests expect,
    // so the caller's comparison fails.
    return status == Z_STREAM_END ? out : "<not a deflate stream>";
}

// The content is the uncompressed one, whatever the method in the zip, and is empty for a folder.
// The mode holds permission bits without the file type.
struct Expected {
    EntryKind kind;
    std::uint32_t mode;
    std::string content;
};

// Checks the manifest of `zip` against what its entries hold: every entry
// named, in no other kind or mode, with its content found at its data offset.
void check_manifest(const fs::path& zip, const std::map<std::string, Expected>& entries) {
    auto manifest = make_manifest(zip);
    ASSERT_TRUE(manifest) << manifest.error();
    const std::string bytes = read_file(zip);
    // Size and digest cover the whole file, any bytes before the archive included.
    EXPECT_EQ(manifest->zip.size, bytes.size());
    EXPECT_EQ(manifest->zip.sha256, sha256_of(bytes));
    // Entries are struck off this copy as they are found. A path listed twice thus fails at its
    // second lookup, and what remains after the loop was never listed.
    std::map<std::string, Expected> left = entries;
    for (const auto& entry : manifest->entries) {
        SCOPED_TRACE(entry.path);
        auto expected = left.find(entry.path);
        // This must stop the check, since the lines below dereference the iterator.
        ASSERT_NE(expected, left.end()) << "an entry the zip should not hold";
        EXPECT_EQ(entry.kind, expected->second.kind);
        EXPECT_EQ(entry.mode, expected->second.mode);
        EXPECT_EQ(entry.size, expected->second.content.size());
        EXPECT_EQ(entry.crc32, crc_of(expected->second.content));
        EXPECT_EQ(entry.sha256, sha256_of(expected->second.content));
        // Comparing inside EXPECT_TRUE keeps hundreds of kilobytes of binary content out of a
        // failure message.
        EXPECT_TRUE(content_at(bytes, entry) == expected->second.content);
        // The local header is where the manifest says.
        ASSERT_LE(entry.header + 4, bytes.size());
        // The offset counts from the first byte of the file, not from the start of the archive, so
        // it stays right for a zip with bytes before it.
        EXPECT_EQ(bytes.substr(entry.header, 4), std::string("PK\x03\x04", 4));
        left.erase(expected);
    }
    for (const auto& [path, _] : left) ADD_FAILURE() << "missing from the manifest: " << path;
}

// The local header's general-purpose flags of the entry at `header`.
unsigned local_flags(const std::string& zip, std::uint64_t header) {
    // The flags are two bytes at offset 6 of the header, low byte first: 08 00 reads as 8. The
    // casts keep a byte of 0x80 or more from turning negative where char is signed.
    return static_cast<unsigned char>(zip[header + 6]) | (static_cast<unsigned char>(zip[header + 7]) << 8);
}

TEST(PackageManifest, DescribesTheZipToolsArchivesAsTheyLie) {
    TempDir work;
    const fs::path staging = work.path() / "staging";
    // Random bytes hardly shrink, while the repeated lines below shrink a great deal, so the
    // archive holds two very different ratios of compressed to full size.
    const std::string program = random_bytes(300000, 7);
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "Ligne " + std::to_string(i % 17) + " de la vigie.\n";
    write_file(staging / "bin" / "ashen-vigil.exe", program);
    write_file(staging / "data" / "readme.txt", text);
    write_file(staging / "data" / "empty.bin", "");
    // The modes are set explicitly because those given at creation depend on the user's umask.
    // Five different path and mode pairs make a mode attached to the wrong entry visible.
    for (const auto& [mode, path] : {std::pair{"755", "bin/ashen-vigil.exe"},
                                     {"644", "data/readme.txt"},
                                     {"600", "data/empty.bin"},
                                     {"755", "bin"},
                                     {"750", "data"}}) {
        ASSERT_EQ(av::testing::run_host_process({"chmod", mode, host_path(staging / path)}).exit_code, 0);
    }
    // Folder names end in a slash, as in the zip, and neither the packed folder itself nor a
    // leading "./" appears.
    const std::map<std::string, Expected> expected{
        {"bin/", {EntryKind::folder, 0755, ""}},         {"bin/ashen-vigil.exe", {EntryKind::file, 0755, program}},
        {"data/", {EntryKind::folder, 0750, ""}},        {"data/readme.txt", {EntryKind::file, 0644, text}},
        {"data/empty.bin", {EntryKind::file, 0600, ""}},
    };
    // Written to a file, the local headers carry longer time fields than the
    // central directory; streamed, the sizes and CRC-32 come after the data
    // (data descriptors) and the local headers carry zip64 fields instead.
    const struct {
        std::string name;
        std::string command;
        // Whether the local headers should announce a data descriptor; it also selects the
        // archive's file name below.
        bool descriptors;
    } cases[] = {
        {"to a file", "zip -q -r ../file.zip .", false},
        {"through a pipe", "zip -q -r - . | cat > ../pipe.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command runs inside the staging folder and writes one level up, so the archive
        // cannot become one of its own entries.
        auto made = av::testing::run_host_process({"sh", "-c", c.command}, {}, staging);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const fs::path zip = work.path() / (c.descriptors ? "pipe.zip" : "file.zip");
        check_manifest(zip, expected);
        // A failed assertion inside check_manifest leaves only that helper, so the manifest is
        // made and asserted again before it is used here.
        auto manifest = make_manifest(zip);
        ASSERT_TRUE(manifest);
        const std::string bytes = read_file(zip);
        for (const auto& entry : manifest->entries) {
            if (entry.kind == EntryKind::file && entry.size > 0) {
                // Bit 3 of the flags, value 8, says that sizes and CRC-32 follow the data. It is
                // checked for files with content; nothing is demanded of the folders and the empty
                // file.
                EXPECT_EQ((local_flags(bytes, entry.header) & 8) != 0, c.descriptors) << entry.path;
            }
            // The data starts after a longer local header than name and fixed part alone.
            EXPECT_GT(entry.data, entry.header + 30 + entry.path.size()) << entry.path;
        }
    }
}

TEST(PackageManifest, FindsTheDataWhereverTheLocalHeaderPutsIt) {
    const std::string program = random_bytes(70000, 3);
    // The different ending shows whether the content was read to its last byte, which a run of one
    // letter would show by its length alone.
    const std::string words = std::string(50000, 'a') + "fin";
    const std::string packed = deflated(words);
    const struct {
        std::string name;
        // In a deflated entry `data` holds the packed bytes, so the CRC-32 and size of the
        // unpacked words have to be given beside it.
        CraftedEntry entry;
        std::string prefix;
    } cases[] = {
        {"a local extra field the central directory lacks",
         {.name = "bin/game.exe", .data = program, .unix_mode = 0100755, .local_extra = std::string(300, 'x')},
         ""},
        {"a central extra field the local header lacks",
         {.name = "bin/game.exe", .data = program, .unix_mode = 0100755, .central_extra = std::string(40, 'y')},
         ""},
        {"sizes and CRC-32 only in a data descriptor",
         {.name = "bin/game.exe", .data = program, .unix_mode = 0100755, .descriptor = true},
         ""},
        {"sizes and offset only in the zip64 field",
         {.name = "bin/game.exe", .data = program, .unix_mode = 0100755, .zip64 = true},
         ""},
        {"a deflated entry with a descriptor and zip64 fields",
         {.name = "bin/game.exe",
          .data = packed,
          .unix_mode = 0100755,
          .method = 8,
          .descriptor = true,
          .zip64 = true,
          .declared_crc = crc_of(words),
          .uncompressed_size = words.size()},
         ""},
        {"bytes before the archive",
         {.name = "bin/game.exe", .data = program, .unix_mode = 0100755},
         std::string(5000, '\x7f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const fs::path zip = work.path() / "p.zip";
        // A small entry comes first, so the one under test never starts at the beginning of the
        // archive. Its own 9 bytes of local extra field put its data at 30 + 10 + 9 = 49 bytes
        // after its header, where the name alone would suggest 40.
        write_file(zip, av::testing::crafted_zip(
                            {{.name = "readme.txt", .data = "lisez-moi", .local_extra = std::string(9, 'z')}, c.entry},
                            c.prefix));
        // The stored mode 0100755 is the regular file type plus 0755, and only the latter is
        // expected. For method 8 the expected content is the unpacked words, not the entry's
        // `data`.
        check_manifest(zip, {{"readme.txt", {EntryKind::file, 0644, "lisez-moi"}},
                             {"bin/game.exe", {EntryKind::file, 0755, c.entry.method == 8 ? words : program}}});
    }
}

TEST(PackageManifest, RefusesWhatTheLauncherWouldNotExtract) {
    const std::string data = "contenu";
    const struct {
        std::string name;
        std::string zip;
        // A part of the error text that tells this refusal from the others, so a zip refused for
        // another reason fails the test.
        std::string reason;
    } cases[] = {
        {"an encrypted entry", av::testing::crafted_zip({{.name = "a", .data = data, .flags = 1}}), "encrypted"},
        {"another compression method", av::testing::crafted_zip({{.name = "a", .data = data, .method = 12}}),
         "compression method 12"},
        {"a symbolic link", av::testing::crafted_zip({{.name = "a", .data = "b", .unix_mode = 0120777}}),
         "symbolic link"},
        {"a device", av::testing::crafted_zip({{.name = "a", .data = "", .unix_mode = 0020644}}), "other than files"},
        {"a name that is not UTF-8", av::testing::crafted_zip({{.name = "caf\xe9", .data = data}}), "not UTF-8"},
        {"a wrong CRC-32", av::testing::crafted_zip({{.name = "a", .data = data, .declared_crc = 1234}}), "CRC-32"},
        {"content longer than declared",
         av::testing::crafted_zip(
             {{.name = "a", .data = deflated(std::string(5000, 'q')), .method = 8, .uncompressed_size = 100}}),
         "declared size"},
        {"a stored entry whose sizes differ",
         av::testing::crafted_zip({{.name = "a", .data = data, .declared_size = 3}}), "sizes differ"},
        {"a local header of another name",
         av::testing::crafted_zip({{.name = "a.txt", .data = data, .local_name = "b.txt"}}), "names another entry"},
        {"a folder with content", av::testing::crafted_zip({{.name = "d/", .data = data, .unix_mode = 0040755}}),
         "folder entry with content"},
        {"not a zip", std::string(3000, 'n'), "central directory cannot be read"},
    };
    // Each case gets a fresh folder. A zip that is wrongly accepted ends the whole test, because
    // there is no error to look at afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        write_file(work.path() / "p.zip", c.zip);
        auto manifest = make_manifest(work.path() / "p.zip");
        ASSERT_FALSE(manifest);
        // The fixed opening is French, while the reasons searched for after it are English.
        EXPECT_TRUE(manifest.error().starts_with("Manifeste impossible : ")) << manifest.error();
        EXPECT_NE(manifest.error().find(c.reason), std::string::npos) << manifest.error();
    }
    // A local header that the zip64 field places past the end of the zip.
    TempDir work;
    write_file(work.path() / "p.zip", av::testing::crafted_zip({{.name = "a", .data = data, .zip64 = true}}));
    std::string bytes = read_file(work.path() / "p.zip");
    // The header of the zip64 field: identifier 1, then length 0x18, both low byte first. Those 24
    // bytes are three numbers of 8 bytes: full size, compressed size and header offset. The length
    // is passed explicitly because the text contains zero bytes, at which a plain literal would
    // end.
    const auto at = bytes.find(std::string("\x01\x00\x18\x00", 4));
    ASSERT_NE(at, std::string::npos);
    // Skips the 4 bytes of field header and 16 of sizes to reach the offset, then sets its fourth
    // byte. That adds 0x7f000000, about 2.1 billion, to an offset in a zip that small.
    bytes[at + 4 + 16 + 3] = '\x7f';
    write_file(work.path() / "p.zip", bytes);
    auto manifest = make_manifest(work.path() / "p.zip");
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().find("no local header"), std::string::npos) << manifest.error();
}

Manifest sample_manifest() {
    TempDir work;
    const fs::path zip = work.path() / "p.zip";
    // The tests below address these entries by position: 0 is a folder, 1 a stored file whose mode
    // has the set-user-ID bit, 2 a deflated file with a name beyond ASCII. Changing their order or
    // number breaks the edits made by index.
    write_file(zip,
               av::testing::crafted_zip({{.name = "bin/", .data = "", .unix_mode = 0040755},
                                         {.name = "bin/game.exe", .data = random_bytes(5000, 1), .unix_mode = 0104755},
                                         {.name = "données/carte été.bin",
                                          .data = deflated(std::string(9000, 'c')),
                                          .method = 8,
                                          .local_extra = "ab",
                                          .declared_crc = crc_of(std::string(9000, 'c')),
                                          .uncompressed_size = 9000}}));
    auto manifest = make_manifest(zip);
    EXPECT_TRUE(manifest) << manifest.error();
    // On failure the error is recorded and an empty manifest goes back, so callers that index into
    // the entries need to check the count first.
    return manifest.value_or(Manifest{});
}

TEST(PackageManifestText, ReadsBackWhatItWrites) {
    const Manifest manifest = sample_manifest();
    // Guards the indexing below against the empty manifest that sample_manifest returns on
    // failure.
    ASSERT_EQ(manifest.entries.size(), 3u);
    EXPECT_EQ(manifest.entries[1].mode, 04755u);  // the stored bits, set-user-ID included: the extraction drops it
    const std::string text = manifest_text(manifest);
    auto read = read_manifest(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, manifest);
    // Writing the manifest read back must give the same bytes, so the text has one form for one
    // manifest.
    EXPECT_EQ(manifest_text(*read), text);

    // The layout: members in their documented order, numbers whole.
    const auto json = nlohmann::ordered_json::parse(text);
    // The ordered JSON type keeps members as they stand in the text; the plain one would sort them
    // by name and this check would say nothing about the layout.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "zip", "entries"}));
    EXPECT_EQ(json["format"], 1);
    keys.clear();
    for (const auto& item : json["entries"][2].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "kind", "mode", "method", "header", "data", "compressed", "size",
                                              "crc32", "sha256"}));
    EXPECT_EQ(json["entries"][2]["path"], "données/carte été.bin");
    EXPECT_EQ(json["entries"][0]["kind"], "folder");
}

TEST(PackageManifestText, RefusesManifestsThatLieAboutThemselves) {
    const Manifest manifest = sample_manifest();
    // Built from a manifest that the reader accepts, so each refusal below comes from the one
    // change made to it.
    const auto good = nlohmann::ordered_json::parse(manifest_text(manifest));
    using J = nlohmann::ordered_json;
    using Change = std::function<void(J&)>;
    const struct {
        std::string name;
        // Edits a parsed manifest in place; the loop hands it a copy.
        Change change;
        std::string reason;
    } cases[] = {
        {"another format", [](J& m) { m["format"] = 2; }, "format 2"},
        {"no format", [](J& m) { m.erase("format"); }, "no `format`"},
        {"an unknown member", [](J& m) { m["extra"] = 1; }, "\"extra\" is not in the layout"},
        {"an unknown entry member", [](J& m) { m["entries"][0]["owner"] = "x"; }, "\"owner\" is not in the layout"},
        {"no zip digest", [](J& m) { m["zip"].erase("sha256"); }, "no `sha256`"},
        {"an upper-case digest", [](J& m) { m["zip"]["sha256"] = std::string(64, 'A'); }, "lower-case"},
        {"a short entry digest", [](J& m) { m["entries"][1]["sha256"] = "abc"; }, "entry 1: `sha256`"},
        {"a missing entry member", [](J& m) { m["entries"][2].erase("crc32"); }, "entry 2: member `crc32`"},
        {"a negative offset", [](J& m) { m["entries"][1]["data"] = -1; }, "negative"},
        {"a fractional size", [](J& m) { m["entries"][1]["size"] = 1.5; }, "not whole"},
        {"a size as a string", [](J& m) { m["entries"][1]["size"] = "5000"; }, "a string"},
        {"a null path", [](J& m) { m["entries"][1]["path"] = nullptr; }, "null"},
        {"an empty path", [](J& m) { m["entries"][1]["path"] = ""; }, "`path` is not 1 to 65535 bytes"},
        {"a path longer than a zip holds", [](J& m) { m["entries"][1]["path"] = std::string(70000, 'p'); },
         "`path` is not 1 to 65535 bytes"},
        {"another kind", [](J& m) { m["entries"][1]["kind"] = "link"; }, "`kind`"},
        {"a file type in the mode", [](J& m) { m["entries"][1]["mode"] = 0100644; }, "permission bits"},
        {"another method", [](J& m) { m["entries"][1]["method"] = 12; }, "`method`"},
        {"a CRC-32 of more than 32 bits", [](J& m) { m["entries"][1]["crc32"] = 1ull << 32; }, "32 bits"},
        {"a folder with content", [](J& m) { m["entries"][0]["size"] = 5; }, "folder with content"},
        {"a stored entry whose sizes differ", [](J& m) { m["entries"][1]["compressed"] = 4000; }, "sizes differ"},
        {"data inside its own local header",
         [](J& m) { m["entries"][1]["data"] = m["entries"][1]["header"].get<std::uint64_t>() + 30; },
         "not just after a local header"},
        {"data before its local header",
         [](J& m) { m["entries"][2]["header"] = m["entries"][2]["data"].get<std::uint64_t>() + 1; },
         "not just after a local header"},
        {"data past the end of the zip", [](J& m) { m["zip"]["size"] = 100; }, "past the end of the zip"},
        {"entries that are not an array", [](J& m) { m["entries"] = m["entries"][0]; }, "an object where"},
        {"an entry that is an array", [](J& m) { m["entries"][0] = nlohmann::ordered_json::array({1}); },
         "an array where"},
        {"nesting instead of a number",
         [](J& m) {
             // Wraps the number 1 in 100 arrays. The reader must refuse the outermost one where it
             // wants a number, with a message like that for a single array.
             nlohmann::ordered_json deep = 1;
             for (int i = 0; i < 100; ++i) deep = nlohmann::ordered_json::array({deep});
             m["zip"]["size"] = deep;
         },
         "an array where"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so that the changes do not pile up from case to case.
        auto changed = good;
        c.change(changed);
        auto read = read_manifest(changed.dump());
        ASSERT_FALSE(read);
        // Messages name entries by their index from 0: a change to `entries[1]` is reported as
        // "entry 1".
        EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    }
    const std::string text = good.dump();
    // The first match lies in entry 0. The text with the repeated member puts a false value before
    // the true one, so a reader that lets the last one win would see a perfectly good manifest and
    // accept it.
    const auto key = text.find("\"crc32\"");
    const std::string texts[] = {
        "",
        "[]",
        "null",
        "{",
        text + "x",
        text.substr(0, text.size() - 1),
        // A member given twice.
        text.substr(0, key) + "\"crc32\":1," + text.substr(key),
    };
    // The output is cut to 200 characters since most of these texts are whole manifests.
    for (const auto& bad : texts) EXPECT_FALSE(read_manifest(bad)) << bad.substr(0, 200);
}

TEST(PackageManifestText, RefusesMoreEntriesThanAnArchiveMayHold) {
    // The smallest entry that passes: mode 420 is 0644 in decimal, and data at 31 is header 0 plus
    // the 30 fixed bytes and a name of one byte. Every copy is identical, so the count is the only
    // thing that changes between the two manifests below.
    std::string entry =
        R"({"path":"f","kind":"file","mode":420,"method":0,"header":0,"data":31,"compressed":0,"size":0,"crc32":0,)"
        R"("sha256":")" +
        std::string(64, 'e') + "\"}";
    std::string text = R"({"format":1,"zip":{"size":100,"sha256":")" + std::string(64, 'a') + R"("},"entries":[)";
    // Room for one entry beyond the bound, each with its comma, and the closing "]}", so that
    // appending does not copy the long text again and again.
    text.reserve(text.size() + (entry.size() + 1) * (av::install::kMaxEntries + 1) + 2);
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += entry + ",";
    // Appending blocks of a thousand works only for a bound that divides by 1000: 200000 takes 200
    // blocks. Otherwise the division would round down and the count checked below would not match.
    for (std::size_t i = 0; i < av::install::kMaxEntries / 1000; ++i) text += thousand;
    // The text ends in a comma, which is dropped before the array is closed.
    auto at_bound = read_manifest(text.substr(0, text.size() - 1) + "]}");
    ASSERT_TRUE(at_bound) << at_bound.error();
    EXPECT_EQ(at_bound->entries.size(), av::install::kMaxEntries);
    // Here that last comma stays and separates one more entry, number 200001.
    auto beyond = read_manifest(text + entry + "]}");
    ASSERT_FALSE(beyond);
    EXPECT_NE(beyond.error().find("more than 200000 entries"), std::string::npos) << beyond.error();
    EXPECT_FALSE(read_manifest(std::string(av::install::kMaxManifestBytes + 1, ' ')));
}

}  // namespace
