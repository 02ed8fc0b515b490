// The self-update against the real local deployment and, for answers the
// deployment never gives, a small scriptable HTTP server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <chrono>
#include <thread>

#include "lib/bridge.hpp"
#include "lib/runtime.hpp"
#include "run_command.hpp"
#include "signing.hpp"
#include "test_server.hpp"
#include "testing.hpp"
#include "update/commands.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using av::testing::TempDir;
using av::update::test::SigningKey;

// A local HTTP server whose routes each test writes; it records what it was asked.
class ScriptServer {
public:
    // What a request carried. A query parameter or header that was not sent is recorded as an
    // empty string.
    struct Hit {
        std::string path;
        std::string query_current;
        std::string accept;
        std::string user_agent;
    };

    template <class Handler>
    void get(const std::string& pattern, Handler handler) {
        // Routes are added before start(), since the server reads its route table from its own
        // threads once it listens. The handler is copied into the route, but what it captures by
        // reference must outlive the requests.
        server_.Get(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers just the recording and is released before the handler runs, so a
                // slow handler does not block hits(). The hit is stored before the answer goes
                // out, so a client that has its answer can rely on finding it.
                std::scoped_lock lock(mutex_);
                hits_.push_back({req.path, req.get_param_value("current"), req.get_header_value("Accept"),
                                 req.get_header_value("User-Agent")});
            }
            handler(req, res);
        });
    }
    void start() {
        // Binding here, before the thread exists, settles the port, so url() is right once start()
        // returns. Before that it would name port 0.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing to a server whose listener has not started yet.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptServer() {
        // stop() makes listen_after_bind return, which lets the join finish; a std::thread
        // destroyed while still joinable would end the program. If start() was never called there
        // is no thread to join.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Hit> hits() {
        // Returns a copy made under the lock, so the caller can walk through it while requests
        // still come in.
        std::scoped_lock lock(mutex_);
        return hits_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Hit> hits_;
};

struct Event {
    std::string name;
    nlohmann::json data;
};

// What the updater wrote below the temporary folder (other helpers use it too).
std::vector<fs::path> files_below(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Looks at the first part of the path below dir, so a file inside an update folder counts
        // through the folder's name. The folder itself is listed too, which means that an empty
        // one left behind is also noticed.
        if (fs::relative(e.path(), dir).begin()->string().starts_with("ashen-vigil-update-")) out.push_back(e.path());
    }
    return out;
}

// The command table's two updater entries, run the way the bridge runs them.
struct Launcher {
    // The callbacks set below capture this object, so a Launcher must stay where it was built and
    // must not be copied or moved.
    std::shared_ptr<av::Host> host = std::make_shared<av::Host>();
    av::CommandTable table;
    std::mutex mutex;
    std::vector<Event> events;
    int exit_calls = 0;
    // Read once, when the Launcher is built, so TMPDIR has to be set before that.
    fs::path temp_folder = fs::temp_directory_path();      // where the updater writes (TMPDIR)
    std::map<fs::path, std::string> written_before_start;  // its files when the start came

    Launcher(const std::string& site_url, const std::string& public_key, const std::string& version = "0.0.4") {
        host->config.version = version;
        host->config.update_endpoint = av::update_endpoint_for(site_url);
        host->config.update_pubkey = public_key;
        host->emit = [this](const std::string& name, const std::string& payload) {
            // Guards the event list while the updater emits. The tests read the list without the
            // lock, after the command has returned.
            std::scoped_lock lock(mutex);
            events.push_back({name, nlohmann::json::parse(payload)});
        };
        // Counts the call instead of ending the test process.
        host->exit = [this](int) { ++exit_calls; };
        // What waits for the installer's start: the shell's clean-up runs then.
        host->before_exit = [this] {
            for (const auto& file : files_below(temp_folder)) {
                // files_below returns folders as well, and those cannot be read as files. The
                // contents are copied now because the updater removes the files when the start
                // fails.
                if (fs::is_regular_file(file)) written_before_start[file] = av::testing::read_file(file);
            }
        };
        // The FoundUpdate is what a check leaves for a later install. Every Launcher gets its own,
        // so an update found by one is unknown to the next.
        av::update::add_commands(table, host, std::make_shared<av::update::FoundUpdate>());
    }

    av::CommandResult call(const std::string& name) { return av::testing::run_command(table, name); }
};

class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each key costs a run of minisign, so the two pairs are shared by the whole suite.
        trusted_ = new SigningKey();
        other_ = new SigningKey();
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete other_;
    }
    // Runs after the fixture's folders exist and before the test body, so a Launcher built in the
    // body already sees this folder, while work_ was made without it.
    void SetUp() override { env_.set("TMPDIR", tmp_.path().string()); }

    // Writes `bytes` as `name` in the fixture folder, signs it and publishes it.
    fs::path publish(av::testing::Deployment& d, const std::string& version, const std::string& name,
                     const std::string& bytes, const SigningKey& key, const std::string& notes = "Notes",
                     const std::string& platform = "windows-x86_64",
                     const std::string& trusted_comment = "ashen vigil launcher test") {
        // The version in front keeps packages with the same name apart. Publishing setup.exe as
        // 0.0.3 and as 0.0.4 gives two files and two signatures in work_.
        const fs::path file = work_.path() / (version + "-" + name);
        av::testing::write_file(file, bytes);
        const fs::path sig = key.sign(file, false, trusted_comment);
        const auto r = d.admin({"publish-launcher", "--version", version, "--platform", platform, "--notes", notes,
                                "--signature", sig.string(), file.string()});
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used
        // in a function that returns a path.
        EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
        return file;
    }

    static SigningKey* trusted_;
    static SigningKey* other_;
    TempDir tmp_;   // the temporary folder the updater writes into
    TempDir work_;  // packages and signatures made by the test
    av::testing::EnvGuard env_;
};
SigningKey* Updater::trusted_ = nullptr;
SigningKey* Updater::other_ = nullptr;

const std::string setup_exe = [] {
    std::string s = "MZ\x90\x00\x03 pretend NSIS setup program ";
    // Makes the program long enough to be sent in several pieces. The letters repeat every 26
    // bytes, and 7000, the piece size used by the chunked download below, is not a multiple of 26,
    // so swapped pieces would not give the same bytes.
    for (int i = 0; i < 20000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

TEST_F(Updater, NoPublishedLauncherAnd204) {
    av::testing::Deployment d;
    Launcher l(d.site_url(), trusted_->public_key_base64());
    // "null" is a successful result that means no update, unlike the failures tested further down.
    EXPECT_EQ(l.call("updater:check"), av::CommandResult("null"));
    // The check before it found nothing, so install has nothing stored to work with and fails
    // without a download.
    const auto install = l.call("updater:install");
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "no update was found by the last check");
}

TEST_F(Updater, SameLowerAndNewerVersions) {
    av::testing::Deployment d;
    publish(d, "0.0.3", "setup.exe", setup_exe, *trusted_);
    publish(d, "0.0.4", "setup.exe", setup_exe, *trusted_);
    Launcher l(d.site_url(), trusted_->public_key_base64());
    // The launcher runs 0.0.4, so the newest published version equals its own, and an equal
    // version is no update.
    EXPECT_EQ(l.call("updater:check"), av::CommandResult("null"));

    publish(d, "0.0.5-rc.1", "setup.exe", setup_exe, *trusted_, "Version candidate");
    auto found = l.call("updater:check");
    ASSERT_TRUE(found) << found.error();
    // ordered_json keeps the members in the order they were written, while plain json would sort
    // them by name. The comparison of the key list below depends on this.
    auto description = nlohmann::ordered_json::parse(*found);
    EXPECT_EQ(description["currentVersion"], "0.0.4");
    EXPECT_EQ(description["version"], "0.0.5-rc.1");
    EXPECT_EQ(description["body"], "Version candidate");
    EXPECT_TRUE(av::update::is_rfc3339_date_time(description["date"].get<std::string>()));
    EXPECT_EQ(description["rawJson"]["version"], "0.0.5-rc.1");
    std::vector<std::string> keys;
    for (const auto& [k, v] : description.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"currentVersion", "version", "date", "body", "rawJson"}));

    // A running pre-release is older than its release.
    Launcher rc(d.site_url(), trusted_->public_key_base64(), "0.0.5-rc.1");
    // The newest published version is still 0.0.5-rc.1 here, the same as the running one. The
    // release 0.0.5 follows afterwards and must count as newer.
    EXPECT_EQ(rc.call("updater:check"), av::CommandResult("null"));
    publish(d, "0.0.5", "setup.exe", setup_exe, *trusted_);
    found = rc.call("updater:check");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(nlohmann::json::parse(*found)["version"], "0.0.5");
}

// A newer launcher published for another platform only is not offered: the
// newest one for this launcher's platform is, and the route tells each
// platform its own.
TEST_F(Updater, OnlyALauncherForThisPlatformIsOffered) {
    av::testing::Deployment d;
    publish(d, "1.5.0", "setup.exe", setup_exe, *trusted_, "Pour Windows");
    publish(d, "2.0.0", "ashen-vigil-launcher",
            "\x7f"
            "ELF pretend launcher",
            *trusted_, "Pour Linux", "linux-x86_64");

    // 2.0.0 is the highest version of all but exists for Linux only, so this launcher must be
    // offered 1.5.0. The second launcher, already at 1.5.0, must get nothing rather than the Linux
    // package.
    Launcher l(d.site_url(), trusted_->public_key_base64(), "1.0.0");
    const auto found = l.call("updater:check");
    ASSERT_TRUE(found) << found.error();
    const auto description = nlohmann::json::parse(*found);
    EXPECT_EQ(description["version"], "1.5.0");
    EXPECT_EQ(description["body"], "Pour Windows");
    Launcher newest(d.site_url(), trusted_->public_key_base64(), "1.5.0");
    EXPECT_EQ(newest.call("updater:check"), av::CommandResult("null"));

    // Asks the route directly, without the updater, to see the status codes and the platform keys
    // that the updater does not pass on.
    httplib::Client site(d.site_url());
    struct Case {
        const char* query;
        int status;
        std::string version;
        std::vector<std::string> keys;
    };
    // The answer is 200 when a newer package exists for the platform, 204 when there is none and
    // 400 when target or arch is missing. The one Windows package appears under two keys, the
    // plain one and the one ending in -nsis.
    const Case cases[] = {
        {"target=linux&arch=x86_64&current=1.0.0", 200, "2.0.0", {"linux-x86_64"}},
        {"target=linux&arch=x86_64&current=2.0.0", 204, "", {}},
        {"target=windows&arch=x86_64&current=1.0.0", 200, "1.5.0", {"windows-x86_64", "windows-x86_64-nsis"}},
        {"target=windows&arch=aarch64&current=1.0.0", 204, "", {}},
        {"target=darwin&arch=x86_64&current=1.0.0", 204, "", {}},
        {"arch=x86_64&current=1.0.0", 400, "", {}},
        {"target=windows&current=1.0.0", 400, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto r = site.Get(std::string("/launcher/update?") + c.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // The other statuses have no manifest to parse.
        if (c.status != 200) continue;
        const auto manifest = nlohmann::json::parse(r->body);
        EXPECT_EQ(manifest["version"], c.version);
        std::vector<std::string> keys;
        for (const auto& [key, entry] : manifest["platforms"].items()) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.keys);
    }
}

TEST_F(Updater, DownloadsVerifiesAndWritesTheSetupProgram) {
    av::testing::Deployment d;
    publish(d, "0.1.0", "Ashen Vigil Launcher_0.1.0_x64-setup.exe", setup_exe, *trusted_);
    Launcher l(d.site_url(), trusted_->public_key_base64());
    ASSERT_TRUE(l.call("updater:check"));
    const auto installed = l.call("updater:install");
    ASSERT_FALSE(installed);
    // Everything up to the start ran: the installer waited in a private folder,
    // which is gone again since it could not be started here.
    EXPECT_NE(installed.error().find("cannot be started on this system"), std::string::npos) << installed.error();
    EXPECT_EQ(l.exit_calls, 0);
    ASSERT_EQ(l.written_before_start.size(), 1u);
    const auto& [setup, bytes] = *l.written_before_start.begin();
    // The file is written under a fixed name, whatever name the package was published with.
    EXPECT_EQ(setup.filename(), "ashen-vigil-launcher-setup.exe");
    EXPECT_EQ(bytes, setup_exe);
    EXPECT_TRUE(files_below(tmp_.path()).empty());

    // The least possible sequence is Started, one Progress and Finished. The check also keeps
    // front() and back() below off an empty list.
    ASSERT_GE(l.events.size(), 3u);
    EXPECT_EQ(l.events.front().name, "Started");
    EXPECT_EQ(l.events.front().data, nlohmann::json({{"contentLength", setup_exe.size()}}));
    EXPECT_EQ(l.events.back().name, "Finished");
    EXPECT_EQ(l.events.back().data, nlohmann::json::object());
    std::uint64_t received = 0;
    // Leaves out the first and the last event: with five events, i runs from 1 to 3. The number of
    // Progress events depends on how the data arrives, so just their sum is compared.
    for (std::size_t i = 1; i + 1 < l.events.size(); ++i) {
        EXPECT_EQ(l.events[i].name, "Progress");
        received += l.events[i].data.at("chunkLength").get<std::uint64_t>();
    }
    EXPECT_EQ(received, setup_exe.size());
}

TEST_F(Updater, ZipHoldingTheSetupProgramAndUnknownFormat) {
    av::testing::Deployment d;
    const fs::path zip = work_.path() / "bundle.zip";
    // The setup program is the second entry, so the updater has to pick it out and cannot simply
    // take the first. The signature is made over the zip, not over the program inside it.
    av::testing::make_zip(zip, {{"readme.txt", "lisez-moi"}, {"Ashen Vigil Launcher_0.2.0_x64-setup.exe", setup_exe}});
    publish(d, "0.2.0", "setup.nsis.zip", av::testing::read_file(zip), *trusted_);
    Launcher l(d.site_url(), trusted_->public_key_base64());
    ASSERT_TRUE(l.call("updater:check"));
    auto installed = l.call("updater:install");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("cannot be started on this system"), std::string::npos) << installed.error();
    ASSERT_EQ(l.written_before_start.size(), 1u);
    EXPECT_EQ(l.written_before_start.begin()->first.extension(), ".exe");
    EXPECT_EQ(l.written_before_start.begin()->second, setup_exe);
    EXPECT_TRUE(files_below(tmp_.path()).empty());

    // The map collects over all installs of this Launcher, so the program from the first one has
    // to go before the next is judged.
    l.written_before_start.clear();
    // The signature is valid and the version is newer, so the check succeeds and just the content
    // is left as a reason to refuse.
    publish(d, "0.3.0", "notes.txt", "plain text, no installer", *trusted_);
    const auto found = l.call("updater:check");
    ASSERT_TRUE(found) << found.error();
    installed = l.call("updater:install");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid updater binary format");
    EXPECT_TRUE(l.written_before_start.empty());
    EXPECT_TRUE(files_below(tmp_.path()).empty());
}

// The release script names the signed version in the trusted comment: an
// older installer, validly signed, served as a newer version is refused like
// a bad signature, and nothing is written or started. A comment that names no
// version in that form is accepted as before.
TEST_F(Updater, TheSignedVersionMustBeTheOfferedOne) {
    av::testing::Deployment d;
    struct Case {
        const char* offered;
        std::string trusted_comment;
        std::optional<std::string> error;  // nullopt: verified, then started
    };
    // The offered versions rise from case to case, because all are published to the same
    // deployment and the newest is the one offered. The last case shows that the whole version is
    // compared: 99.1.0-rc.1 is not 99.1.0.
    const Case cases[] = {
        {"0.1.0", "ashen-vigil-launcher 0.1.0 setup.exe", std::nullopt},
        {"0.2.0", "ashen-vigil-launcher 0.0.3 setup.exe",
         "the signature is for version 0.0.3, not for the offered version 0.2.0"},
        {"0.3.0", "ashen vigil launcher test", std::nullopt},
        {"0.4.0", "ashen-vigil-launcher nightly setup.exe", std::nullopt},
        {"99.0.0", "ashen-vigil-launcher 99.0.0", std::nullopt},
        {"99.1.0", "ashen-vigil-launcher 99.1.0-rc.1 setup.exe",
         "the signature is for version 99.1.0-rc.1, not for the offered version 99.1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        publish(d, c.offered, "setup.exe", setup_exe, *trusted_, "Notes", "windows-x86_64", c.trusted_comment);
        // A new Launcher for each case starts with no stored update and no recorded files, so
        // nothing carries over from the case before.
        Launcher l(d.site_url(), trusted_->public_key_base64());
        const auto found = l.call("updater:check");
        ASSERT_TRUE(found) << found.error();
        // Makes sure that this case's package is on offer and not an earlier one. The closing
        // quote is part of the search, so 99.1.0 would not match 99.1.0-rc.1.
        ASSERT_NE(found->find(std::string(R"("version":")") + c.offered + "\""), std::string::npos) << *found;
        const auto installed = l.call("updater:install");
        ASSERT_FALSE(installed);
        EXPECT_EQ(l.exit_calls, 0);
        EXPECT_TRUE(files_below(tmp_.path()).empty());
        if (c.error) {
            EXPECT_EQ(installed.error(), *c.error);
            // The refusal has to come before anything is written, not just before the start.
            EXPECT_TRUE(l.written_before_start.empty());
        } else {
            EXPECT_NE(installed.error().find("cannot be started on this system"), std::string::npos)
                << installed.error();
            EXPECT_EQ(l.written_before_start.size(), 1u);
        }
    }
}

TEST(SignedVersion, ReadFromTheReleaseScriptsForm) {
    struct Case {
        const char* comment;
        std::optional<std::string> version;
    };
    // The name must match exactly, including case, with a single space and then a version without
    // a leading v. The version ends at the next space, so a pre-release and a build part belong to
    // it. Anything else gives no version, which install treats as nothing to compare.
    const Case cases[] = {
        {"ashen-vigil-launcher 1.2.0 setup.exe", "1.2.0"},
        {"ashen-vigil-launcher 1.2.0", "1.2.0"},
        {"ashen-vigil-launcher 2.0.0-beta.1+build.5 a b", "2.0.0-beta.1+build.5"},
        {"ashen-vigil-launcher  1.2.0 setup.exe", std::nullopt},
        {"ashen-vigil-launcher v1.2.0 setup.exe", std::nullopt},
        {"ashen-vigil-launcher", std::nullopt},
        {"timestamp:1700000000\tfile:setup.exe", std::nullopt},
        {"Ashen-Vigil-Launcher 1.2.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(av::update::signed_version(c.comment), c.version) << c.comment;
}

TEST_F(Updater, PackageSignedWithAnotherKeyIsNeverWritten) {
    av::testing::Deployment d;
    publish(d, "0.1.0", "setup.exe", setup_exe, *other_);
    Launcher l(d.site_url(), trusted_->public_key_base64());
    // The check succeeds even though the signature is from a foreign key: the signature is judged
    // in install, once the package has been downloaded.
    ASSERT_TRUE(l.call("updater:check"));
    const auto installed = l.call("updater:install");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("not with the trusted key"), std::string::npos) << installed.error();
    EXPECT_TRUE(l.written_before_start.empty());
    EXPECT_TRUE(files_below(tmp_.path()).empty());
    EXPECT_EQ(l.exit_calls, 0);
}

TEST_F(Updater, CheckRequestAndFailures) {
    av::testing::Deployment d;
    ScriptServer s;
    // Points at the deployment and not at the script server, so the download gets a real 404 and
    // the script server records nothing but update checks.
    const std::string installer_url = d.site_url() + "/files/missing-setup.exe";
    struct Answer {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> expected_error;  // nullopt: an update is found
    };
    // Valid base64 but no signature. That is enough here, because the download fails before the
    // signature would be looked at.
    const std::string sig = av::update::test::base64("not used");
    const std::string found = R"({"version":"0.1.0","platforms":{"windows-x86_64":{"url":")" + installer_url +
                              R"(","signature":")" + sig + R"("}}})";
    // The found manifest with a member that makes it `size` bytes long.
    const auto padded_to = [&](std::size_t size) {
        const std::string head = found.substr(0, found.size() - 1) + R"(,"pad":")";
        // The 2 stands for the closing quote and brace. With a head of 200 bytes and a size of
        // 1000, 798 fill bytes plus those two give exactly 1000. The size must be at least the
        // head's length plus 2, or the unsigned subtraction wraps around.
        return head + std::string(size - head.size() - 2, 'p') + "\"}";
    };
    // The two nested answers stop at different places. 400000 levels are 800 KB, which still
    // reaches the parser and is refused as invalid JSON, while a million levels are 2 MB and fail
    // as a fetch, before any parsing. Together with the two padded answers, which are exactly at
    // the limit and one byte past it, they pin where the size check sits. Manifests without a
    // platforms member use the url and signature at the top level.
    const std::vector<Answer> answers = {
        {"500", 500, "{}", av::update::kFetchFailedText},
        {"404", 404, "", av::update::kFetchFailedText},
        {"302 without location", 302, "", av::update::kFetchFailedText},
        {"malformed json", 200, "{\"version\":", "the update response is not valid JSON"},
        {"missing platform", 200, R"({"version":"0.1.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
         "the platform `windows-x86_64-nsis` or `windows-x86_64` was not found in the updater response's "
         "`platforms` field"},
        {"missing url", 200, R"({"version":"0.1.0"})", "the `url` field was not set on the updater response"},
        {"missing signature", 200, R"({"version":"0.1.0","url":"u"})",
         "the `signature` field was not set on the updater response"},
        {"bad pub_date", 200, R"({"version":"0.1.0","url":"u","signature":"s","pub_date":"01/03/2025"})",
         "the `pub_date` field of the updater response is not an RFC 3339 date-time: \"01/03/2025\""},
        {"plain platform key", 200, found, std::nullopt},
        // A hostile route: nested deeper than any real manifest, or longer.
        {"nested 400000 levels in an ignored member", 200,
         R"({"version":"0.1.0","url":"u","signature":"s","x":)" + std::string(400000, '[') + std::string(400000, ']') +
             "}",
         "the update response is not valid JSON"},
        {"nested a million levels, 2 MB", 200,
         R"({"version":"0.1.0","x":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}",
         av::update::kFetchFailedText},
        {"exactly the size limit", 200, padded_to(av::update::kManifestLimit), std::nullopt},
        {"one byte beyond the size limit", 200, padded_to(av::update::kManifestLimit + 1),
         av::update::kFetchFailedText},
    };
    // Written by the test and read by the handler on a server thread, hence atomic. It is set
    // before the check is called, so the request gets the answer that belongs to it.
    std::atomic<std::size_t> current{0};
    s.get("/launcher/update", [&](const httplib::Request&, httplib::Response& res) {
        const auto& a = answers[current];
        res.status = a.status;
        res.set_content(a.body, "application/json");
    });
    s.start();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        current = i;
        const auto& a = answers[i];
        Launcher l(s.url(), trusted_->public_key_base64());
        const auto r = l.call("updater:check");
        if (a.expected_error) {
            ASSERT_FALSE(r) << a.name;
            EXPECT_EQ(r.error(), *a.expected_error) << a.name;
        } else {
            ASSERT_TRUE(r) << a.name << ": " << r.error();
            EXPECT_NE(r->find(R"("version":"0.1.0")"), std::string::npos) << *r;
            // The chosen installer is absent from the deployment.
            const auto installed = l.call("updater:install");
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "Download request failed with status: 404 Not Found");
            // A refused download must not even announce Started, since the page would then show
            // progress for nothing.
            EXPECT_TRUE(l.events.empty());
        }
    }
    // Covers the failing answers too: the version is sent both as a query parameter and in the
    // user agent, whatever comes back.
    for (const auto& hit : s.hits()) {
        EXPECT_EQ(hit.path, "/launcher/update");
        EXPECT_EQ(hit.query_current, "0.0.4");
        EXPECT_EQ(hit.accept, "application/json");
        EXPECT_EQ(hit.user_agent, "ashen-vigil-updater/0.0.4");
    }

    // Nobody listening: the check fails the same way.
    Launcher nobody("http://127.0.0.1:9", trusted_->public_key_base64());
    EXPECT_EQ(nobody.call("updater:check"), av::CommandResult(std::unexpected(av::update::kFetchFailedText)));
}

TEST_F(Updater, BundleKeyWinsAndDownloadWithoutLength) {
    const fs::path file = work_.path() / "setup.exe";
    av::testing::write_file(file, setup_exe);
    const std::string sig = trusted_->signature_base64(file);
    ScriptServer s;
    // Filled in after start(), since its links contain the port. The handler holds a reference and
    // reads it at each request, and the first request comes later, from the check.
    std::string manifest;
    s.get("/launcher/update",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    // The plain key leads to an error status, so install gets through only if it chose the -nsis
    // entry.
    s.get("/plain.exe", [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
    s.get("/nsis.exe", [](const httplib::Request&, httplib::Response& res) {
        // Chunked transfer: no length is announced.
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            // offset is the number of bytes sent so far. The provider is called again until done()
            // ends the body, so the end must be tested before the next piece is taken.
            if (offset >= setup_exe.size()) {
                sink.done();
                return true;
            }
            // The min keeps the last piece within the string.
            const std::size_t n = std::min<std::size_t>(7000, setup_exe.size() - offset);
            return sink.write(setup_exe.data() + offset, n);
        });
    });
    s.start();
    manifest = R"({"version":"0.1.0","platforms":{"windows-x86_64":{"url":")" + s.url() +
               R"(/plain.exe","signature":")" + sig + R"("},"windows-x86_64-nsis":{"url":")" + s.url() +
               R"(/nsis.exe","signature":")" + sig + R"("}}})";
    Launcher l(s.url(), trusted_->public_key_base64());
    ASSERT_TRUE(l.call("updater:check"));
    const auto installed = l.call("updater:install");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("cannot be started on this system"), std::string::npos) << installed.error();
    ASSERT_GE(l.events.size(), 3u);
    EXPECT_EQ(l.events.front().name, "Started");
    // With no length announced, Started carries an empty object and no contentLength.
    EXPECT_EQ(l.events.front().data, nlohmann::json::object());
    EXPECT_EQ(l.events.back().name, "Finished");
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < l.events.size(); ++i)
        received += l.events[i].data.at("chunkLength").get<std::uint64_t>();
    EXPECT_EQ(received, setup_exe.size());
    const auto hits = s.hits();
    // One request for the manifest and one for the installer. A try of the plain link first would
    // show up as a third.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].path, "/nsis.exe");
    EXPECT_EQ(hits[1].accept, "application/octet-stream");
}

// An installer whose server goes quiet halfway fails once nothing has come
// for the download stall limit, with the HTTP layer's description.
TEST_F(Updater, AQuietInstallerDownloadFails) {
    // The header announces the full size but the body holds half of it, so the download cannot
    // count as complete and the client goes on waiting for the rest.
    av::testing::RawServer quiet("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(setup_exe.size()) + "\r\n\r\n" +
                                     setup_exe.substr(0, setup_exe.size() / 2),
                                 std::chrono::seconds(15));
    ScriptServer s;
    const std::string manifest = R"({"version":"0.1.0","url":")" + quiet.url() + R"(/setup.exe","signature":")" +
                                 av::update::test::base64("not used") + R"("})";
    s.get("/launcher/update",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    s.start();
    Launcher l(s.url(), trusted_->public_key_base64());
    // Shortens the limit so the test need not wait long. It is set before the commands run, and
    // the expected message repeats the value.
    l.host->config.download_stall = std::chrono::seconds(1);
    ASSERT_TRUE(l.call("updater:check"));
    EXPECT_EQ(l.call("updater:install"),
              av::CommandResult(std::unexpected(
                  "operation timed out while reading a body from connection (nothing received for 1 s)")));
    EXPECT_EQ(l.exit_calls, 0);
    EXPECT_TRUE(files_below(tmp_.path()).empty());
}

}  // namespace

namespace {

TEST(ReleaseScripts, DevelopmentKeySignsWhatTheLauncherAccepts) {
    TempDir keys;
    TempDir tmp;
    TempDir work;
    av::testing::EnvGuard env;
    env.set("TMPDIR", tmp.path().string());
    // Both scripts get the same key folder, so the second one signs with the key that the first
    // one made.
    const std::map<std::string, std::optional<std::string>> script_env = {{"AV_UPDATE_KEY_DIR", keys.path().string()}};
    const auto scripts = av::testing::source_dir() / "scripts";
    const auto made = av::testing::run_process({(scripts / "make-dev-update-key.sh").string()}, script_env);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The public key is the first line of the script's output, in the same form the launcher is
    // configured with: base64 of the whole .pub file.
    const std::string public_key = made.out.substr(0, made.out.find('\n'));
    EXPECT_EQ(public_key.size(), 152u);
    // A second run keeps the pair.
    EXPECT_EQ(av::testing::run_process({(scripts / "make-dev-update-key.sh").string()}, script_env).out, made.out);

    av::testing::Deployment d;
    const fs::path installer = work.path() / "Ashen Vigil Launcher_0.9.0_x64-setup.exe";
    av::testing::write_file(installer, setup_exe);
    // Signs and publishes through the release script and not through publish(), so this test
    // covers the script's own signing and the comment it writes.
    const auto published = av::testing::run_process(
        {(scripts / "sign-and-publish-launcher.sh").string(), "--data", d.data().string(), "--version", "0.9.0",
         "--notes", "Nouveau lanceur", "--deployment", av::testing::deployment_binary().string(), installer.string()},
        script_env);
    ASSERT_EQ(published.exit_code, 0) << published.err << published.out;
    // The signature names the version it was made for.
    fs::path signature = installer;
    signature += ".minisig";
    // decode_signature takes the base64 of the whole file, as a manifest carries it, so the file
    // has to be encoded first.
    const auto decoded = av::update::decode_signature(av::update::test::base64(av::testing::read_file(signature)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(av::update::signed_version(decoded->trusted_comment), "0.9.0") << decoded->trusted_comment;

    // Uses the key the script printed and not a key of the fixture, so an install that gets as far
    // as the start proves that script and launcher agree.
    Launcher l(d.site_url(), public_key);
    const auto found = l.call("updater:check");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(nlohmann::json::parse(*found)["body"], "Nouveau lanceur");
    const auto installed = l.call("updater:install");
    ASSERT_FALSE(installed);
    // This message comes after the signature check, so reaching it means that the package was
    // accepted.
    EXPECT_NE(installed.error().find("cannot be started on this system"), std::string::npos) << installed.error();
}

}  // namespace
