// Installs cut short at every point where the end of the process matters to
// the files (each rename, flush and removal of the swap, each step of the
// record's replacement, pieces of the download), by a launcher that dies
// there without any clean-up. After each end the next launcher must find the
// record and the game folder agreeing on one whole build, and a following
// install must succeed and leave nothing behind.

#include "install/installed_manifest.hpp"
#include "app/app.hpp"
#include "install/installed.hpp"
#include "lib/json.hpp"
#include "platform/files.hpp"
#include "run_command.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using av::Json;
using av::testing::host_path;
using av::testing::random_bytes;
using av::testing::read_file;
using av::testing::TempDir;
using av::testing::write_file;

namespace {

// A folder 300 characters deep: past what Windows opens without the extended form.
const std::string kDeep = [] {
    std::string deep;
    for (int i = 0; deep.size() <= 300; ++i) deep += "level-" + std::to_string(i) + "-of-a-deep-tree/";
    return deep;
}();

// A package of the demo game as bin/ashen-vigil.exe, its version beside the
// bin folder, enough data for a download of several pieces, and one file
// deeper than 260 characters.
fs::path demo_package(const fs::path& work, const std::string& version, std::size_t data_size) {
    const fs::path staging = work / ("staging-" + version);
    fs::create_directories(staging / "bin");
    fs::copy_file(AV_DEMO_GAME_EXE, staging / "bin/ashen-vigil.exe");
    write_file(staging / "version.txt", version + "\n");
    write_file(staging / "data" / ("level-" + version + ".bin"), random_bytes(data_size, 7));
    const fs::path deep = av::platform::extended_path(fs::absolute(staging / kDeep));
    fs::create_directories(deep);
    std::FILE* file = av::platform::open_file(deep / "far.txt", "wb");
    EXPECT_NE(file, nullptr);
    if (file) {
        std::fputs(version.c_str(), file);
        std::fclose(file);
    }
    const fs::path zip = work / (version + ".zip");
    auto zipped = av::testing::run_host_process({"zip", "-q", "-r", host_path(fs::absolute(zip)), "."}, {}, staging);
    EXPECT_EQ(zipped.exit_code, 0) << zipped.err;
    return zip;
}

// One command in a launcher on `data`, made for it and gone after it; the
// lines it logs are added to `log` when given.
av::CommandResult command_in(const fs::path& data, const std::string& name, const Json& args,
                             const std::string& deployment_url, std::vector<std::string>* log = nullptr) {
    auto config = av::compiled_config();
    config.deployment_url = deployment_url;
    auto app = av::app::make_app(config, av::paths_in(data));
    std::mutex mutex;
    if (log) {
        app->state->host.log = [log, &mutex](std::string_view line) {
            std::lock_guard lock(mutex);
            log->emplace_back(line);
        };
    }
    const av::CommandTable table = av::app::command_table(*app);
    return av::testing::run_command(table, name, args.dump());
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// The names in `data` that an install leaves only while it runs.
std::vector<std::string> leftovers(const fs::path& data) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (name == "download.zip" || name == "download.json" || name == "game.new" || name == "game.old" ||
            name == "installing.json" || entry.path().extension() == ".tmp") {
            found.push_back(name);
        }
    }
    return found;
}

// Copies a folder's tree, however deep (the extended form on Windows).
void copy_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (!fs::exists(from)) return;
    std::vector<std::pair<fs::path, fs::path>> pending{{fs::absolute(from), fs::absolute(to)}};
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        const auto entries = av::platform::list_folder(source);
        ASSERT_TRUE(entries) << entries.error();
        for (const auto& entry : *entries) {
            const fs::path inner_target = av::platform::extended_path(target / entry.name);
            if (entry.folder) {
                fs::create_directory(inner_target);
                pending.emplace_back(source / entry.name, target / entry.name);
            } else {
                fs::copy_file(av::platform::extended_path(source / entry.name), inner_target);
            }
        }
    }
}

class InterruptedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!av::testing::deployment_available()) GTEST_SKIP() << "no local deployment to install from";
        deployment_ = std::make_unique<av::testing::Deployment>();
        for (const auto& [version, size] : {std::pair{"1.0.0", 300000}, std::pair{"2.0.0", 700000}}) {
            const fs::path zip = demo_package(work_.path(), version, size);
            ASSERT_EQ(deployment_->admin({"publish-game", "--version", version, host_path(zip)}).exit_code, 0);
            auto latest = command_in(work_.path() / "probe", "latest", Json::object(), deployment_->api_url());
            ASSERT_TRUE(latest) << latest.error();
            releases_[version] = Json::parse(*latest);
        }
    }

    // Runs the dying launcher on `data` until it gets through; checks the
    // folder after each end. Gives the points met, in order.
    std::vector<std::string> cut_at_every_point(const fs::path& before, const std::string& old_version) {
        std::vector<std::string> points;
        for (int n = 1; n < 1000; ++n) {
            const fs::path data = work_.path() / ("cut-" + std::to_string(++runs_));
            copy_folder(before, data);
            const auto child = av::testing::run_process(
                {AV_INTERRUPTED_INSTALL, data.string(), releases_.at("2.0.0").dump(), std::to_string(n)});
            if (child.exit_code == 0) {
                EXPECT_NE(child.out.find("completed after " + std::to_string(n - 1) + " points"), std::string::npos)
                    << child.out;
                std::cout << "the install was ended at " << points.size() << " points:\n";
                for (std::size_t i = 0; i < points.size(); ++i) std::cout << "  " << i + 1 << ". " << points[i] << "\n";
                return points;
            }
            EXPECT_EQ(child.exit_code, 77) << child.out << child.err;
            if (child.exit_code != 77) return points;
            // The first line, without the carriage return a Windows program may end it with.
            std::string point = child.out.substr(0, child.out.find('\n'));
            if (point.ends_with('\r')) point.pop_back();
            points.push_back(point);
            SCOPED_TRACE("ended at point " + std::to_string(n) + ": " + point);
            check_whole(data, old_version);
            // The next install gets through and leaves nothing behind; what
            // the cut download kept is not fetched again.
            const bool described = fs::exists(data / "download.json");
            const std::uint64_t kept = fs::exists(data / "download.zip") ? fs::file_size(data / "download.zip") : 0;
            std::vector<std::string> log;
            auto again =
                command_in(data, "install", Json{{"release", releases_.at("2.0.0")}}, deployment_->api_url(), &log);
            if (!again) {
                ADD_FAILURE() << again.error();
                return points;
            }
            const std::uint64_t size = releases_.at("2.0.0")["size"];
            if (described && kept == size) {
                EXPECT_TRUE(has_line(log, "the package kept from an earlier attempt is whole"));
            } else if (described && kept > 0) {
                EXPECT_TRUE(
                    has_line(log, "download resumed at byte " + std::to_string(kept) + " of " + std::to_string(size)));
            }
            EXPECT_EQ(read_file(data / "game" / "version.txt"), "2.0.0\n");
            EXPECT_EQ(leftovers(data), std::vector<std::string>{});
            EXPECT_TRUE(av::platform::remove_tree(data));
        }
        ADD_FAILURE() << "the install never got through";
        return points;
    }

    // The next launcher finds one whole build, named by the record and in the
    // game folder, the old one or the new one (none before a first install
    // got through), and no leftover of the swap.
    void check_whole(const fs::path& data, const std::string& old_version) {
        auto installed = command_in(data, "installed", Json::object(), deployment_->api_url());
        ASSERT_TRUE(installed) << installed.error();
        const Json record = Json::parse(*installed);
        if (record.is_null()) {
            EXPECT_TRUE(old_version.empty()) << "the installed build " << old_version << " was lost";
            EXPECT_FALSE(fs::exists(data / "installed.json"));
        } else {
            const std::string version = record["version"];
            EXPECT_TRUE(version == "2.0.0" || version == old_version) << version;
            EXPECT_EQ(read_file(data / "game" / "version.txt"), version + "\n") << "the record names " << version;
            EXPECT_TRUE(fs::exists(data / "game" / "data" / ("level-" + version + ".bin")));
            std::FILE* far = av::platform::open_file(
                av::platform::extended_path(fs::absolute(data / "game" / kDeep / "far.txt")), "rb");
            char text[16] = {};
            EXPECT_NE(far, nullptr);
            if (far) {
                EXPECT_EQ(std::string(text, std::fread(text, 1, sizeof text, far)), version);
                std::fclose(far);
            }
        }
        for (const char* gone : {"game.new", "game.old", "installing.json", "installing-manifest.json"}) {
            EXPECT_FALSE(fs::exists(data / gone)) << gone;
        }
        // What is installed, file by file, is told of the recorded build or of none.
        if (fs::exists(data / "installed-manifest.json")) {
            const auto contents = av::install::read_installed_manifest(read_file(data / "installed-manifest.json"));
            ASSERT_TRUE(contents) << contents.error();
            EXPECT_FALSE(record.is_null());
            if (!record.is_null()) {
                EXPECT_EQ(contents->release.version, record["version"]);
            }
        }
    }

    TempDir work_;
    std::unique_ptr<av::testing::Deployment> deployment_;
    std::map<std::string, Json> releases_;
    int runs_ = 0;
};

TEST_F(InterruptedInstall, AnUpdateCutAtAnyPointLeavesOneWholeBuild) {
    const fs::path before = work_.path() / "installed-1.0.0";
    auto first = command_in(before, "install", Json{{"release", releases_.at("1.0.0")}}, deployment_->api_url());
    ASSERT_TRUE(first) << first.error();
    const auto points = cut_at_every_point(before, "1.0.0");
    // Every kind of point was met: the entries fetched by ranges, the swap's
    // renames, flushes and removals, the record and what it holds.
    const std::set<std::string> met(points.begin(), points.end());
    for (const char* expected :
         {"ranges: entry written", "ranges: build assembled", "flush game.new", "replace installing.json: renamed",
          "rename game to game.old: renamed", "rename game.new to game: renamed", "replace installed.json: written",
          "replace installed.json: renamed", "installed manifest: done", "remove game.old: done"}) {
        EXPECT_TRUE(met.contains(expected)) << expected;
    }
}

TEST_F(InterruptedInstall, AFirstInstallCutAtAnyPointLeavesNothingOrTheWholeBuild) {
    const auto points = cut_at_every_point(work_.path() / "empty", "");
    const std::set<std::string> met(points.begin(), points.end());
    for (const char* expected : {"download: piece written", "extract: done", "flush game.new",
                                 "rename game.new to game: renamed", "installed manifest: done"}) {
        EXPECT_TRUE(met.contains(expected)) << expected;
    }
}

}  // namespace
