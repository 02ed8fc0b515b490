// The Windows half of the test support: temporary folders, the environment
// (wide, as the launcher reads it), loopback sockets (Winsock), Windows child
// processes, and the Linux programs of the machine that runs Wine (zip,
// minisign, the local deployment).

#include "testing.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace av::testing {
namespace fs = std::filesystem;

namespace {

// The launcher's own conversions between UTF-8 and the system's wide text.
std::wstring wide(const std::string& utf8) { return av::platform::path_from_utf8(utf8).native(); }

std::string narrow(const std::wstring& text) { return av::platform::path_utf8_lossy(fs::path(text)); }

}  // namespace

// Winsock is started once for the whole test program.
void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("Winsock cannot start");
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() /
                                   ("av-test-" + std::to_string(seed()) + "-" + std::to_string(counter.fetch_add(1)));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder can be made");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files cannot be deleted on Windows: make everything writable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void EnvGuard::remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const wchar_t* old = ::_wgetenv(wide(name).c_str());
    saved_[name] = old ? std::optional<std::string>(narrow(old)) : std::nullopt;
}

// An empty value removes the variable: Windows keeps no empty variables.
void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    ::_wputenv_s(wide(name).c_str(), L"");
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) ::_wputenv_s(wide(name).c_str(), wide(value.value_or("")).c_str());
}

// On Windows the launcher's data folder lies in APPDATA.
void use_data_home(EnvGuard& env, const fs::path& home) {
    env.set("APPDATA", narrow(home.wstring()));
    env.set("XDG_CONFIG_HOME", narrow(home.wstring()));
    env.set("HOME", narrow(home.wstring()));
}

int bind_loopback(int fd) {
    start_sockets();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    const auto socket = static_cast<SOCKET>(fd);
    if (fd < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

std::string refused_base_url() {
    start_sockets();
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) throw std::runtime_error("socket failed");
    const int port = bind_loopback(static_cast<int>(fd));
    ::closesocket(fd);
    if (port == 0) throw std::runtime_error("no free local port");
    return "http://127.0.0.1:" + std::to_string(port);
}

namespace {

using av::platform::Handle;

std::wstring command_line(const std::vector<std::string>& argv) {
    return wide(av::platform::join_windows_arguments(argv));
}

// The current environment with `changes`, as CreateProcessW takes it: sorted
// by name without regard to case, each "NAME=value" ended by a NUL, and a
// final NUL.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    const auto key = [](std::wstring name) {
        for (auto& c : name) c = static_cast<wchar_t>(::towupper(c));
        return name;
    };
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> entries;  // upper-case name -> name, value
    std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> block(::GetEnvironmentStringsW(),
                                                                         &::FreeEnvironmentStringsW);
    for (const wchar_t* entry = block.get(); entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        const auto eq = text.find(L'=', 1);  // names like "=C:" start with '='
        if (eq == std::wstring::npos) continue;
        entries[key(text.substr(0, eq))] = {text.substr(0, eq), text.substr(eq + 1)};
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries[key(wide(name))] = {wide(name), wide(*value)};
        } else {
            entries.erase(key(wide(name)));
        }
    }
    std::wstring out;
    for (const auto& [upper, entry] : entries) {
        out += entry.first + L"=" + entry.second;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// Reads a pipe to its end.
std::string drain_pipe(HANDLE pipe) {
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    return bytes;
}

// A pipe whose write end a child inherits.
std::pair<Handle, Handle> inheritable_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return {Handle(read_end), Handle(write_end)};
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd) {
    // Inheritable handles go to every child started meanwhile: one start at a
    // time, so that no other child keeps these pipes open.
    static std::mutex starting;
    Handle out_read;
    Handle err_read;
    Handle process;
    {
        std::lock_guard lock(starting);
        auto [out_r, out_w] = inheritable_pipe();
        auto [err_r, err_w] = inheritable_pipe();
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul.get();
        startup.hStdOutput = out_w.get();
        startup.hStdError = err_w.get();
        std::wstring line = command_line(argv);
        std::wstring environment = environment_block(env);
        const std::wstring folder = cwd.empty() ? std::wstring() : cwd.wstring();
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                              environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
            throw std::runtime_error("cannot start " + argv.at(0) + " (os error " + std::to_string(::GetLastError()) +
                                     ")");
        }
        ::CloseHandle(info.hThread);
        process.reset(info.hProcess);
        out_read = std::move(out_r);
        err_read = std::move(err_r);
    }  // the write ends close here: the reads below end with the child
    ProcessResult result;
    std::thread err_reader([&result, &err_read] { result.err = drain_pipe(err_read.get()); });
    result.out = drain_pipe(out_read.get());
    err_reader.join();
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

// --- Linux programs, started from Wine ---------------------------------------
//
// Wine starts a Linux program given to CreateProcessW ("Z:\bin\bash -c ..."),
// splitting its command line as the C runtime does, but hands it none of the
// caller's handles and reports exit status 0 whatever happens. So a Linux
// program runs inside a small shell script that redirects its streams into
// files, writes its status into a file last, and closes what the Wine process
// lets it inherit (the caller's own standard error, Wine's pipes), so that it
// never holds a test runner's pipes open.

std::string host_path(const fs::path& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) throw std::runtime_error("not under Wine: no Linux path for " + narrow(path.wstring()));
    const fs::path absolute = fs::absolute(path);
    char* converted = convert(absolute.c_str());
    if (converted == nullptr) throw std::runtime_error("no Linux path for " + narrow(absolute.wstring()));
    std::string text = converted;
    ::HeapFree(::GetProcessHeap(), 0, converted);
    return text;
}

namespace {

// A word for the shell, quoted so that it stays one word, whatever it holds.
std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The command of `argv` with `env` changes and `cwd`, for the shell, its
// standard input empty and its streams written into `out` and `err`.
std::string shell_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd,
                          const std::string& out, const std::string& err) {
    std::string command;
    if (!cwd.empty()) command += "cd " + shell_quoted(host_path(cwd)) + " && ";
    command += "exec env";
    for (const auto& [name, value] : env) {
        command += value ? " " : " -u ";
        command += shell_quoted(value ? name + "=" + *value : name);
    }
    for (const auto& word : argv) {
        command += ' ';
        command += shell_quoted(word);
    }
    std::string script = "(";
    script += command;
    script += ") </dev/null >";
    script += shell_quoted(out);
    script += " 2>";
    script += shell_quoted(err);
    return script;
}

// Starts the shell script `script` as a Linux program; its output goes nowhere.
void start_host_script(const std::string& script) {
    // bash, not sh: dash cannot name descriptors above 9.
    const std::string closing =
        "exec </dev/null >/dev/null 2>&1; for fd in /proc/$$/fd/*; do fd=${fd##*/}; "
        "if [ \"$fd\" -gt 2 ]; then eval \"exec $fd>&-\"; fi; done; ";
    std::wstring line = command_line({"Z:\\bin\\bash", "-c", closing + script});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start /bin/sh (os error " + std::to_string(::GetLastError()) + ")");
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

// Writes `file` last of all: a reader that sees it sees all of it.
std::string written_last(const std::string& command, const std::string& file) {
    return command + " >" + shell_quoted(file + ".part") + " && mv " + shell_quoted(file + ".part") + " " +
           shell_quoted(file);
}

// Waits for a file that a Linux program writes at its end; false after `limit`.
bool wait_for(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ignored;
    while (!fs::exists(file, ignored)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int status_in(const fs::path& file) {
    try {
        return std::stoi(read_file(file));
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

ProcessResult run_host_process(const std::vector<std::string>& argv,
                               const std::map<std::string, std::optional<std::string>>& env, const fs::path& cwd) {
    TempDir box;
    const std::string folder = host_path(box.path());
    const std::string out = folder + "/out";
    const std::string err = folder + "/err";
    start_host_script(shell_command(argv, env, cwd, out, err) + "; " + written_last("echo $?", folder + "/status"));
    ProcessResult result;
    if (!wait_for(box.path() / "status", std::chrono::minutes(2))) {
        result.exit_code = -2;
        result.err = argv.at(0) + " did not end within two minutes";
        return result;
    }
    result.exit_code = status_in(box.path() / "status");
    result.out = read_file(box.path() / "out");
    result.err = read_file(box.path() / "err");
    return result;
}

bool convex_backend() { return false; }

fs::path deployment_binary() { return AV_HOST_DEPLOYMENT; }

bool deployment_available() { return !deployment_binary().empty(); }

Deployment::Deployment() : Deployment(Options{}) {}

// The deployment runs in the background of its script, which writes its
// process id at once and its exit status when it ends.
Deployment::Deployment(Options options) {
    if (!deployment_available()) throw std::runtime_error("this build was not told where the local deployment is");
    std::vector<std::string> argv = {deployment_binary().string(),
                                     "serve",
                                     "--data",
                                     host_path(data_.path()),
                                     "--api-port",
                                     "0",
                                     "--site-port",
                                     "0"};
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
    const std::string folder = host_path(control_.path());
    start_host_script(shell_command(argv, {}, {}, folder + "/out", folder + "/err") + " & " +
                      written_last("echo $!", folder + "/pid") + "; wait $!; " +
                      written_last("echo $?", folder + "/status"));
    const bool started = wait_for(control_.path() / "pid", std::chrono::seconds(30));
    if (started) pid_ = status_in(control_.path() / "pid");
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started && std::chrono::steady_clock::now() < deadline && !fs::exists(control_.path() / "status")) {
        line = read_file(control_.path() / "out");
        if (line.find('\n') != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto ready = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (ready.is_discarded() || !ready.contains("api") || !ready.contains("site")) {
        stop();
        throw std::runtime_error("the local deployment did not start: " + line + read_file(control_.path() / "err"));
    }
    api_url_ = ready["api"].get<std::string>();
    site_url_ = ready["site"].get<std::string>();
}

Deployment::~Deployment() { stop(); }

void Deployment::stop() {
    if (pid_ <= 0) return;
    const std::string pid = std::to_string(pid_);
    pid_ = -1;
    run_host_process({"kill", "-TERM", pid});
    if (!wait_for(control_.path() / "status", std::chrono::seconds(20))) {
        run_host_process({"kill", "-KILL", pid});
        std::fprintf(stderr, "the local deployment (process %s) did not stop within 20 s; killed\n", pid.c_str());
        wait_for(control_.path() / "status", std::chrono::seconds(5));
    }
}

ProcessResult Deployment::admin(std::vector<std::string> args) const {
    std::vector<std::string> argv = {deployment_binary().string(), args.at(0), "--data", host_path(data_.path())};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return run_host_process(argv);
}

// The zip tool of the machine; a Windows program would find no executable
// bits to keep, so none are set.
void make_zip(const fs::path& zip, const std::map<std::string, std::string>& files) {
    TempDir staging;
    std::vector<std::string> argv = {"zip", "-q", "-X", host_path(zip)};
    for (const auto& [name, bytes] : files) {
        write_file(staging.path() / fs::path(wide(name)), bytes);
        argv.push_back(name);
    }
    auto result = run_host_process(argv, {}, staging.path());
    if (result.exit_code != 0) throw std::runtime_error("zip failed: " + result.err);
}

}  // namespace av::testing
