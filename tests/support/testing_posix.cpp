#include "testing.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace av::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "av-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only or immutable folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void EnvGuard::remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void use_data_home(EnvGuard& env, const fs::path& home) {
    env.unset("APPDATA");
    env.set("XDG_CONFIG_HOME", home.string());
    env.set("HOME", home.string());
}

void start_sockets() {}

int bind_loopback(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

std::string refused_base_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    const int port = bind_loopback(fd);
    ::close(fd);
    if (port == 0) throw std::runtime_error("no free local port");
    return "http://127.0.0.1:" + std::to_string(port);
}

namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

struct Spawned {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

Spawned spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
                    const fs::path& cwd, bool capture_err) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (capture_err) {
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto env_strings = merged_environment(env);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return {pid, out_pipe[0], err_pipe[0]};
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd) {
    Spawned child = spawn_child(argv, env, cwd, true);
    ProcessResult result;
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult run_host_process(const std::vector<std::string>& argv,
                               const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd) {
    return run_process(argv, env, cwd);
}

std::string host_path(const fs::path& path) { return path.string(); }

int stop_child(int pid, int signal_number) {
    ::kill(pid, signal_number);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (true) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path deployment_binary() { return binary_dir() / "deploy" / "ashen-vigil-deployment"; }

bool deployment_available() { return true; }

Deployment::Deployment() : Deployment(Options{}) {}

bool convex_backend() {
    const char* backend = std::getenv("AV_TEST_BACKEND");
    return backend != nullptr && std::string_view(backend) == "convex";
}

namespace {

// The Convex backend's folder; its packages are installed by scripts/test-backend.sh.
fs::path convex_backend_dir() {
    const fs::path dir = source_dir() / "backend";
    if (!fs::exists(dir / "node_modules" / "tsx")) {
        throw std::runtime_error(dir.string() + " has no node_modules: run scripts/test-backend.sh first");
    }
    return dir;
}

}  // namespace

Deployment::Deployment(Options options) {
    std::vector<std::string> argv = {
        deployment_binary().string(), "serve", "--data", data_.path().string(), "--api-port", "0", "--site-port", "0"};
    fs::path cwd;
    if (convex_backend()) {
        argv = {"node", "--import", "tsx", "test-front/front.ts", "--api-port", "0", "--site-port", "0"};
        cwd = convex_backend_dir();
    }
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
    Spawned child = spawn_child(argv, {}, cwd, false);
    close(child.err_fd);
    pid_ = child.pid;
    std::string line;
    char c;
    pollfd fd{child.out_fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (poll(&fd, 1, 30000) <= 0) break;
        ssize_t n = read(child.out_fd, &c, 1);
        if (n <= 0) break;
        line.push_back(c);
    }
    close(child.out_fd);
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (ready.is_discarded() || !ready.contains("api") || !ready.contains("site")) {
        stop();
        throw std::runtime_error("the local deployment did not start: " + line);
    }
    api_url_ = ready["api"].get<std::string>();
    site_url_ = ready["site"].get<std::string>();
    if (ready.contains("adminKey")) admin_key_ = ready["adminKey"].get<std::string>();
}

Deployment::~Deployment() { stop(); }

void Deployment::stop() {
    if (pid_ <= 0) return;
    if (stop_child(pid_, SIGTERM) == -2) {
        std::fprintf(stderr, "the local deployment (process %d) did not stop within 20 s; killed\n", pid_);
    }
    pid_ = -1;
}

ProcessResult Deployment::admin(std::vector<std::string> args) const {
    if (convex_backend()) {
        std::vector<std::string> argv = {"node", "--import", "tsx", "scripts/publish.ts"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, {{"CONVEX_SELF_HOSTED_URL", api_url_}, {"CONVEX_SELF_HOSTED_ADMIN_KEY", admin_key_}},
                           convex_backend_dir());
    }
    std::vector<std::string> argv = {deployment_binary().string()};
    argv.push_back(args.at(0));
    argv.push_back("--data");
    argv.push_back(data_.path().string());
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return run_process(argv);
}

Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) pid_ = pid;
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Immutable::Immutable(fs::path folder) : folder_(std::move(folder)) {
    set_ = run_process({"chattr", "+i", folder_.string()}).exit_code == 0;
}

void Immutable::lift() {
    if (set_) run_process({"chattr", "-i", folder_.string()});
    set_ = false;
}

void make_zip(const fs::path& zip, const std::map<std::string, std::string>& files) {
    TempDir staging;
    std::vector<std::string> argv = {"zip", "-q", "-X", fs::absolute(zip).string()};
    for (const auto& [name, bytes] : files) {
        write_file(staging.path() / name, bytes);
        if (name.ends_with(".exe") || name.ends_with(".sh")) {
            fs::permissions(staging.path() / name,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
        }
        argv.push_back(name);
    }
    auto result = run_process(argv, {}, staging.path());
    if (result.exit_code != 0) throw std::runtime_error("zip failed: " + result.err);
}

namespace {

// The id of a process that has just ended (and been reaped).
int ended_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
}

}  // namespace

std::vector<Leftover> leftovers_of(const std::string& target, const std::string& other_target) {
    const std::string ended = std::to_string(ended_process_id());
    const std::string self = std::to_string(::getpid());
    const std::string running = std::to_string(::getppid());
    return {
        {"." + target + "." + ended + ".0.8934021.tmp", false, true},
        {"." + target + "." + ended + ".17.1.tmp", false, true},
        {"." + target + "." + self + ".4000000.77.tmp", false, true},
        {"." + target + "." + running + ".3.12.tmp", false, false},
        {"." + other_target + "." + ended + ".0.8934021.tmp", false, false},
        {"." + target + "." + ended + ".tmp", false, false},
        {target + "." + ended + ".0.1.tmp", false, false},
        {"." + target + "." + ended + ".0.1.tmp.bak", false, false},
        {"." + target + ".x" + ended + ".0.1.tmp", false, false},
        {"." + target + "." + ended + ".1.2.tmp.d", true, false},
        {"." + target + "." + ended + ".5.6.tmp", true, false},
    };
}

void put_leftovers(const std::filesystem::path& folder, const std::vector<Leftover>& leftovers) {
    std::filesystem::create_directories(folder);
    for (const auto& leftover : leftovers) {
        if (leftover.folder)
            std::filesystem::create_directories(folder / leftover.name);
        else
            write_file(folder / leftover.name, "half a write");
    }
}

}  // namespace av::testing
