#include "install/download.hpp"

#include "lib/interruption.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace av::install {
namespace fs = std::filesystem;

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

const char* const kCorrupt = "Le fichier téléchargé est corrompu (SHA-256) : réessayez";

// What an earlier attempt left of this package: the bytes on disk and what
// its record says.
struct Kept {
    std::uint64_t bytes = 0;
    PackageRecord record;
};

// The partial package an earlier attempt left, when it is part of the package
// `sha256` and can go on; anything else that stands there is removed.
std::optional<Kept> kept_package(const Paths& paths, const std::string& sha256, const std::string& version,
                                 const LogLine& log) {
    const auto bytes = platform::regular_file_size(paths.package);
    const auto text = platform::read_file(paths.package_record);
    const auto record = text ? parse_package_record(*text) : std::nullopt;
    const auto drop = [&](const std::string& why) -> std::optional<Kept> {
        if (log) log("install " + version + ": " + why + "; the download starts from the first byte");
        remove_package(paths);
        return std::nullopt;
    };
    if (!bytes || *bytes == 0) {
        remove_package(paths);
        return std::nullopt;
    }
    if (!record) return drop("a partial package without a readable record was removed");
    if (record->sha256 != sha256) return drop("the partial package of another release was removed");
    if (record->size && *bytes > *record->size) return drop("a partial package larger than the package was removed");
    return Kept{*bytes, *record};
}

// Hashes the first `bytes` bytes of `file` from its start, on the blocking
// pool, and leaves the file's position there for the writes that follow.
Task<std::expected<void, std::string>> hash_kept(std::FILE* file, std::uint64_t bytes, platform::Sha256& digest) {
    auto work = [file, bytes, &digest]() -> std::expected<void, std::string> {
        std::string buffer(1 << 20, '\0');
        std::uint64_t left = bytes;
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            const std::size_t got = std::fread(buffer.data(), 1, want, file);
            if (got != want) {
                return std::unexpected(std::ferror(file) ? errno_error_text(errno)
                                                         : std::string("the partial package became shorter"));
            }
            digest.update(std::string_view(buffer.data(), got));
            left -= got;
        }
        // A stream read from must be positioned before it is written to.
        if (platform::seek_file(file, static_cast<std::int64_t>(bytes), SEEK_SET) != 0) {
            return std::unexpected(errno_error_text(errno));
        }
        return {};
    };
    auto hashed = co_await rt::blocking_checked(std::move(work));
    if (!hashed) co_return std::unexpected(hashed.error());
    co_return *hashed;
}

// The download's open response and what it continues.
struct Response {
    std::unique_ptr<http::Stream> stream;
    std::optional<Kept> resumed;  // what the body continues; nothing when it is the whole package
    std::uint64_t total = 0;      // the whole package's size, or the download total when undeclared
};

// Sends the request, resuming `kept` when there is one, and takes the answer
// that fits: the exact rest of the package, or else the whole package (the
// answer itself when it is a whole 200, a new request otherwise).
Task<std::expected<Response, std::string>> request_package(const Config& config, const releases::Release& release,
                                                           std::optional<Kept> kept, const std::string& version,
                                                           const LogLine& log) {
    while (true) {
        // The request carries nothing of the launcher's own but the user agent (and the range it resumes).
        http::Request request = http::client(config);
        request.method = "GET";
        request.url = release.url;
        request.stall_limit = config.download_stall;
        if (kept) {
            request.headers.push_back({"Range", "bytes=" + std::to_string(kept->bytes) + "-"});
            if (kept->record.etag && strong_etag(*kept->record.etag)) {
                request.headers.push_back({"If-Range", *kept->record.etag});
            }
        }
        auto opened = co_await http::open(std::move(request));
        if (!opened) co_return std::unexpected("Téléchargement impossible : " + opened.error());
        std::unique_ptr<http::Stream> stream = std::move(*opened);
        const long status = stream->status();
        if (kept && status != 200) {
            std::string refused;
            if (status == 206) {
                const auto header = http::header_value(stream->headers(), "Content-Range");
                const auto range = header ? parse_content_range(*header) : std::nullopt;
                const auto etag = http::header_value(stream->headers(), "ETag");
                if (!range) {
                    refused = "a partial answer without a usable Content-Range";
                } else if (range->first != kept->bytes || range->last + 1 != range->whole ||
                           (kept->record.size && *kept->record.size != range->whole)) {
                    refused = "a partial answer for another range (" + *header + ")";
                } else if (kept->record.etag && etag && *etag != *kept->record.etag) {
                    refused = "a partial answer of another version of the package";
                } else {
                    const std::uint64_t whole = range->whole;
                    co_return Response{std::move(stream), std::move(kept), whole};
                }
            } else if (status == 416) {
                refused = "the range refused (416)";
            } else if (http::status_failure(status, release.url)) {
                // The server cannot serve now: the partial file waits for a later attempt.
                co_return std::unexpected("Téléchargement impossible : " + *http::status_failure(status, release.url));
            } else {
                refused = "status " + std::to_string(status) + " to a range request";
            }
            if (log) log("install " + version + ": the server answered " + refused + "; the download starts again");
            kept.reset();
            continue;
        }
        if (auto failure = http::status_failure(status, release.url)) {
            co_return std::unexpected("Téléchargement impossible : " + *failure);
        }
        if (kept && log) {
            log("install " + version + ": the server sent the whole package (status 200); the download starts again");
        }
        const std::uint64_t total = stream->content_length().value_or(size_total(release.size));
        co_return Response{std::move(stream), std::nullopt, total};
    }
}

}  // namespace

bool package_kept(const Paths& paths, const std::string& sha256) {
    const auto bytes = platform::regular_file_size(paths.package);
    const auto text = platform::read_file(paths.package_record);
    const auto record = text ? parse_package_record(*text) : std::nullopt;
    return bytes && *bytes > 0 && record && record->sha256 == ascii_lower(sha256);
}

void remove_package(const Paths& paths) {
    (void)platform::remove_file(paths.package_record);
    (void)platform::remove_file(paths.package);
}

Task<std::expected<void, std::string>> download_package(const Config& config, const releases::Release& release,
                                                        const Paths& paths, const Progress& progress,
                                                        const LogLine& log) {
    const std::string& version = release.version;
    const std::string sha256 = ascii_lower(release.sha256);
    const fs::path& package = paths.package;
    // A release whose digest is no digest never matches: nothing is kept for it.
    std::optional<Kept> kept;
    if (lower_hex_digest(sha256)) {
        kept = kept_package(paths, sha256, version, log);
    } else {
        remove_package(paths);
    }

    auto digest = platform::Sha256::start();
    if (!digest) co_return std::unexpected(digest.error());

    // A package whose every byte came before the attempt ended (the
    // extraction was cut short) needs no request: its digest decides.
    if (kept && kept->record.size && kept->bytes == *kept->record.size) {
        File whole(platform::open_existing_file(package), &std::fclose);
        if (whole) {
            if (auto hashed = co_await hash_kept(whole.get(), kept->bytes, *digest);
                hashed && digest->finish_hex() == sha256) {
                if (log) log("install " + version + ": the package kept from an earlier attempt is whole");
                progress("download", kept->bytes, kept->bytes);
                co_return std::expected<void, std::string>{};
            }
        }
        if (log) log("install " + version + ": the package kept from an earlier attempt is damaged; it was removed");
        remove_package(paths);
        kept.reset();
        digest = platform::Sha256::start();
        if (!digest) co_return std::unexpected(digest.error());
    }

    auto response = co_await request_package(config, release, std::move(kept), version, log);
    if (!response) co_return std::unexpected(response.error());
    std::unique_ptr<http::Stream> stream = std::move(response->stream);
    const std::uint64_t total = response->total;

    File file(nullptr, &std::fclose);
    std::uint64_t start = 0;
    if (response->resumed) {
        start = response->resumed->bytes;
        if (auto lacking = lacking_space(package.parent_path(), total - start, 0)) co_return std::unexpected(*lacking);
        file.reset(platform::open_existing_file(package));
        if (!file) co_return std::unexpected(errno_error_text(errno));
        if (auto hashed = co_await hash_kept(file.get(), start, *digest); !hashed) {
            co_return std::unexpected(hashed.error());
        }
        if (log) {
            log("install " + version + ": download resumed at byte " + std::to_string(start) + " of " +
                std::to_string(total));
        }
    } else {
        // The package file is truncated before the download: its room counts as free.
        const std::uint64_t old_package = platform::regular_file_size(package).value_or(0);
        if (auto lacking = lacking_space(package.parent_path(), total, old_package))
            co_return std::unexpected(*lacking);
        // The record goes first: a file without one is never resumed.
        (void)platform::remove_file(paths.package_record);
        // A fresh file: a link planted at its name is removed, never written through.
        file.reset(platform::create_fresh_file(package, platform::Access::owner_only));
        if (!file) co_return std::unexpected(errno_error_text(errno));
        PackageRecord record{sha256, stream->content_length(), http::header_value(stream->headers(), "ETag")};
        if (record.etag && !strong_etag(*record.etag)) record.etag.reset();
        // Without its record the download still goes on; only its resumption is lost.
        if (lower_hex_digest(sha256)) {
            if (auto saved = platform::replace_file(paths.package_record, package_record_text(record),
                                                    platform::Access::owner_only);
                !saved && log) {
                log("install " + version + ": the partial package cannot be described (" + saved.error() +
                    "); a later attempt starts from the first byte");
            }
        }
    }
    interruption_point("download: started");

    DownloadProgress counter(total, start);
    if (start > 0) progress("download", start, total);
    while (true) {
        auto chunk = co_await stream->next();
        if (!chunk) co_return std::unexpected("Téléchargement interrompu : " + chunk.error());
        if (chunk->empty()) break;
        if (std::fwrite(chunk->data(), 1, chunk->size(), file.get()) != chunk->size()) {
            co_return std::unexpected(errno_error_text(errno));
        }
        digest->update(*chunk);
        // An interruption matters once per progress step, wherever the chunks end.
        if ((counter.downloaded() + chunk->size()) / kProgressStep != counter.downloaded() / kProgressStep) {
            interruption_point("download: piece written");
        }
        if (auto due = counter.add(chunk->size())) progress("download", *due, total);
    }
    stream.reset();

    if (std::fclose(file.release()) != 0) co_return std::unexpected(errno_error_text(errno));
    if (digest->finish_hex() != sha256) {
        remove_package(paths);
        co_return std::unexpected(std::string(kCorrupt));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace av::install
