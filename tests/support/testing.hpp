#pragma once
// Helpers shared by the tests: temporary folders, environment overrides, child
// processes and the real local deployment started on free ports.

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace av::testing {

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets or unsets environment variables for its lifetime.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// The system's codes for a path through a file where a folder should be, and
// for a file to be written where a folder is: errno values, or the
// GetLastError codes of Windows.
#ifdef _WIN32
inline constexpr int kNotAFolder = 267;  // ERROR_DIRECTORY
inline constexpr int kIsAFolder = 5;     // ERROR_ACCESS_DENIED
#else
inline constexpr int kNotAFolder = ENOTDIR;
inline constexpr int kIsAFolder = EISDIR;
#endif

// Points the data directory at `home`/"Ashen Vigil" (APPDATA unset, XDG_CONFIG_HOME=home).
void use_data_home(EnvGuard& env, const std::filesystem::path& home);

std::filesystem::path source_dir();  // the repository
std::filesystem::path binary_dir();  // the build folder

// `size` bytes of a fixed pseudo-random sequence: incompressible, the same for
// the same seed.
std::string random_bytes(std::size_t size, unsigned seed);

// Makes sockets usable by the test program: starts Winsock once on Windows,
// nothing elsewhere. Throws when it cannot.
void start_sockets();

// Binds the socket `fd` to a free port of 127.0.0.1 and gives that port, or 0
// when it cannot.
int bind_loopback(int fd);

// "http://127.0.0.1:PORT" for a port that was free a moment ago: nothing
// listens there, so connecting is refused.
std::string refused_base_url();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

#ifndef _WIN32
// Sends `signal_number` to the child `pid` and reaps it. A child that has not
// ended within 20 s is killed (so that a test fails instead of waiting for
// ever) and gives -2; otherwise its exit status, or -1 when a signal ended it.
int stop_child(int pid, int signal_number);
#endif

// Runs a program of the tests' own system to completion (a Windows program
// in the Windows build). `env` entries are added to (or, with no value,
// removed from) the current environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::filesystem::path& cwd = {});

// Runs a program of the machine that runs the tests (zip, minisign, the local
// deployment, shell scripts): here the same as run_process; under Wine a
// Linux program, which gets its standard streams and gives its exit status
// through files, and which fails with -2 when it has not ended within two
// minutes. Paths in `argv` are the machine's own (host_path).
ProcessResult run_host_process(const std::vector<std::string>& argv,
                               const std::map<std::string, std::optional<std::string>>& env = {},
                               const std::filesystem::path& cwd = {});

// A path as the programs of that machine name it: the path itself here, the
// Linux path of a Windows one under Wine ("C:\users\..." lies in the Wine
// prefix, "Z:\work" is /work).
std::string host_path(const std::filesystem::path& path);

// The real local deployment, serving a data folder of its own on free ports.
// With AV_TEST_BACKEND=convex in the environment it is instead the production
// backend's functions (backend/) behind their test front, on free ports, and
// admin() runs the same commands through the backend's publish script.
class Deployment {
public:
    struct Options {
        std::vector<std::string> extra_args;  // e.g. {"--latency-ms", "200"}
    };
    Deployment();
    explicit Deployment(Options options);
    ~Deployment();
    Deployment(const Deployment&) = delete;
    Deployment& operator=(const Deployment&) = delete;

    const std::string& api_url() const { return api_url_; }
    const std::string& site_url() const { return site_url_; }
    const std::filesystem::path& data() const { return data_.path(); }

    // Runs an administration command against this deployment's data folder
    // (or the Convex backend), e.g. admin({"publish-game", "--version", "1.0.0", host_path(zip)}).
    ProcessResult admin(std::vector<std::string> args) const;
    void stop();

private:
    TempDir data_;
#ifdef _WIN32
    TempDir control_;  // the Linux program's output, process id and exit status
#endif
    int pid_ = -1;
    std::string api_url_;
    std::string site_url_;
    std::string admin_key_;  // the Convex backend's only
};

// The local deployment's program, a path of the machine that runs the tests
// (under Wine the Linux build's, which the Windows build is told of).
std::filesystem::path deployment_binary();

// Whether the local deployment can be started: the Windows build is not
// always told where the Linux one is.
bool deployment_available();

// True when the tests run against the Convex backend (AV_TEST_BACKEND=convex).
bool convex_backend();

#ifndef _WIN32
// A private X server for the process (Xvfb picks a free display number).
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":N", or empty when Xvfb could not start.
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

// Marks a folder immutable with chattr +i (even the superuser can then neither
// rename it nor add to it) for its lifetime.
class Immutable {
public:
    explicit Immutable(std::filesystem::path folder);
    ~Immutable() { lift(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }
    void lift();

private:
    std::filesystem::path folder_;
    bool set_ = false;
};

// A temporary file of a replaced file as a writer leaves it when it dies
// between creating and renaming it, or a neighbour that looks like one but is
// not: `swept` says whether the next replacement of the target removes it.
struct Leftover {
    std::string name;
    bool folder = false;
    bool swept = false;
};

// Leftovers beside `target` (e.g. "session.ini"): those of an ended process and
// of this process's id (a dead launcher that had it) are swept; those of a
// running process, of `other_target`, of another name pattern, and a folder
// are kept.
std::vector<Leftover> leftovers_of(const std::string& target, const std::string& other_target);

// Writes each leftover into `folder`.
void put_leftovers(const std::filesystem::path& folder, const std::vector<Leftover>& leftovers);
#endif

// Writes a zip archive holding `files` (relative name -> bytes) with the zip tool;
// names ending in ".exe" or ".sh" are stored executable.
void make_zip(const std::filesystem::path& zip, const std::map<std::string, std::string>& files);

}  // namespace av::testing
