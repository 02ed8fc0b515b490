// The installed record reader: "installed.json" as found on disk.

#include <fstream>

#include "common.hpp"
#include "install/installed.hpp"

using av::fuzz::check;

namespace {

// The data directory the reader is handed: a folder of the fuzzer's own.
const av::Paths& paths() {
    static const av::Paths paths = av::paths_in(std::filesystem::path(av::fuzz::scratch_folder()) / "Ashen Vigil");
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(paths().installed.parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = av::fuzz::as_text(data, size);
    const auto parsed = av::install::parse_installed(text);
    {
        std::ofstream out(paths().installed, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    check(av::install::load_installed(paths()) == parsed, "the file and its text read differently");
    if (!parsed) return 0;
    // The saved layout of a record reads back to the same record.
    const auto saved = av::install::installed_text(*parsed);
    check(saved.has_value(), "a record read from text cannot be written");
    check(av::install::parse_installed(*saved) == parsed, "the saved record does not read back");
    (void)av::install::installed_json(*parsed);
    return 0;
}
