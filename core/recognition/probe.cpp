/*
 * Asks a server about a file with HEAD requests and compares the answer with what is known
 * locally. The probe follows redirects itself and gathers one RemoteVersion on the way: digest and
 * linked size from whichever reply first offers them, the entity tag from the final reply alone.
 * The decision then uses the strongest evidence both sides have, digests before entity tags.
 * Metadata headers that are missing or malformed become none, so they weaken the answer without
 * failing the probe. No state is kept between calls.
 */
#include "core/recognition/probe.hpp"

#include "core/base/ascii.hpp"
#include "core/base/sha256.hpp"
#include "core/recognition/download.hpp"

namespace ovisto::provenance {

namespace {

// An empty value passes, so callers that need content test for it themselves.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// The order matters: the weak marker stands outside the quotes, so it must go before them. For
// example, W/"abc" with blanks around it becomes abc.
std::string_view strip_etag(std::string_view s) {
    s = trim_ws(s);
    if (s.starts_with("W/")) s.remove_prefix(2);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

CoreError probe_error(std::string_view url, std::string_view why) {
    return CoreError::network(std::string(url) + ": " + std::string(why));
}

}  // namespace

std::optional<std::string> header(const http::Headers& headers, std::string_view name) {
    auto v = http::find_header(headers, name);
    if (!v || !visible_ascii(*v)) return std::nullopt;
    return std::string(*v);
}

// The whole value must be digits after trimming: "+12" gives 12, while "12, 12" gives none because
// of the comma.
std::optional<std::uint64_t> size_header(const http::Headers& headers, std::string_view name) {
    auto v = header(headers, name);
    if (!v) return std::nullopt;
    std::string_view s = trim_ws(*v);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With n at 1844674407370955161, a next digit of 5
        // gives exactly UINT64_MAX and is accepted; a 6 lowers the bound to 1844674407370955160
        // and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    // Zero counts as unknown, which lets probe go on to another header for the size.
    if (n == 0) return std::nullopt;
    return n;
}

std::optional<std::string> normalize_etag(std::string_view text) {
    const std::string_view s = strip_etag(text);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// An ordinary entity tag that is not a digest gives none, so it is never compared with a file's
// SHA-256.
std::optional<std::string> linked_sha(std::string_view text) {
    const std::string_view s = strip_etag(text);
    if (!is_sha256_hex(s)) return std::nullopt;
    return ascii_lower(s);
}

Result<RemoteVersion> probe(std::string_view url) {
    auto client = http::probe_client(std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout));
    if (!client) return Unexpected(client.error());
    if (auto s = http::check_url(url); !s) return Unexpected(probe_error(url, s.error().text));
    RemoteVersion out;
    std::string current(url);
    // hop counts the redirects already followed. With a limit of 8, a redirect in reply to the
    // ninth request is the one refused.
    for (std::uint32_t hop = 0;; ++hop) {
        if (auto s = models::check_download_url(current); !s) return Unexpected(probe_error(url, s.error().text));
        http::Request req;
        req.method = "HEAD";
        req.url = current;
        req.max_body_bytes = 0;
        auto resp = client->send(req);
        if (!resp) return Unexpected(resp.error());
        // Read before the status is looked at, because a redirect reply may itself carry these
        // headers. The first usable value wins; an unusable one leaves the field open for a later
        // hop.
        if (!out.linked_sha) {
            if (auto v = header(resp->headers, "x-linked-etag")) out.linked_sha = linked_sha(*v);
        }
        if (!out.size) out.size = size_header(resp->headers, "x-linked-size");
        if (resp->status >= 300 && resp->status <= 399) {
            auto location = header(resp->headers, "location");
            if (!location) return Unexpected(probe_error(url, "redirect without location"));
            // A relative location is resolved against the address that sent it, not the one first
            // asked for.
            auto next = http::resolve_url(current, *location);
            if (!next) return Unexpected(probe_error(url, next.error().text));
            if (hop >= kProbeMaxRedirects) return Unexpected(probe_error(url, "too many redirects"));
            if (auto s = models::check_redirect(current, *next); !s) return Unexpected(probe_error(url, s.error().text));
            current = std::move(*next);
            continue;
        }
        if (resp->status >= 400 && resp->status <= 599) {
            return Unexpected(http::network_error("HTTP status " + std::to_string(resp->status) + " from " +
                                                  http::redact_url(current)));
        }
        // Only the last reply gets here. On a redirect, these two headers would describe the
        // redirect's own response, not the file.
        if (auto v = header(resp->headers, "etag")) out.etag = normalize_etag(*v);
        if (!out.size) out.size = size_header(resp->headers, "content-length");
        return out;
    }
}

// Two digests settle the matter even if the entity tags would say otherwise. Each comparison needs
// a value on both sides; the size is not consulted.
UpdateStatus decide(const RemoteVersion& remote, const std::optional<std::string>& local_sha,
                    const std::optional<Provenance>& record) {
    if (local_sha && remote.linked_sha) {
        return equal_ignoring_ascii_case(*local_sha, *remote.linked_sha) ? UpdateStatus::Current
                                                                         : UpdateStatus::Available;
    }
    if (record && record->etag && remote.etag) {
        return equal_ignoring_ascii_case(*record->etag, *remote.etag) ? UpdateStatus::Current
                                                                      : UpdateStatus::Available;
    }
    return UpdateStatus::Undetermined;
}

}  // namespace ovisto::provenance
