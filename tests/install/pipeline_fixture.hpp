#pragma once
// What the install tests share: a scriptable package server, releases of
// served packages, the demo game's packages, and a fixture running the
// launcher's commands in a temporary data folder.
#include "releases/catalogue.hpp"
#include "install/installed.hpp"
#include "install/launch.hpp"
#include "install/pipeline.hpp"
#include "install/download.hpp"
#include "app/app.hpp"
#include "install/commands.hpp"
#include "lib/bridge.hpp"
#include "run_command.hpp"
#include "test_server.hpp"
#include "lib/config.hpp"
#include "platform/data_dir.hpp"
#include "platform/os_error.hpp"
#include "lib/runtime.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "testing.hpp"
#include "zip_craft.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace av::pipeline_testing {

namespace fs = std::filesystem;
using av::Json;
using av::install::kProgressStep;
using av::testing::host_path;
using av::testing::random_bytes;
using av::testing::read_file;
using av::testing::TempDir;
using av::testing::write_file;

inline std::string sha256_hex(const std::string& bytes) {
    auto digest = av::platform::Sha256::start();
    if (!digest) throw std::runtime_error(digest.error());
    digest->update(bytes);
    return digest->finish_hex();
}

inline std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Zips the content of `folder` with the zip tool (permissions kept).
inline std::string zip_folder(const fs::path& folder, const fs::path& zip) {
    auto result = av::testing::run_host_process({"zip", "-q", "-r", host_path(fs::absolute(zip)), "."}, {}, folder);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return read_file(zip);
}

// A package of the given files (deflated by the zip tool).
inline std::string package(const std::map<std::string, std::string>& files) {
    TempDir dir;
    av::testing::make_zip(dir.path() / "p.zip", files);
    return read_file(dir.path() / "p.zip");
}

// A content provider that sends `body` from its byte `first` in pieces of at
// most 100000 bytes, each counted by `count`.
inline auto pieces_of(std::shared_ptr<std::string> body, std::size_t first, std::function<void(std::size_t)> count) {
    return [body, first, count](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::size_t n = std::min<std::size_t>(length, 100000);
        count(n);
        return sink.write(body->data() + first + offset, n);
    };
}

// An HTTP server whose answers the tests choose, on a free port.
class PackageServer {
public:
    enum class Mode {
        declared,     // Content-Length, body sent in pieces of 100000 bytes
        chunked,      // chunked transfer, no declared length
        cut,          // Content-Length, connection closed after half the body
        held,         // chunked; the body waits until release()
        ranges,       // as declared, and "Range: bytes=N-" or "bytes=N-M" answered with those bytes (206),
                      // past the end with 416
        wrong_range,  // a range request answered with the whole body as a 206 "bytes 0-…"
        shifted,      // as ranges, but the bytes sent start one after those the Content-Range names
    };

    PackageServer() {
        av::testing::start_sockets();
        server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests_;
            connections_.insert(req.remote_port);
            if (req.has_header("Range")) ranges_asked_.push_back(req.get_header_value("Range"));
            // Ranges are answered below or not at all: the library is given none to apply.
            const_cast<httplib::Request&>(req).ranges.clear();
            auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("no such file", "text/plain");
                return;
            }
            auto body = std::make_shared<std::string>(it->second.bytes);
            if (it->second.etag) res.set_header("ETag", *it->second.etag);
            const auto count = [this](std::size_t n) { sent_ += n; };
            switch (it->second.mode) {
                case Mode::declared:
                    res.set_content_provider(body->size(), "application/zip", pieces_of(body, 0, count));
                    break;
                case Mode::wrong_range:
                    if (req.has_header("Range")) {
                        res.status = 206;
                        res.set_header("Content-Range", "bytes 0-" + std::to_string(body->size() - 1) + "/" +
                                                            std::to_string(body->size()));
                    }
                    res.set_content_provider(body->size(), "application/zip", pieces_of(body, 0, count));
                    break;
                case Mode::ranges:
                case Mode::shifted: {
                    std::size_t first = 0;
                    std::size_t last = body->size() - 1;
                    const std::string range = req.get_header_value("Range");
                    const bool fresh =
                        req.has_header("If-Range") && req.get_header_value("If-Range") != it->second.etag;
                    const std::size_t dash = range.find('-');
                    if (range.starts_with("bytes=") && dash != std::string::npos && !fresh) {
                        first = std::stoull(range.substr(6, dash - 6));
                        if (dash + 1 < range.size())
                            last = std::min<std::size_t>(last, std::stoull(range.substr(dash + 1)));
                        if (first >= body->size() || last < first) {
                            res.status = 416;
                            res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
                            return;
                        }
                        res.status = 206;
                        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                            "/" + std::to_string(body->size()));
                    }
                    const std::size_t from =
                        it->second.mode == Mode::shifted && res.status == 206 && last + 1 < body->size() ? first + 1
                                                                                                         : first;
                    res.set_content_provider(last - first + 1, "application/zip", pieces_of(body, from, count));
                    break;
                }
                case Mode::chunked:
                    res.set_chunked_content_provider("application/zip", [body](std::size_t offset,
                                                                               httplib::DataSink& sink) {
                        if (offset >= body->size()) {
                            sink.done();
                            return true;
                        }
                        return sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 100000));
                    });
                    break;
                case Mode::cut:
                    res.set_content_provider(
                        body->size(), "application/zip",
                        [body, count](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                            if (offset >= body->size() / 2) return false;
                            const std::size_t n = std::min<std::size_t>(length, body->size() / 2 - offset);
                            count(n);
                            return sink.write(body->data() + offset, n);
                        });
                    break;
                case Mode::held: {
                    auto gate = gate_;
                    arrived_.set_value();
                    res.set_chunked_content_provider("application/zip", [body, gate](std::size_t offset,
                                                                                     httplib::DataSink& sink) {
                        gate.wait();
                        if (offset >= body->size()) {
                            sink.done();
                            return true;
                        }
                        return sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 100000));
                    });
                    break;
                }
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PackageServer() {
        release();
        server_.stop();
        thread_.join();
    }
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    // Serves `bytes` at /files/`name` (with `etag` as its ETag) and returns its URL.
    std::string serve(const std::string& name, std::string bytes, Mode mode = Mode::declared,
                      std::optional<std::string> etag = std::nullopt) {
        std::lock_guard lock(mutex_);
        files_[name] = {std::move(bytes), mode, std::move(etag)};
        return url(name);
    }
    // The requests, the body bytes sent and the Range headers received since the last call.
    struct Traffic {
        int requests = 0;
        std::uint64_t sent = 0;
        std::vector<std::string> ranges;
        std::size_t connections = 0;  // told apart by the client's port
    };
    Traffic traffic() {
        std::lock_guard lock(mutex_);
        Traffic t{std::exchange(requests_, 0), sent_.exchange(0), std::exchange(ranges_asked_, {}),
                  std::exchange(connections_, {}).size()};
        return t;
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
    }
    void wait_for_held_request() { arrived_future_.wait(); }
    void release() {
        std::call_once(released_, [this] { open_.set_value(); });
    }

private:
    struct File {
        std::string bytes;
        Mode mode;
        std::optional<std::string> etag;
    };
    int requests_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::vector<std::string> ranges_asked_;
    std::set<int> connections_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, File> files_;
    std::promise<void> open_;
    std::shared_future<void> gate_ = open_.get_future().share();
    std::promise<void> arrived_;
    std::future<void> arrived_future_ = arrived_.get_future();
    std::once_flag released_;
};

// The installed record names the executable with the system's separator.
#ifdef _WIN32
inline const std::string kDemoExe = R"(bin\\ashen-vigil.exe)";  // as JSON writes it
#else
inline const std::string kDemoExe = "bin/ashen-vigil.exe";
#endif

inline Json release_for(const std::string& url, const std::string& sha256, double size,
                        const std::string& version = "1.0.0") {
    return Json{{"version", version}, {"url", url},  {"sha256", sha256},
                {"size", size},       {"notes", ""}, {"publishedAt", 0}};
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        app_->state->host.config = av::compiled_config();
        app_->state->host.emit = [this](const std::string& event, const std::string& payload) {
            std::lock_guard lock(events_mutex_);
            if (event == "install-progress") events_.push_back(Json::parse(payload));
        };
        app_->state->host.exit = [this](int code) { exit_code_ = code; };
    }

    fs::path data() const { return app_->state->host.paths.data; }

    // One command of the launcher's table.
    av::CommandResult run(const std::string& name, const Json& args = Json::object()) {
        return av::testing::run_command(table_, name, args.dump());
    }

    av::CommandResult install(const Json& release) {
        {
            std::lock_guard lock(events_mutex_);
            events_.clear();
        }
        return run("install", Json{{"release", release}});
    }

    // Serves `bytes` from the test server and installs it under `version`.
    av::CommandResult install_bytes(const std::string& bytes, const std::string& version = "1.0.0") {
        const std::string name = "p" + std::to_string(++served_) + ".zip";
        return install(
            release_for(server_.serve(name, bytes), sha256_hex(bytes), static_cast<double>(bytes.size()), version));
    }

    std::vector<Json> events() {
        std::lock_guard lock(events_mutex_);
        return events_;
    }
    std::vector<Json> download_events() {
        std::vector<Json> out;
        for (const auto& e : events()) {
            if (e["stage"] == "download") out.push_back(e);
        }
        return out;
    }

    // The events of a successful installation: downloads spaced by at least
    // kProgressStep (the last may close the count at the total), then
    // "extract" 0/0 and "done" 1/1 last.
    void expect_successful_events(std::uint64_t total, std::uint64_t size) {
        auto all = events();
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[all.size() - 2], Json::parse(R"({"stage":"extract","done":0,"total":0})"));
        EXPECT_EQ(all.back(), Json::parse(R"({"stage":"done","done":1,"total":1})"));
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i + 2 < all.size(); ++i) {
            const auto& e = all[i];
            ASSERT_EQ(e["stage"], "download");
            EXPECT_EQ(e["total"].get<std::uint64_t>(), total);
            const auto done = e["done"].get<std::uint64_t>();
            EXPECT_LE(done, size);
            EXPECT_TRUE(done - previous >= kProgressStep || done == total) << done << " after " << previous;
            EXPECT_GT(done, previous);
            previous = done;
        }
        if (total == size) {
            EXPECT_EQ(previous, size);  // the end of the download is told
        }
    }

    TempDir home_;
    av::testing::EnvGuard env_;
    std::unique_ptr<av::app::App> app_ =
        av::app::make_app(av::compiled_config(), av::paths_in(home_.path() / "Ashen Vigil"));
    av::CommandTable table_ = av::app::command_table(*app_);
    std::mutex events_mutex_;
    std::vector<Json> events_;
    std::optional<int> exit_code_;
    PackageServer server_;
    int served_ = 0;
};

// A package holding the demo game as bin/ashen-vigil.exe, its version beside
// the bin folder, and some data.
inline std::string demo_package(const fs::path& work, const std::string& version,
                                const std::map<std::string, std::string>& data) {
    const fs::path staging = work / ("staging-" + version);
    fs::create_directories(staging / "bin");
    fs::copy_file(AV_DEMO_GAME_EXE, staging / "bin/ashen-vigil.exe");
    fs::permissions(staging / "bin/ashen-vigil.exe", fs::perms(0755));
    write_file(staging / "version.txt", version + "\n");
    for (const auto& [name, bytes] : data) write_file(staging / name, bytes);
    return zip_folder(staging, work / (version + ".zip"));
}

}  // namespace av::pipeline_testing
