/*
 * Downloads one address into a file, following redirects by hand so that each target can be
 * checked before it is asked for. download_file runs the loop: it checks the address, lets
 * stream_hop make one request, and then either returns the size, digest and etag or moves on to
 * the next address. The open file is what links the two: stream_hop opens it only for an answer
 * that is neither a redirect nor an error, so a successful hop without a file means a redirect. A
 * failure inside the loop removes the destination, so no partial file is left to be taken for a
 * whole one. The helpers for part files, parents and commit serve the callers around a download.
 */
#include "core/recognition/download.hpp"

#include <cstdio>

#include "core/base/ascii.hpp"
#include "core/base/sha256.hpp"
#include "core/net/http.hpp"
#include "core/offline/model_store.hpp"
#include "core/recognition/probe.hpp"

namespace ovisto::models {

Status check_download_url(std::string_view url) {
    if (auto s = http::check_url(url); !s) return s;
    if (url.size() >= 8 && equal_ignoring_ascii_case(url.substr(0, 8), "https://")) return {};
    if (http::is_loopback_url(url)) return {};
    return Unexpected(CoreError::network("download address must use https: " + http::redact_url(url))
                          .keyed(http::kKeyAddressRefused));
}

// A redirect target must pass the rules for a first address and also use a scheme that
// http::redirect_protocols allows for the address it comes from. The second test is what keeps a
// download begun over https from moving to a plain loopback address.
Status check_redirect(std::string_view from, std::string_view to) {
    if (auto s = check_download_url(to); !s) return s;
    const std::string_view allowed = http::redirect_protocols(from);
    const std::size_t colon = to.find(':');
    const std::string scheme = colon == std::string_view::npos ? std::string() : ascii_lower(to.substr(0, colon));
    bool ok = false;
    // Walks a comma-separated list and compares whole items, so "http" does not match inside
    // "https". For "http,https" the items start at 0 and 5; then `at` becomes 11, past the length
    // of 10, and the loop ends.
    for (std::size_t at = 0; at <= allowed.size();) {
        const std::size_t comma = std::min(allowed.find(',', at), allowed.size());
        // Without the test for an empty scheme, a target with no colon would match an empty item
        // in the list.
        if (!scheme.empty() && allowed.substr(at, comma - at) == scheme) ok = true;
        at = comma + 1;
    }
    if (!ok) {
        return Unexpected(CoreError::network("redirect from " + http::redact_url(from) + " to " + http::redact_url(to) +
                                             " refused: a download that started over https stays on https")
                              .keyed(http::kKeyAddressRefused));
    }
    return {};
}

fs::path part_path(const fs::path& path) {
    fs::path out = path;
    // Appends to the file name and keeps its extension: "eng.traineddata" becomes
    // "eng.traineddata.part" in the same directory. The "/" operator would name a child of the
    // path instead.
    out += ".part";
    return out;
}

// Best effort: a file that is not there is no error, and a failed removal is not reported.
void discard(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

Status create_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    // A bare file name has no parent; it lies in the current directory and there is nothing to
    // create.
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Unexpected(CoreError::io(parent, ec));
    return {};
}

Status commit(const fs::path& part, const fs::path& target) { return model_store::commit(part, target); }

namespace {

// Closes the handle on every way out of a hop, early error returns included. A copy would close
// the same handle twice, so it is passed by reference; whoever closes it by hand must set it to
// null.
struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// One GET without automatic redirects. Sets `redirect` to the Location of a 3xx answer.
Result<Downloaded> stream_hop(const http::Client& client, const std::string& url, const fs::path& dest,
                              std::string_view label, const JobContext& job, const DownloadOptions& options,
                              std::optional<std::string>& redirect, File& out) {
    http::Request req = http::Request::get(url);
    req.token = job.token;
    req.max_body_bytes = options.max_bytes;

    Sha256 hash;
    Downloaded result;
    std::uint64_t total = 0;
    // Errors made inside the handlers are kept here so that their exact text and key are returned
    // ahead of whatever the client reports for the aborted stream.
    std::optional<CoreError> failure;
    bool moved = false;

    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) -> Status {
        // Every 3xx status ends the hop, a 304 among them. One that brings no Location is turned
        // into an error by download_file.
        if (head.status >= 300 && head.status <= 399) {
            moved = true;
            redirect = provenance::header(head.headers, "location");
            return Unexpected(CoreError::network("redirect"));  // ends this hop; the caller follows
        }
        if (head.status >= 400) {
            failure = http::network_error("HTTP status " + std::to_string(head.status) + " from " +
                                          http::redact_url(head.url))
                          .keyed(http::kKeyServiceError);
            return Unexpected(*failure);
        }
        // Zero stands for an unknown length. The value is used for progress alone.
        total = provenance::size_header(head.headers, "content-length").value_or(0);
        if (auto v = provenance::header(head.headers, "etag")) result.etag = provenance::normalize_etag(*v);
        // Opened only after the status has been judged, so the body of a redirect or an error page
        // never reaches the file. "wb" cuts an existing file to nothing.
        out.f = std::fopen(dest.c_str(), "wb");
        if (!out.f) {
            failure = CoreError::io_errno(dest);
            return Unexpected(*failure);
        }
        job.emit(0, total, std::string(label), true);
        return {};
    };
    handlers.on_data = [&](std::string_view piece) -> Status {
        // Runs for each piece, so a cancelled job stops in the middle of a transfer and not just
        // between files.
        if (auto s = job.check(); !s) return s;
        if (piece.empty()) return {};
        hash.update(piece);
        if (std::fwrite(piece.data(), 1, piece.size(), out.f) != piece.size()) {
            failure = CoreError::io_errno(dest);
            return Unexpected(*failure);
        }
        result.size += piece.size();
        // The total never falls below what has arrived: with no length given and 4096 bytes
        // received, the report is 4096 of 4096.
        job.emit(result.size, std::max(total, result.size), std::string(label), true);
        return {};
    };
    auto head = client.stream(req, handlers);
    // Has to come before the look at `head`, because on_head ends a redirect by returning an error
    // of its own.
    if (moved) return result;
    if (failure) return Unexpected(std::move(*failure));
    if (!head) return Unexpected(std::move(head).error());
    if (!out.f) {
        // A bodiless success: on_head ran at the end, so the file exists but is empty.
        return Unexpected(CoreError::network("empty response from " + http::redact_url(url)).keyed(http::kKeyDamaged));
    }
    // fwrite may only have filled the buffer, so a full disk can show itself first at this point.
    // Flushing before success is reported catches it.
    if (std::fflush(out.f) != 0) return Unexpected(CoreError::io_errno(dest));
    result.sha256 = hex_digest(std::move(hash));
    return result;
}

}  // namespace

// Returns the size, digest and etag of the file now at `dest`. The digest was taken from the
// pieces as they were written, so a caller can compare it with an expected one without reading the
// file again.
Result<Downloaded> download_file(std::string_view url, const fs::path& dest, std::string_view label,
                                 const JobContext& job, const DownloadOptions& options) {
    if (auto s = job.check(); !s) return Unexpected(s.error());
    if (auto s = create_parent(dest); !s) return Unexpected(s.error());

    // The work sits in a lambda so that its many error returns all lead to the one cleanup below.
    auto run = [&]() -> Result<Downloaded> {
        http::ClientOptions copt;
        copt.timeouts.connect = options.connect_timeout;
        copt.timeouts.read = options.read_timeout;
        // Left to itself the client could follow a redirect before check_redirect has seen the
        // target.
        copt.redirects = http::RedirectPolicy::none();
        auto client = http::build(copt);
        if (!client) return Unexpected(client.error());
        std::string current(url);
        for (std::uint32_t hop = 0;; ++hop) {
            if (auto s = check_download_url(current); !s) return Unexpected(s.error());
            std::optional<std::string> redirect;
            // A new one for each hop: the test below reads a null handle as "redirected", so a
            // handle carried over from an earlier hop would spoil it.
            File out;
            bool moved = false;
            auto got = stream_hop(*client, current, dest, label, job, options, redirect, out);
            if (!got) return got;
            // stream_hop returns success without an open file for a redirect and nothing else, so
            // the handle tells the two apart.
            moved = !out.f;
            if (!moved) {
                std::fclose(out.f);
                out.f = nullptr;
                if (got->size == 0)
                    return Unexpected(
                        CoreError::network("empty response from " + http::redact_url(url)).keyed(http::kKeyDamaged));
                return got;
            }
            if (!redirect)
                return Unexpected(CoreError::network(http::redact_url(current) + ": redirect without location")
                                      .keyed(http::kKeyBadReply));
            // A Location may be relative; it is resolved against the address that sent it, not the
            // one the caller gave.
            auto next = http::resolve_url(current, *redirect);
            if (!next) return Unexpected(next.error());
            // `hop` counts from 0 and is tested before the next request. With a limit of 3, the
            // answers to requests 0, 1 and 2 may be followed and a redirect from request 3 is
            // refused, so at most 4 requests are made.
            if (hop >= kDownloadMaxRedirects)
                return Unexpected(CoreError::network(http::redact_url(std::string(url)) + ": too many redirects")
                                      .keyed(http::kKeyAddressRefused));
            if (auto s = check_redirect(current, *next); !s) return Unexpected(s.error());
            current = std::move(*next);
        }
    };
    auto result = run();
    // By now the hop's File has been destroyed and its handle closed, which some platforms demand
    // before a file can be removed. The removal also takes a file that stood at `dest` before the
    // call, even when the address was refused before a request; a job cancelled at the start or a
    // parent that cannot be created leaves it alone.
    if (!result) discard(dest);
    return result;
}

}  // namespace ovisto::models
