/*
 * Fetches chosen entries of a remote zip package with HTTP range requests and writes each one to
 * its own file, checked against the manifest. fetch_manifest yields the offsets, plan_requests
 * turns wanted entries into ranges, and fetch_entries starts workers that draw those ranges from
 * one queue. Each worker walks an answer's body and hands every entry's bytes to an EntryWriter.
 * The workers share one Fetching, and the first failure recorded there ends the work of the
 * others.
 */
#include "install/ranged.hpp"

#include "install/download.hpp"
#include "install/extract.hpp"
#include "lib/interruption.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

namespace av::install {
namespace fs = std::filesystem;

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The flag matters to the caller: install_release falls back on the whole package when an update
// fails with peer set, and ends the install otherwise.
FetchFailure peer_fault(std::string text) { return FetchFailure{true, std::move(text)}; }
// Used for disk, hashing, zlib and connection failures, and for the statuses that
// http::status_failure reports.
FetchFailure local_fault(std::string text) { return FetchFailure{false, std::move(text)}; }

// As a JSON string, a path with quotes or control characters appears escaped in the message.
std::string json_quoted(std::string_view text) { return to_json_text(Json(std::string(text))); }

// One entry's content as its compressed bytes arrive: inflated (or taken as
// it is), counted, checked and written to its file.
class EntryWriter {
public:
    // Keeps a reference to the entry, so the manifest must outlive the writer. Call open first,
    // then take for each piece in order, then finish; after a failure the writer is only fit to be
    // destroyed.
    EntryWriter(const ManifestEntry& entry, fs::path path) : entry_(entry), path_(std::move(path)) {}
    // zlib's inflate state points back at its own z_stream, so a copy could not go on inflating
    // and would free the same state twice.
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;
    ~EntryWriter() {
        // Only a stream that was started is ended. An unfinished file is closed by file_ but stays
        // on the disk.
        if (inflating_) inflateEnd(&stream_);
    }

    std::expected<void, FetchFailure> open() {
        auto sha = platform::Sha256::start();
        if (!sha) return std::unexpected(local_fault(sha.error()));
        sha_.emplace(std::move(*sha));
        if (auto made = make_folders(platform::extended_path(path_.parent_path())); !made) {
            return std::unexpected(local_fault(made.error()));
        }
        file_.reset(platform::create_fresh_file(path_));
        if (!file_) return std::unexpected(local_fault(errno_error_text(errno)));
        if (entry_.method == 8) {
            // Negative window bits select raw deflate, the form zip entries use. It carries no
            // zlib header or checksum, so finish makes the checks.
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
                return std::unexpected(local_fault("the inflater cannot start"));
            }
            inflating_ = true;
        }
        return {};
    }

    // Takes the next compressed bytes of the entry.
    std::expected<void, FetchFailure> take(std::string_view bytes) {
        // Stored bytes are the content itself and have no end marker; a shortfall shows in the
        // size check of finish.
        if (entry_.method == 0) return write(bytes);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        char out[65536];
        // Goes on after the input is used up, because zlib may still hold output that did not fit.
        // Input that inflates to 150000 bytes leaves in turns of 65536, 65536 and 18928.
        while (stream_.avail_in > 0 || !ended_) {
            // ended_ lasts between calls, so surplus bytes are refused whether they come in this
            // piece or a later one.
            if (ended_) return std::unexpected(fault("compressed data goes on after its end"));
            stream_.next_out = reinterpret_cast<Bytef*>(out);
            stream_.avail_out = sizeof out;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible: the extra turn found neither
            // input nor held output, and the break below ends the loop.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                return std::unexpected(fault("compressed data that cannot be inflated"));
            }
            const std::size_t made = sizeof out - stream_.avail_out;
            if (auto written = write(std::string_view(out, made)); !written) return written;
            ended_ = status == Z_STREAM_END;
            if (made == 0 && stream_.avail_in == 0) break;  // all taken; more input is needed
        }
        return {};
    }

    // Once every compressed byte came: the content must be the entry's.
    std::expected<void, FetchFailure> finish() {
        if (entry_.method == 8 && !ended_) return std::unexpected(fault("compressed data that ends early"));
        // write already refuses content that is too large, so this catches content that is too
        // short.
        if (size_ != entry_.size) return std::unexpected(fault("content that is not its declared size"));
        if (crc_ != entry_.crc32) return std::unexpected(fault("content that fails its CRC-32"));
        if (sha_->finish_hex() != entry_.sha256) return std::unexpected(fault("content that fails its SHA-256"));
        // release() comes first so that the destructor does not close the file again. Closing
        // flushes buffered bytes, so a write error may show only here.
        if (std::fclose(file_.release()) != 0) return std::unexpected(local_fault(errno_error_text(errno)));
        std::error_code error;
        // The final mode is set last, once the content has passed its checks.
        fs::permissions(platform::extended_path(path_), entry_permissions(entry_.mode, false),
                        fs::perm_options::replace, error);
        if (error) return std::unexpected(local_fault(os_error_text(error)));
        return {};
    }

private:
    FetchFailure fault(std::string_view why) const {
        return peer_fault(std::string(why) + ": " + json_quoted(entry_.path));
    }

    std::expected<void, FetchFailure> write(std::string_view bytes) {
        if (bytes.empty()) return {};
        // Never more than the manifest declares: the room was counted for that.
        if (bytes.size() > entry_.size - size_) return std::unexpected(fault("content larger than its declared size"));
        // The check above keeps size_ at or below entry_.size, so its subtraction cannot wrap on
        // the next call.
        size_ += bytes.size();
        crc_ = static_cast<std::uint32_t>(
            ::crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        sha_->update(bytes);
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
            return std::unexpected(local_fault(errno_error_text(errno)));
        }
        return {};
    }

    const ManifestEntry& entry_;
    fs::path path_;
    File file_{nullptr, &std::fclose};
    std::optional<platform::Sha256> sha_;
    z_stream stream_{};
    bool inflating_ = false;
    bool ended_ = false;
    std::uint64_t size_ = 0;
    // Zero is the value from which zlib's running CRC-32 starts.
    std::uint32_t crc_ = 0;
};

// What the requests in flight share: the queue, the first failure, the count.
struct Fetching {
    Config config;
    std::string url;
    // Borrowed: the manifest must live until the workers have ended.
    const Manifest* manifest = nullptr;
    std::function<fs::path(std::size_t)> destination;
    std::function<void(std::uint64_t, std::uint64_t)> progress;

    // Guards the queue, the failure and the counter. The members above are set before the workers
    // are made.
    std::mutex mutex;
    std::deque<RangeRequest> queue;
    std::optional<FetchFailure> failure;
    std::optional<DownloadProgress> counter;

    std::optional<RangeRequest> next() {
        std::lock_guard lock(mutex);
        // Once something has failed, no further request is begun, even if the queue still holds
        // some.
        if (failure || queue.empty()) return std::nullopt;
        RangeRequest request = std::move(queue.front());
        queue.pop_front();
        return request;
    }
    void fail(FetchFailure why) {
        std::lock_guard lock(mutex);
        // Later failures are dropped; fetch_entries returns the first.
        if (!failure) failure = std::move(why);
    }
    bool failed() {
        std::lock_guard lock(mutex);
        return failure.has_value();
    }
    // Under the lock: the requests in flight report one at a time, in order.
    void received(std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        // progress runs with the mutex held, so it must not call back into this object: the mutex
        // is not recursive.
        if (auto due = counter->add(bytes); due && progress) progress(*due, counter->total());
    }
};

// Both references must outlive the coroutine; fetch_in_turn holds what they refer to in its own
// frame while it waits.
Task<std::expected<void, FetchFailure>> fetch_one(Fetching& shared, const RangeRequest& request) {
    const Manifest& manifest = *shared.manifest;
    const std::string range = std::to_string(request.first) + "-" + std::to_string(request.last);
    http::Request asked = http::client(shared.config);
    asked.method = "GET";
    asked.url = shared.url;
    asked.stall_limit = shared.config.download_stall;
    asked.share_connection = true;
    asked.headers.push_back({"Range", "bytes=" + range});
    auto opened = co_await http::open(std::move(asked));
    if (!opened) co_return std::unexpected(local_fault("Téléchargement impossible : " + opened.error()));
    std::unique_ptr<http::Stream> stream = std::move(*opened);
    const long status = stream->status();
    // A server may ignore the Range header and answer 200. That is refused before any of the body
    // is read here.
    if (status == 200) co_return std::unexpected(peer_fault("the server sends the whole package to a range request"));
    if (auto failure = http::status_failure(status, shared.url)) {
        co_return std::unexpected(local_fault("Téléchargement impossible : " + *failure));
    }
    if (status != 206) {
        co_return std::unexpected(peer_fault("status " + std::to_string(status) + " to a range request"));
    }
    const auto header = http::header_value(stream->headers(), "Content-Range");
    const auto answered = header ? parse_content_range(*header) : std::nullopt;
    // The entry offsets only hold for a package of the manifest's size, and a range that began
    // elsewhere would shift every byte given to the writers.
    if (!answered || answered->first != request.first || answered->last != request.last ||
        answered->whole != manifest.zip.size) {
        co_return std::unexpected(
            peer_fault("an answer for another range (" + header.value_or("no Content-Range") + ") to bytes " + range));
    }
    const std::uint64_t length = request.last - request.first + 1;
    // The declared length is optional; without one, the count kept in `at` decides.
    if (const auto declared = stream->content_length(); declared && *declared != length) {
        co_return std::unexpected(peer_fault("a body of " + std::to_string(*declared) + " bytes for bytes " + range));
    }

    // Walks the body: bytes before an entry's data (local headers, other
    // entries' data) are passed over; each entry's data goes to its writer.
    std::uint64_t at = request.first;
    std::size_t index = 0;
    // Lives across chunks, since one entry's data may arrive in several.
    std::unique_ptr<EntryWriter> writer;
    while (true) {
        auto chunk = co_await stream->next();
        if (!chunk) co_return std::unexpected(local_fault("Téléchargement interrompu : " + chunk.error()));
        if (chunk->empty()) break;
        // `at` never passes request.last + 1, so this cannot wrap. Surplus bytes are refused
        // before they are counted or written.
        if (chunk->size() > request.last + 1 - at) {
            co_return std::unexpected(peer_fault("a body longer than bytes " + range));
        }
        std::string_view bytes = *chunk;
        // Bytes between entries count too, because the total from requested_bytes includes them.
        shared.received(bytes.size());
        while (!bytes.empty() && index < request.entries.size()) {
            const std::size_t entry_index = request.entries[index];
            const ManifestEntry& entry = manifest.entries[entry_index];
            if (at < entry.data) {
                // With `at` 90, an entry of 50 bytes at offset 100 and a chunk of 30 bytes, 10 are
                // skipped and 20 go to the writer. `at` is then 120, and the next chunk carries on
                // from there.
                const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(entry.data - at, bytes.size()));
                bytes.remove_prefix(skip);
                at += skip;
                continue;
            }
            if (!writer) {
                writer = std::make_unique<EntryWriter>(entry, shared.destination(entry_index));
                if (auto ready = writer->open(); !ready) co_return std::unexpected(ready.error());
            }
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(entry.data + entry.compressed - at, bytes.size()));
            if (auto taken = writer->take(bytes.substr(0, take)); !taken) co_return std::unexpected(taken.error());
            bytes.remove_prefix(take);
            at += take;
            // Finishing here lets one chunk complete an entry and start the next.
            if (at == entry.data + entry.compressed) {
                if (auto done = writer->finish(); !done) co_return std::unexpected(done.error());
                writer.reset();
                ++index;
                interruption_point("ranges: entry written");
            }
        }
        // Adds only what is left once the request's entries are done; otherwise bytes is empty by
        // now.
        at += bytes.size();
        // Stopping early returns success because the failure is already recorded by the worker
        // that met it.
        if (shared.failed()) co_return std::expected<void, FetchFailure>{};
    }
    // This also catches an entry cut short, whose writer is dropped without finish.
    if (at != request.last + 1) co_return std::unexpected(peer_fault("a body shorter than bytes " + range));
    co_return std::expected<void, FetchFailure>{};
}

Task<void> fetch_in_turn(std::shared_ptr<Fetching> shared) {
    while (auto request = shared->next()) {
        if (auto fetched = co_await fetch_one(*shared, *request); !fetched) shared->fail(std::move(fetched.error()));
    }
}

}  // namespace

// Merges neighbours greedily in offset order, reading some unneeded bytes to save requests. With
// gap 10 and span 1000, entries at 100-149 and 155-204 have 5 bytes between them and become one
// request for 100-204.
std::vector<RangeRequest> plan_requests(const Manifest& manifest, std::vector<std::size_t> wanted, std::uint64_t gap,
                                        std::uint64_t span) {
    // An entry without compressed bytes has no last byte, so it cannot form a range; fetch_entries
    // takes such entries separately.
    std::erase_if(wanted, [&manifest](std::size_t i) {
        return i >= manifest.entries.size() || manifest.entries[i].kind != EntryKind::file ||
               manifest.entries[i].compressed == 0;
    });
    // The tie on the index puts duplicates side by side, which std::unique needs to remove them.
    std::sort(wanted.begin(), wanted.end(), [&manifest](std::size_t a, std::size_t b) {
        return manifest.entries[a].data != manifest.entries[b].data
                   ? manifest.entries[a].data < manifest.entries[b].data
                   : a < b;
    });
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<RangeRequest> requests;
    for (const std::size_t i : wanted) {
        const ManifestEntry& entry = manifest.entries[i];
        const std::uint64_t last = entry.data + entry.compressed - 1;
        if (!requests.empty()) {
            RangeRequest& open = requests.back();
            // Overlapping entries get separate requests, as the walk in fetch_one only moves
            // forward. The test also keeps the gap subtraction from wrapping.
            const bool after = entry.data > open.last;
            if (after && entry.data - open.last - 1 <= gap && last - open.first < span) {
                open.last = last;
                open.entries.push_back(i);
                continue;
            }
        }
        // The span limits merging only: an entry larger than it still gets one request of its own.
        requests.push_back(RangeRequest{entry.data, last, {i}});
    }
    return requests;
}

std::uint64_t requested_bytes(const std::vector<RangeRequest>& requests) {
    std::uint64_t bytes = 0;
    // Both ends are inclusive: 100-204 counts 105 bytes, gaps included.
    for (const auto& request : requests) bytes += request.last - request.first + 1;
    return bytes;
}

// The manifest is taken by reference and must stay alive until the task ends. Files already
// written stay in place on failure.
Task<std::expected<void, FetchFailure>> fetch_entries(Config config, std::string url, const Manifest& manifest,
                                                      std::vector<RangeRequest> requests,
                                                      std::vector<std::size_t> empty_entries,
                                                      std::function<fs::path(std::size_t)> destination,
                                                      std::function<void(std::uint64_t, std::uint64_t)> progress) {
    // Entries without compressed bytes: nothing to fetch, their files all the same.
    for (const std::size_t i : empty_entries) {
        // finish still checks that the declared size is zero and the digests match empty content.
        // A deflated entry fails here, since its stream never ended.
        EntryWriter writer(manifest.entries[i], destination(i));
        if (auto ready = writer.open(); !ready) co_return std::unexpected(ready.error());
        if (auto done = writer.finish(); !done) co_return std::unexpected(done.error());
    }
    auto shared = std::make_shared<Fetching>();
    shared->config = std::move(config);
    shared->url = std::move(url);
    shared->manifest = &manifest;
    shared->destination = std::move(destination);
    shared->progress = std::move(progress);
    shared->counter.emplace(requested_bytes(requests));
    // No more workers than requests; each takes another request as it finishes one.
    const std::size_t workers = std::min(kRangesInFlight, requests.size());
    shared->queue.assign(std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
    std::vector<Task<void>> tasks;
    for (std::size_t i = 0; i < workers; ++i) tasks.push_back(fetch_in_turn(shared));
    co_await rt::all(std::move(tasks));
    // Read without the lock, as the workers have ended by now.
    if (shared->failure) co_return std::unexpected(std::move(*shared->failure));
    co_return std::expected<void, FetchFailure>{};
}

Task<std::expected<Manifest, std::string>> fetch_manifest(Config config, releases::Release release) {
    if (!release.manifest) co_return std::unexpected(std::string("the release names no manifest"));
    const releases::ManifestLink link = *release.manifest;
    const std::uint64_t size = size_total(link.size);
    // The size arrives as a double. 1234.5 truncates to 1234 and no longer compares equal, so it
    // is refused; negative and not-a-number sizes become 0.
    if (size == 0 || size > kMaxManifestBytes || static_cast<double>(size) != link.size) {
        co_return std::unexpected("the manifest's size " + releases::json_number(link.size) + " is out of bounds");
    }
    http::Request asked = http::client(config);
    asked.method = "GET";
    asked.url = link.url;
    asked.stall_limit = config.download_stall;
    asked.body_limit = size;
    auto fetched = co_await http::fetch(std::move(asked));
    if (!fetched) co_return std::unexpected("the manifest cannot be fetched: " + fetched.error());
    if (auto failure = http::status_failure(fetched->status, link.url)) co_return std::unexpected(*failure);
    if (fetched->status != 200) {
        co_return std::unexpected("status " + std::to_string(fetched->status) + " for the manifest");
    }
    // body_limit bounds the body from above; this also refuses a shorter one.
    if (fetched->body.size() != size) {
        co_return std::unexpected("the manifest has " + std::to_string(fetched->body.size()) + " bytes, not " +
                                  std::to_string(size));
    }
    auto sha = platform::Sha256::start();
    if (!sha) co_return std::unexpected(sha.error());
    sha->update(fetched->body);
    if (sha->finish_hex() != link.sha256) co_return std::unexpected(std::string("the manifest fails its SHA-256"));
    auto manifest = read_manifest(fetched->body);
    if (!manifest) co_return std::unexpected("the manifest cannot be read: " + manifest.error());
    // A well-formed manifest for another package would give wrong offsets, so its digest and size
    // must both match the release.
    if (manifest->zip.sha256 != ascii_lower(release.sha256) ||
        static_cast<double>(manifest->zip.size) != release.size) {
        co_return std::unexpected(std::string("the manifest describes another package"));
    }
    co_return std::move(*manifest);
}

}  // namespace av::install
