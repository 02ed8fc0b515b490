// What an update reads of a game package's manifest, as a server sends it,
// and the description of the installed build kept beside its record (as
// found on disk).

#include "common.hpp"
#include "install/installed_manifest.hpp"
#include "install/manifest.hpp"

using av::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = av::fuzz::as_text(data, size);
    if (const auto manifest = av::install::read_manifest(text)) {
        for (const auto& entry : manifest->entries) {
            check(entry.data > entry.header && entry.data <= manifest->zip.size &&
                      manifest->zip.size - entry.data >= entry.compressed,
                  "an entry's data lies outside the zip");
        }
        check(av::install::read_manifest(av::install::manifest_text(*manifest)) == manifest,
              "the written manifest does not read back");
        if (const auto places = av::install::entry_places(*manifest)) {
            check(places->size() == manifest->entries.size(), "not one place per entry");
            for (const auto& place : *places) {
                check(!place.starts_with('/') && place.find(':') == std::string::npos && place != ".." &&
                          !place.starts_with("../") && place.find("/../") == std::string::npos &&
                          !place.ends_with("/.."),
                      "a place outside the game folder");
            }
        }
    }
    if (const auto installed = av::install::read_installed_manifest(text)) {
        check(installed->stamps.size() == installed->manifest.entries.size(), "not one stamp per entry");
        const std::string written = av::install::installed_manifest_text(*installed);
        const auto again = av::install::read_installed_manifest(written);
        check(again && av::install::installed_manifest_text(*again) == written,
              "the written installed manifest does not read back");
    }
    return 0;
}
