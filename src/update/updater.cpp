#include "update/updater.hpp"

#include "net/http.hpp"
#include "lib/runtime.hpp"
#include "semver/semver.hpp"
#include "update/minisign.hpp"
#include "platform/files.hpp"
#include "platform/installer.hpp"
#include "platform/own_program.hpp"
#include "platform/system.hpp"

namespace av::update {
namespace {

// A launcher installer weighs tens of megabytes; the whole package is held in
// memory until its signature is checked, so an endless body is cut off here.
constexpr std::uint64_t max_package_size = std::uint64_t{512} << 20;

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kProduct = "ashen-vigil-launcher ";
    if (!trusted_comment.starts_with(kProduct)) return std::nullopt;
    std::string_view rest = trusted_comment.substr(kProduct.size());
    const std::string_view word = rest.substr(0, rest.find(' '));
    if (!semver::parse_version(word)) return std::nullopt;
    return std::string(word);
}

Settings settings_from(const Config& config) {
    Settings s;
    s.endpoint = config.update_endpoint;
    s.public_key = config.update_pubkey;
    s.install_mode = install_mode_from(config.update_install_mode);
    s.current_version = config.version;
    s.user_agent = "ashen-vigil-updater/" + config.version;
    s.target = config.platform;
    s.check_stall = config.backend_stall;
    s.download_stall = config.download_stall;
    return s;
}

Task<std::expected<std::optional<Update>, std::string>> check(Settings settings) {
    http::Request request;
    request.url = expand_endpoint(settings.endpoint, settings.current_version, settings.target);
    request.headers.push_back({"Accept", "application/json"});
    request.user_agent = settings.user_agent;
    request.stall_limit = settings.check_stall;
    request.body_limit = kManifestLimit;
    auto response = co_await http::fetch(std::move(request));
    // One endpoint only: an unreachable route or an error status leaves no
    // endpoint to fall back on.
    if (!response || !is_success(response->status)) {
        co_return std::unexpected(std::string(kFetchFailedText));
    }
    if (response->status == 204) co_return std::optional<Update>{};
    co_return read_manifest(response->body, settings.current_version, settings.target);
}

Task<std::expected<std::string, std::string>> download(Settings settings, Update update, EventSink on_event) {
    http::Request request;
    request.url = update.download_url;
    request.headers.push_back({"Accept", "application/octet-stream"});
    request.user_agent = settings.user_agent;
    request.stall_limit = settings.download_stall;
    auto opened = co_await http::open(std::move(request));
    if (!opened) co_return std::unexpected(opened.error());
    std::unique_ptr<http::Stream> stream = std::move(*opened);
    if (!is_success(stream->status())) {
        co_return std::unexpected("Download request failed with status: " + std::to_string(stream->status()) + " " +
                                  http::reason_phrase(stream->status()));
    }
    const auto length = stream->content_length();
    if (length && *length > max_package_size) {
        co_return std::unexpected("the update package is too large (" + std::to_string(*length) + " bytes)");
    }
    on_event({DownloadEvent::Kind::started, length, 0});
    std::string package;
    if (length) package.reserve(static_cast<std::size_t>(*length));
    while (true) {
        auto chunk = co_await stream->next();
        if (!chunk) co_return std::unexpected(chunk.error());
        if (chunk->empty()) break;
        if (package.size() + chunk->size() > max_package_size) {
            co_return std::unexpected(std::string("the update package is too large"));
        }
        package += *chunk;
        on_event({DownloadEvent::Kind::progress, std::nullopt, chunk->size()});
    }
    on_event({DownloadEvent::Kind::finished, std::nullopt, 0});
    co_return package;
}

std::expected<std::filesystem::path, std::string> install(const Settings& settings, const Update& update,
                                                          std::string package, const InstallHooks& hooks) {
    if (settings.public_key.empty()) {
        return std::unexpected(std::string("no public key is configured to verify updates"));
    }
    if (auto verified = verify_minisign(package, update.signature, settings.public_key); !verified) {
        return std::unexpected(verified.error());
    }
    // Verified: the trusted comment is the signer's word.
    if (auto signature = decode_signature(update.signature)) {
        if (auto version = signed_version(signature->trusted_comment); version && *version != update.version) {
            return std::unexpected("the signature is for version " + *version + ", not for the offered version " +
                                   update.version);
        }
    }
    auto installer = recognise_installer(std::move(package));
    if (!installer) return std::unexpected(installer.error());
    auto path = write_installer(*installer);
    if (!path) return std::unexpected(path.error());
    if (hooks.before_exit) hooks.before_exit();
    std::optional<std::string> system_root;
    if (auto root = av::platform::environment_path("SYSTEMROOT")) system_root = av::platform::path_utf8_lossy(*root);
    const auto launch = installer_launch(installer->kind, *path, settings.install_mode, settings.restart_after_install,
                                         av::platform::own_arguments(), system_root);
    if (auto started = av::platform::start_installer(launch.program, launch.parameters); !started) {
        // Nothing downloaded is kept beyond the attempt.
        std::error_code ignored;
        std::filesystem::remove_all(path->parent_path(), ignored);
        return std::unexpected(started.error());
    }
    if (hooks.exit) hooks.exit();
    return *path;
}

Task<std::expected<std::filesystem::path, std::string>> download_and_install(Settings settings, Update update,
                                                                             EventSink on_event, InstallHooks hooks) {
    auto package = co_await download(settings, update, std::move(on_event));
    if (!package) co_return std::unexpected(package.error());
    auto installing = rt::blocking_checked(
        [&settings, &update, &package, &hooks] { return install(settings, update, std::move(*package), hooks); });
    auto installed = co_await installing;
    if (!installed) co_return std::unexpected(installed.error());
    co_return *installed;
}

}  // namespace av::update
