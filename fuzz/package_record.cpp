// What a resumed download reads: the record kept beside a partial package
// ("download.json", as found on disk) and a server's Content-Range header.

#include "common.hpp"
#include "install/download.hpp"

using av::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = av::fuzz::as_text(data, size);
    if (const auto record = av::install::parse_package_record(text)) {
        check(av::install::lower_hex_digest(record->sha256), "a record kept a digest that is not one");
        // What the launcher writes reads back the same.
        check(av::install::parse_package_record(av::install::package_record_text(*record)) == record,
              "the written record does not read back");
    }
    if (const auto range = av::install::parse_content_range(text)) {
        check(range->first <= range->last && range->last < range->whole, "a range outside its whole");
    }
    (void)av::install::strong_etag(text);
    return 0;
}
