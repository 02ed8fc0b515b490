// ashen-vigil-deployment: the local deployment of the game backend, and its
// administration commands (usable while it serves).
//
//   serve --data DIR [--host 127.0.0.1] [--api-port 3210] [--site-port 3211]
//         [--tls-cert FILE --tls-key FILE] [--latency-ms N] [--public-url URL]
//         [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--max-failures N]
//         [--failure-window SECONDS] [--max-body BYTES] [--file-rate KIB_PER_S] [--log-requests]
//   publish-game --data DIR --version V [--platform windows-x86_64] [--product game]
//         [--notes TEXT] [--public-url URL] FILE.zip   (its manifest is published beside it)
//   publish-launcher --data DIR --version V [--platform windows-x86_64] [--notes TEXT]
//         [--public-url URL] --signature FILE.minisig FILE
//   set-edition --data DIR PSEUDO EDITION

#include <charconv>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "functions.hpp"
#include "publish.hpp"
#include "server.hpp"

namespace {

using namespace av::deploy;

// Matches the default --site-port of serve, so the publish commands print URLs that fit a server
// started with default settings. Only public_base reads it.
constexpr const char* default_site_base = "http://127.0.0.1:3211";

// Printed to stdout with exit code 0 when help is asked for, and to stderr with code 2 for a bad
// command line. An option added here must also join the name list its command hands to parse,
// which rejects names it is not given.
constexpr const char* usage = R"(usage:
  ashen-vigil-deployment serve --data DIR [--host 127.0.0.1] [--api-port 3210] [--site-port 3211]
        [--tls-cert FILE --tls-key FILE] [--latency-ms N] [--public-url URL]
        [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--max-failures N] [--failure-window SECONDS]
        [--max-body BYTES] [--file-rate KIB_PER_S] [--log-requests]
  ashen-vigil-deployment publish-game --data DIR --version V [--platform windows-x86_64] [--product game]
        [--notes TEXT] [--public-url URL] FILE.zip
  ashen-vigil-deployment publish-launcher --data DIR --version V [--platform windows-x86_64] [--notes TEXT]
        [--public-url URL] --signature FILE.minisig FILE
  ashen-vigil-deployment set-edition --data DIR PSEUDO EDITION
)";

// One parsed command line, with names stored without their leading dashes. Positional arguments
// keep their order, which set-edition relies on to tell the pseudo from the edition.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    std::vector<std::string> positional;
};

// Options take one value ("--name value" or "--name=value"), flags none.
std::optional<Args> parse(int argc, char** argv, const std::vector<std::string>& known_options,
                          const std::vector<std::string>& known_flags) {
    Args out;
    // Starts at 2 because argv[0] is the program and argv[1] the command that main has already
    // matched.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // A single dash does not make an option: "-x" is positional. A bare "--" is no terminator
        // either; it yields an empty name, which is refused as unknown.
        if (!arg.starts_with("--")) {
            out.positional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2), value;
        bool inline_value = false;
        // Splits at the first '=' only, so "--notes=a=b" gives the name "notes" and the value
        // "a=b".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        // A flag written with a value, such as "--log-requests=1", does not match here and ends up
        // reported as an unknown option below.
        if (std::find(known_flags.begin(), known_flags.end(), name) != known_flags.end() && !inline_value) {
            out.flags.push_back(name);
            continue;
        }
        if (std::find(known_options.begin(), known_options.end(), name) == known_options.end()) {
            std::cerr << "unknown option --" << name << "\n";
            return std::nullopt;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                std::cerr << "--" << name << " needs a value\n";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like: "--notes --version" sets the
            // notes to "--version". Advancing i keeps it from being read again as an argument of
            // its own.
            value = argv[++i];
        }
        // When an option is repeated, the last value wins.
        out.options[name] = value;
    }
    return out;
}

// Null means the option was absent, so the caller keeps its default. A malformed or out-of-range
// value ends the process with code 2 instead of returning, so callers have no error case to
// handle.
std::optional<long long> number(const Args& args, const std::string& name, long long low, long long high) {
    auto it = args.options.find(name);
    if (it == args.options.end()) return std::nullopt;
    long long value = 0;
    auto& text = it->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports empty text and overflow through ec, but stops quietly at the first
    // character it cannot use. Comparing end with the end of the text is what refuses "80x".
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        std::cerr << "--" << name << " must be a whole number from " << low << " to " << high << "\n";
        std::exit(2);
    }
    return value;
}

// Keeps absent apart from empty: "--notes=" gives an empty string, not null.
std::optional<std::string> option(const Args& args, const std::string& name) {
    auto it = args.options.find(name);
    if (it == args.options.end()) return std::nullopt;
    return it->second;
}

// Tests presence only; the value itself is judged when the command uses it. Prints its own
// message, so callers just return 2.
bool has_data(const Args& args) {
    if (args.options.contains("data")) return true;
    std::cerr << "--data DIR is required\n" << usage;
    return false;
}

std::string public_base(const Args& args) {
    std::string base = option(args, "public-url").value_or(default_site_base);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

int run_serve(int argc, char** argv) {
    auto args = parse(argc, argv,
                      {"data", "host", "api-port", "site-port", "tls-cert", "tls-key", "latency-ms", "public-url",
                       "access-ttl", "refresh-ttl", "max-failures", "failure-window", "max-body", "file-rate"},
                      {"log-requests"});
    // parse and has_data have already said what was wrong, so the usage text is added only for
    // stray positional arguments.
    if (!args || !has_data(*args) || !args->positional.empty()) {
        if (args && !args->positional.empty()) std::cerr << usage;
        return 2;
    }
    // Starts from the defaults of ServeOptions; the lines below replace only what the command line
    // gives.
    ServeOptions o;
    o.data = args->options["data"];
    o.host = option(*args, "host").value_or(o.host);
    o.api_port = static_cast<int>(number(*args, "api-port", 0, 65535).value_or(o.api_port));
    o.site_port = static_cast<int>(number(*args, "site-port", 0, 65535).value_or(o.site_port));
    if (auto v = option(*args, "tls-cert")) o.tls_cert = *v;
    if (auto v = option(*args, "tls-key")) o.tls_key = *v;
    o.latency_ms = static_cast<int>(number(*args, "latency-ms", 0, 600000).value_or(0));
    o.public_url = option(*args, "public-url");
    // 366 days, so a leap year fits. The options are in seconds and the settings in milliseconds:
    // "--access-ttl 60" becomes 60000. Even ten of these years times 1000 is about 3.2e11, far
    // inside 64 bits.
    constexpr long long kYear = 366LL * 24 * 3600;
    if (auto v = number(*args, "access-ttl", 1, kYear)) o.auth.access_ttl_ms = *v * 1000;
    if (auto v = number(*args, "refresh-ttl", 1, 10 * kYear)) o.auth.refresh_ttl_ms = *v * 1000;
    // The upper bound of one million keeps the narrowing to int lossless.
    if (auto v = number(*args, "max-failures", 1, 1000000)) o.auth.max_failures = static_cast<int>(*v);
    if (auto v = number(*args, "failure-window", 1, kYear)) o.auth.failure_window_ms = *v * 1000;
    if (auto v = number(*args, "max-body", 1024, 1LL << 30)) o.max_body = static_cast<std::size_t>(*v);
    if (auto v = number(*args, "file-rate", 1, 1LL << 30)) o.file_rate_kib = *v;
    o.log_requests = std::find(args->flags.begin(), args->flags.end(), "log-requests") != args->flags.end();
    return serve(o);
}

// Exit codes: 2 for a bad command line, 1 when the store or the publication fails, 0 on success.
// Only the release JSON goes to stdout, so a script can read it without filtering out messages.
int run_publish_game(int argc, char** argv) {
    auto args = parse(argc, argv, {"data", "version", "platform", "product", "notes", "public-url"}, {});
    if (!args || !has_data(*args)) return 2;
    if (!args->options.contains("version") || args->positional.size() != 1) {
        std::cerr << usage;
        return 2;
    }
    auto store = Store::open(args->options["data"]);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    // Platform and product fall back to the initial values of GamePublication when their options
    // are absent.
    GamePublication p;
    p.version = args->options["version"];
    p.platform = option(*args, "platform").value_or(p.platform);
    p.product = option(*args, "product").value_or(p.product);
    p.notes = option(*args, "notes").value_or("");
    p.file = args->positional[0];
    std::string no_manifest;
    auto release = publish_game(**store, p, &no_manifest);
    if (!release) {
        std::cerr << release.error() << "\n";
        return 1;
    }
    // A package without a manifest is still published: this is a warning, and the exit code stays
    // 0.
    if (!release->manifest) std::cerr << "published without a manifest: " << no_manifest << "\n";
    std::cout << release_json(*release, public_base(*args)).dump() << std::endl;
    return 0;
}

int run_publish_launcher(int argc, char** argv) {
    // --product is not in this list, so giving it here is an error rather than being ignored.
    auto args = parse(argc, argv, {"data", "version", "platform", "notes", "signature", "public-url"}, {});
    if (!args || !has_data(*args)) return 2;
    if (!args->options.contains("version") || !args->options.contains("signature") || args->positional.size() != 1) {
        std::cerr << usage;
        return 2;
    }
    auto store = Store::open(args->options["data"]);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    LauncherPublication p;
    p.version = args->options["version"];
    p.platform = option(*args, "platform").value_or(p.platform);
    p.notes = option(*args, "notes").value_or("");
    // The path of the signature file; publish_launcher reads its content, and the "signature"
    // printed below is that content in base64.
    p.signature = args->options["signature"];
    p.file = args->positional[0];
    auto release = publish_launcher(**store, p);
    if (!release) {
        std::cerr << release.error() << "\n";
        return 1;
    }
    // An ordered object prints its members in the order they are set here.
    nlohmann::ordered_json out;
    out["version"] = release->version;
    out["notes"] = release->notes;
    out["pub_date"] = rfc3339(release->published_at);
    out["platform"] = release->platform;
    out["bundle"] = release->bundle;
    out["url"] = file_url(public_base(*args), release->file_key);
    out["signature"] = release->signature;
    std::cout << out.dump() << std::endl;
    return 0;
}

int run_set_edition(int argc, char** argv) {
    auto args = parse(argc, argv, {"data"}, {});
    if (!args || !has_data(*args)) return 2;
    if (args->positional.size() != 2) {
        std::cerr << usage;
        return 2;
    }
    const std::string& pseudo = args->positional[0];
    const std::string& edition = args->positional[1];
    // The comparison is case-sensitive, so "premium" is refused. It runs before the store is
    // opened, so a typo leaves the data untouched.
    if (edition != "FREE" && edition != "NORMAL" && edition != "PREMIUM" && edition != "ADMIN") {
        std::cerr << "the edition must be FREE, NORMAL, PREMIUM or ADMIN\n";
        return 2;
    }
    auto store = Store::open(args->options["data"]);
    if (!store) {
        std::cerr << store.error() << "\n";
        return 1;
    }
    // Looks the account up by its folded key, so the pseudo may be typed in any letter case.
    auto changed = (*store)->set_edition(pseudo_key(pseudo), edition);
    if (!changed) {
        std::cerr << changed.error() << "\n";
        return 1;
    }
    // The outer result tells whether the store worked, the inner bool whether an account matched.
    // Both failures exit with 1, but with different messages.
    if (!*changed) {
        std::cerr << "no account with the pseudo " << pseudo << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before the command is looked at, so every command can count on it; when it fails even
    // help ends with 1.
    if (auto ready = init_crypto(); !ready) {
        std::cerr << ready.error() << "\n";
        return 1;
    }
    // With no command the string is empty, matches nothing below and falls through to the usage
    // text and code 2.
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "serve") return run_serve(argc, argv);
    if (command == "publish-game") return run_publish_game(argc, argv);
    if (command == "publish-launcher") return run_publish_launcher(argc, argv);
    if (command == "set-edition") return run_set_edition(argc, argv);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return 0;
    }
    std::cerr << usage;
    return 2;
}
