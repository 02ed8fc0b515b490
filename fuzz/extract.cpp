// The whole extraction of an archive into a folder: whatever the archive
// holds, nothing may be written outside the target folder, and what is
// written there is files and folders only.

#include <fstream>
#include <iterator>
#include <vector>

#include "common.hpp"
#include "install/extract.hpp"
#include "lib/runtime.hpp"

using av::fuzz::check;
namespace fs = std::filesystem;

namespace {

// Every path under `folder`, links not followed.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        paths.push_back(it->path());
    }
    check(!error, "a folder cannot be listed");
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The extraction shares its work with the blocking pool, as in the launcher.
    static av::rt::Runtime runtime;
    // scratch/
    //   package.zip          the input
    //   outside/             must stay empty
    //   inside/target/       the extraction folder
    const fs::path& scratch = av::fuzz::scratch_folder();
    const fs::path archive = scratch / "package.zip";
    const fs::path outside = scratch / "outside";
    const fs::path inside = scratch / "inside";
    const fs::path target = inside / "target";
    fs::create_directories(outside);
    fs::create_directories(inside);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    const auto extracted = av::install::extract_package(archive, target);

    const std::vector<fs::path> top = listing(scratch);
    for (const auto& path : top) {
        const auto relative = path.lexically_relative(scratch);
        const bool known =
            path == archive || path == outside || path == inside || path == target ||
            (!relative.empty() && relative.begin()->string() == "inside" &&
             std::distance(relative.begin(), relative.end()) > 2 && *std::next(relative.begin()) == "target");
        if (!known) std::fprintf(stderr, "written outside the target: %s\n", path.c_str());
        check(known, "something was written outside the target folder");
        std::error_code error;
        const auto status = fs::symlink_status(path, error);
        check(!error && (fs::is_regular_file(status) || fs::is_directory(status)),
              "something else than a file or folder was written");
    }
    if (extracted) check(fs::is_directory(target), "a successful extraction without its folder");

    std::error_code error;
    fs::remove_all(inside, error);
    check(!error, "the extracted files cannot be removed");
    return 0;
}
