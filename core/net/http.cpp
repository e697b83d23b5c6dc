#include "core/net/http.hpp"

#include "core/base/ascii.hpp"
#include "core/base/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace ovisto::http {

namespace {

constexpr std::string_view kUserAgent = "Ovisto-Desktop/" OVISTO_VERSION;

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Header values and names go onto the wire verbatim; a line break in one would let outside
// text add headers of its own.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Status global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        return Unexpected(
            network_error(std::string("cannot initialise the HTTP client: ") + curl_easy_strerror(code)));
    }
    return {};
}

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::string part(CURLUPart what) const {
        char* out = nullptr;
        if (curl_url_get(h, what, &out, 0) != CURLUE_OK || !out) return {};
        std::string s(out);
        curl_free(out);
        return s;
    }
};

std::string seconds_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) {
        std::string frac = std::to_string(ms % 1000);
        frac.insert(0, 3 - frac.size(), '0');
        while (frac.back() == '0') frac.pop_back();
        s += "." + frac;
    }
    return s + " s";
}

}  // namespace

std::string_view user_agent() { return kUserAgent; }

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

Request Request::post(std::string url, std::string body, std::string content_type) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers.push_back({"Content-Type", std::move(content_type)});
    return r;
}

CoreError network_error(std::string_view description) { return CoreError::network(std::string(description)); }

namespace {
CoreError refused_address(std::string_view description) {
    return network_error(description).keyed(kKeyAddressRefused);
}
}  // namespace

std::string_view failure_key(int curl_code) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_OPERATION_TIMEDOUT:
            return kKeyNoAnswer;
        case CURLE_UNSUPPORTED_PROTOCOL:  // a redirect that would leave https, among others
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
            return kKeyAddressRefused;
        case CURLE_PARTIAL_FILE:  // the body ended before its announced length or last chunk
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return kKeyDamaged;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return kKeyInsecure;
        default:
            return {};
    }
}

CoreError status_error(std::string_view what, std::uint16_t status, std::string_view body) {
    // A gateway's HTML page can be long; the log gets its start.
    constexpr std::size_t kShown = 200;
    std::string text(what);
    text += " (HTTP " + std::to_string(status) + "): ";
    if (body.size() <= kShown) {
        text += body;
    } else {
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        text += body.substr(0, cut);
        text += "…";
    }
    return CoreError::network(std::move(text)).keyed(kKeyServiceError);
}

Status check_url(std::string_view url) {
    if (url.empty() || url.find('\0') != std::string_view::npos || has_line_break(url)) {
        return Unexpected(refused_address("invalid URL"));
    }
    CurlUrl u;
    if (!u.h) return Unexpected(network_error("out of memory while parsing a URL"));
    const std::string text(url);
    if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return Unexpected(refused_address("invalid URL: " + redact_url(url)));
    }
    const std::string scheme = u.part(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        return Unexpected(
            refused_address("unsupported URL scheme \"" + scheme + "\": only http and https are allowed"));
    }
    if (u.part(CURLUPART_HOST).empty())
        return Unexpected(refused_address("URL without a host: " + redact_url(url)));
    // The same rule as for links the program opens, so fetching and opening agree.
    if (!is_web_url(url)) return Unexpected(refused_address("invalid URL: " + redact_url(url)));
    return {};
}

const char* redirect_protocols(std::string_view url) {
    // A request that started over https never goes on in the clear: its bearer token, cookies
    // and body would follow the redirect.
    const bool secure = url.size() >= 6 && equal_ignoring_ascii_case(url.substr(0, 6), "https:");
    return secure ? "https" : "http,https";
}

std::string redact_url(std::string_view url) {
    CurlUrl u;
    const std::string text(url);
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return "(unparsable URL)";  // it may hold anything, credentials included
    }
    curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(u.h, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
    return u.part(CURLUPART_URL);
}

Result<std::string> resolve_url(std::string_view base, std::string_view location) {
    if (base.find('\0') != std::string_view::npos || location.find('\0') != std::string_view::npos ||
        has_line_break(location)) {
        return Unexpected(network_error("invalid URL"));
    }
    CurlUrl u;
    if (!u.h) return Unexpected(network_error("out of memory while parsing a URL"));
    const std::string b(base), l(location);
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return Unexpected(network_error(curl_url_strerror(rc)));
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, l.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return Unexpected(network_error(curl_url_strerror(rc)));
    std::string out = u.part(CURLUPART_URL);
    if (out.empty()) return Unexpected(network_error("invalid URL"));
    return out;
}

bool is_loopback_url(std::string_view url) {
    CurlUrl u;
    const std::string text(url);
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    const std::string scheme = u.part(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return false;
    const std::string host = ascii_lower(u.part(CURLUPART_HOST));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// --- clients

// One transfer slot: a multi handle driving one easy handle. The multi handle holds the
// connection cache, so a slot taken again reuses its connections.
struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// Connections are pooled by keeping finished slots, and no connection is ever used by two
// threads at once (curl does not support sharing a connection cache across concurrent
// threads). DNS answers and TLS sessions are shared between the slots.
class Loop;

struct Client::Impl {
    static constexpr std::size_t kMaxIdle = 8;

    ClientOptions options;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idle_mutex;
    std::vector<Slot> idle;
    // The transfer loop behind `start`, made on its first use.
    std::mutex loop_mutex;
    std::unique_ptr<Loop> loop;

    ~Impl();
    Loop* transfer_loop();

    static void close(Slot& slot) {
        if (slot.easy) curl_easy_cleanup(slot.easy);
        if (slot.multi) curl_multi_cleanup(slot.multi);
        slot = {};
    }

    Slot take() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                Slot slot = idle.back();
                idle.pop_back();
                return slot;
            }
        }
        Slot slot{curl_multi_init(), curl_easy_init()};
        if (!slot.multi || !slot.easy) close(slot);
        return slot;
    }

    // Options are reset (they point into the finished request); connections stay.
    void give(Slot slot) {
        if (!slot.easy) return;
        curl_easy_reset(slot.easy);
        {
            std::lock_guard lock(idle_mutex);
            if (idle.size() < kMaxIdle) {
                idle.push_back(slot);
                return;
            }
        }
        close(slot);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

Result<Client> build(const ClientOptions& options) {
    if (auto s = global_init(); !s) return Unexpected(s.error());
    auto impl = std::make_shared<Client::Impl>();
    impl->options = options;
    impl->share = curl_share_init();
    if (!impl->share) return Unexpected(network_error("cannot set up the HTTP client"));
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Client::Impl::lock);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Client::Impl::unlock);
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return Client(std::move(impl));
}

Result<Client> build(std::optional<std::chrono::milliseconds> total, RedirectPolicy redirects) {
    return build(ClientOptions{Timeouts{total, std::nullopt, std::nullopt}, redirects, std::nullopt});
}

Result<Client> client(std::optional<std::chrono::milliseconds> total) {
    return build(total, RedirectPolicy::limited());
}

Result<Client> probe_client(std::optional<std::chrono::milliseconds> total) {
    return build(total, RedirectPolicy::none());
}

Result<Client> transfer_client(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
    return build(ClientOptions{Timeouts{std::nullopt, connect, read}, RedirectPolicy::limited(), std::nullopt});
}

const ClientOptions& Client::options() const { return impl_->options; }

// --- one transfer

namespace {

struct Transfer {
    CURL* easy = nullptr;
    const Request* request = nullptr;
    const StreamHandlers* handlers = nullptr;
    std::optional<std::chrono::milliseconds> read_timeout;

    ResponseHead head;
    bool head_delivered = false;
    std::uint64_t body_bytes = 0;
    std::uint64_t header_bytes = 0;

    // Why we stopped the transfer ourselves, if we did.
    std::optional<CoreError> stop;
    std::exception_ptr thrown;

    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_down = 0, last_up = 0;
    bool stalled = false;

    std::string effective_url() const {
        char* u = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u) return u;
        return request->url;
    }

    Status deliver_head() {
        if (head_delivered) return {};
        head_delivered = true;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<std::uint16_t>(code);
        head.url = effective_url();
        if (handlers->on_head) return handlers->on_head(head);
        return {};
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        try {
            self->header_bytes += n;
            if (self->header_bytes > limits::kHttpMaxHeaderBytes) {
                self->stop = network_error("response headers from " + redact_url(self->request->url) +
                                           " exceed the limit of " +
                                           std::to_string(limits::kHttpMaxHeaderBytes) + " bytes");
                return 0;
            }
            std::string_view line(data, n);
            if (line.starts_with("HTTP/")) {
                self->head.headers.clear();  // a new response: a redirect or an interim answer came before
                return n;
            }
            line = trim_ows(line);
            auto colon = line.find(':');
            if (line.empty() || colon == std::string_view::npos || colon == 0) return n;
            self->head.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
            return n;
        } catch (...) {
            self->thrown = std::current_exception();
            return 0;
        }
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        try {
            if (auto s = self->deliver_head(); !s) {
                self->stop = std::move(s).error();
                return CURL_WRITEFUNC_ERROR;
            }
            self->body_bytes += n;
            if (self->body_bytes > self->request->max_body_bytes) {
                self->stop = network_error("response body from " + redact_url(self->head.url) +
                                           " exceeds the limit of " +
                                           std::to_string(self->request->max_body_bytes) + " bytes")
                                 .keyed(kKeyTooLarge);
                return CURL_WRITEFUNC_ERROR;
            }
            if (self->handlers->on_data) {
                if (auto s = self->handlers->on_data(std::string_view(data, n)); !s) {
                    self->stop = std::move(s).error();
                    return CURL_WRITEFUNC_ERROR;
                }
            }
            return n;
        } catch (...) {
            self->thrown = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    // Our own reasons to end the transfer: the token, or no byte moving for too long.
    bool check_stops() {
        if (request->token && request->token->is_cancelled()) {
            stop = CoreError::cancelled();
            return true;
        }
        if (read_timeout && std::chrono::steady_clock::now() - last_activity > *read_timeout) {
            stalled = true;
            return true;
        }
        return false;
    }

    static int on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* self = static_cast<Transfer*>(self_ptr);
        if (dlnow != self->last_down || ulnow != self->last_up) {
            self->last_down = dlnow;
            self->last_up = ulnow;
            self->last_activity = std::chrono::steady_clock::now();
        }
        return self->check_stops() ? 1 : 0;
    }
};

// One slot borrowed from the client for the length of a request.
struct Lease {
    Client::Impl* pool;
    Slot slot;
    curl_slist* headers = nullptr;
    bool added = false;
    explicit Lease(Client::Impl* p) : pool(p), slot(p->take()) {}
    ~Lease() {
        if (added) curl_multi_remove_handle(slot.multi, slot.easy);
        pool->give(slot);
        if (headers) curl_slist_free_all(headers);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
};

// Runs the transfer to its end, waking at least every Client::kCancelCheck; our own stops
// (cancel, stall) are set on `t` and end the transfer early.
CURLcode drive(Lease& lease, Transfer& t) {
    CURLM* m = lease.slot.multi;
    if (curl_multi_add_handle(m, lease.slot.easy) != CURLM_OK) return CURLE_FAILED_INIT;
    lease.added = true;
    const int wait_ms = static_cast<int>(Client::kCancelCheck.count());
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE) return msg->data.result;
        }
        if (running == 0) return CURLE_OK;
        if (t.check_stops()) return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_poll(m, nullptr, 0, wait_ms, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
    }
}

// Puts the request on `h`: every option, the header list (owned by the caller through
// `headers`) and our callbacks into `t`. An error for a request we refuse to send.
Status configure(CURL* h, const Request& request, const ClientOptions& opt, CURLSH* share, curl_slist*& headers,
                 Transfer& t, char* errbuf) {
    for (const auto& hd : request.headers) {
        if (hd.name.empty() || has_line_break(hd.name) || has_line_break(hd.value) ||
            hd.name.find(':') != std::string::npos) {
            return Unexpected(network_error("invalid request header \"" + hd.name + "\""));
        }
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (!next) return Unexpected(network_error("out of memory while building a request"));
        headers = next;
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (!find_header(request.headers, "Expect")) {
        if (curl_slist* next = curl_slist_append(headers, "Expect:")) headers = next;
    }

    t.easy = h;
    t.request = &request;
    t.read_timeout = opt.timeouts.read;

    // curl copies string options; only the body is used in place.
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent.data());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only http and https, for the request and for every redirect: a server must not be able
    // to point us at file://, ftp:// or anything else curl could speak.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(request.url));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, opt.redirects.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(opt.redirects.max_redirects));
    // Credentials stay with the host they were meant for (curl's default, stated here so
    // that nobody turns it on by accident).
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // A redirected POST stays a POST only where the status says so (307/308).
    curl_easy_setopt(h, CURLOPT_POSTREDIR, 0L);
    if (opt.timeouts.total)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeouts.total->count()));
    if (opt.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, opt.ca_file->c_str());
    if (opt.timeouts.connect) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.timeouts.connect->count()));
    }

    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method.empty() || has_line_break(request.method) ||
            request.method.find(' ') != std::string::npos) {
            return Unexpected(network_error("invalid request method"));
        }
        // curl would label a body without a type as a form; send no type instead.
        if (!find_header(request.headers, "Content-Type")) {
            if (curl_slist* next = curl_slist_append(headers, "Content-Type:")) headers = next;
        }
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    return {};
}

// What an ended transfer comes to. A handler's exception is left in t.thrown for the caller.
Result<ResponseHead> outcome(CURLcode code, Transfer& t, const char* errbuf, const ClientOptions& opt) {
    if (t.stop) return Unexpected(std::move(*t.stop));
    if (t.stalled) {
        return Unexpected(network_error("request to " + redact_url(t.effective_url()) +
                                        " timed out: no data for " + seconds_text(*opt.timeouts.read))
                              .keyed(kKeyNoAnswer));
    }
    if (code != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
        CoreError error = network_error("request to " + redact_url(t.effective_url()) + " failed: " + detail);
        if (const std::string_view key = failure_key(code); !key.empty()) error = std::move(error).keyed(key);
        return Unexpected(std::move(error));
    }
    if (auto s = t.deliver_head(); !s) return Unexpected(std::move(s).error());
    return std::move(t.head);
}

// --- the transfer loop

// One request of the loop, owned by it from submission to completion.
struct Pending {
    Request request;
    Client::Completion done;
    std::string body;
    StreamHandlers handlers;
    Transfer t;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
};

}  // namespace

// One thread driving one multi handle: every request started on a client runs here, woken by
// its sockets, curl's own timers, the nearest read time-out of its transfers and wake-ups
// (a request started, a token set). It waits on those events only, never at a fixed pace:
// tokens are looked at whenever it wakes, so whoever sets one calls Client::wake.
class Loop {
public:
    static constexpr std::size_t kMaxSpare = 16;
    // A loop with nothing due sleeps until it is woken; this only bounds one wait.
    static constexpr int kIdleWaitMs = 60'000;

    // Idle connections kept for the next requests. curl's default sizes the cache by the
    // transfers running at the moment, so a moment with one transfer would close the others'
    // connections just before the next requests want them.
    static constexpr long kMaxConnections = 16;

    explicit Loop(Client::Impl& client) : client_(client), multi_(curl_multi_init()) {
        if (!multi_) return;
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
        thread_ = std::thread([this] { run(); });
        loop_id_ = thread_.get_id();
    }

    ~Loop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (multi_) curl_multi_wakeup(multi_);
        if (thread_.joinable()) thread_.join();
        for (CURL* e : spare_) curl_easy_cleanup(e);
        if (multi_) curl_multi_cleanup(multi_);
    }

    bool usable() const { return multi_ != nullptr && thread_.joinable(); }
    void wake() { curl_multi_wakeup(multi_); }

    void submit(std::unique_ptr<Pending> p) {
        // A completion that starts the next request needs no wake-up: the loop looks at its
        // own queue before it waits again.
        if (std::this_thread::get_id() == loop_id_) {
            local_.push_back(std::move(p));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                queued_.push_back(std::move(p));
                p = nullptr;
            }
        }
        if (p) {
            complete(*p, Unexpected(CoreError::cancelled()));
            return;
        }
        curl_multi_wakeup(multi_);
    }

private:
    static void complete(Pending& p, Result<Response> result) {
        try {
            p.done(std::move(result));
        } catch (...) {
            // A completion must not throw; the loop goes on for the other requests.
        }
    }

    void release(Pending& p) {
        if (p.headers) curl_slist_free_all(p.headers);
        p.headers = nullptr;
        if (!p.easy) return;
        curl_easy_reset(p.easy);
        if (spare_.size() < kMaxSpare) {
            spare_.push_back(p.easy);
        } else {
            curl_easy_cleanup(p.easy);
        }
        p.easy = nullptr;
    }

    void begin(std::unique_ptr<Pending> p) {
        if (!spare_.empty()) {
            p->easy = spare_.back();
            spare_.pop_back();
        } else {
            p->easy = curl_easy_init();
        }
        if (!p->easy) {
            complete(*p, Unexpected(network_error("cannot start an HTTP request")));
            return;
        }
        Pending* raw = p.get();
        raw->handlers.on_data = [raw](std::string_view piece) -> Status {
            raw->body.append(piece);
            return {};
        };
        raw->t.handlers = &raw->handlers;
        if (auto ok = configure(raw->easy, raw->request, client_.options, client_.share, raw->headers, raw->t,
                                raw->errbuf.data());
            !ok) {
            release(*raw);
            complete(*raw, Unexpected(ok.error()));
            return;
        }
        curl_easy_setopt(raw->easy, CURLOPT_PRIVATE, raw);
        if (curl_multi_add_handle(multi_, raw->easy) != CURLM_OK) {
            release(*raw);
            complete(*raw, Unexpected(network_error("cannot start an HTTP request")));
            return;
        }
        active_.push_back(std::move(p));
    }

    void end(Pending* p, CURLcode code) {
        curl_multi_remove_handle(multi_, p->easy);
        Result<Response> result = Unexpected(network_error("out of memory during an HTTP request"));
        if (!p->t.thrown) {
            auto head = outcome(code, p->t, p->errbuf.data(), client_.options);
            if (head) {
                Response r;
                static_cast<ResponseHead&>(r) = std::move(*head);
                r.body = std::move(p->body);
                result = std::move(r);
            } else {
                result = Unexpected(std::move(head).error());
            }
        }
        release(*p);
        auto it = std::find_if(active_.begin(), active_.end(), [p](const auto& a) { return a.get() == p; });
        std::unique_ptr<Pending> owned = std::move(*it);
        active_.erase(it);
        complete(*owned, std::move(result));
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Pending>> fresh;
            fresh.swap(local_);
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                for (auto& p : queued_) fresh.push_back(std::move(p));
                queued_.clear();
                stopping = stopping_;
            }
            if (stopping) {
                for (auto& p : fresh) complete(*p, Unexpected(CoreError::cancelled()));
                while (!active_.empty()) {
                    active_.back()->t.stop = CoreError::cancelled();
                    end(active_.back().get(), CURLE_ABORTED_BY_CALLBACK);
                }
                return;
            }
            for (auto& p : fresh) {
                // A token set before the request left never reaches the wire.
                if (p->request.token && p->request.token->is_cancelled()) {
                    complete(*p, Unexpected(CoreError::cancelled()));
                    continue;
                }
                begin(std::move(p));
            }

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Pending* p = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
                const CURLcode code = msg->data.result;
                if (p) end(p, code);
            }
            // The wait lasts until the nearest read time-out falls due; curl shortens it to its
            // own next timer, and sockets and wake-ups end it early.
            int wait_ms = kIdleWaitMs;
            std::vector<Pending*> stopped;
            const auto now = std::chrono::steady_clock::now();
            for (const auto& p : active_) {
                if (p->t.check_stops()) {
                    stopped.push_back(p.get());
                } else if (p->t.read_timeout) {
                    const auto due = p->t.last_activity + *p->t.read_timeout - now;
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due).count() + 1;
                    wait_ms = static_cast<int>(std::clamp<std::int64_t>(ms, 1, wait_ms));
                }
            }
            for (Pending* p : stopped) end(p, CURLE_ABORTED_BY_CALLBACK);

            // Requests started by this round's completions go out before any wait.
            if (!local_.empty()) continue;
            curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
        }
    }

    Client::Impl& client_;
    CURLM* multi_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Pending>> queued_;
    bool stopping_ = false;
    // The loop thread's own.
    std::thread::id loop_id_;
    std::vector<std::unique_ptr<Pending>> local_;
    std::vector<std::unique_ptr<Pending>> active_;
    std::vector<CURL*> spare_;
    std::thread thread_;
};

Client::Impl::~Impl() {
    loop.reset();  // its transfers use the share
    for (Slot& slot : idle) close(slot);
    if (share) curl_share_cleanup(share);
}

Loop* Client::Impl::transfer_loop() {
    std::lock_guard lock(loop_mutex);
    if (!loop) {
        auto made = std::make_unique<Loop>(*this);
        if (!made->usable()) return nullptr;
        loop = std::move(made);
    }
    return loop.get();
}

void Client::start(Request request, Completion done) const {
    if (auto s = check_url(request.url); !s) return done(Unexpected(s.error()));
    if (request.token) {
        if (auto s = request.token->check(); !s) return done(Unexpected(s.error()));
    }
    Loop* loop = impl_->transfer_loop();
    if (!loop) return done(Unexpected(network_error("cannot set up the HTTP client")));
    auto p = std::make_unique<Pending>();
    p->request = std::move(request);
    p->done = std::move(done);
    loop->submit(std::move(p));
}

void Client::wake() const {
    std::lock_guard lock(impl_->loop_mutex);
    if (impl_->loop) impl_->loop->wake();
}

Result<ResponseHead> Client::stream(const Request& request, const StreamHandlers& handlers) const {
    if (auto s = check_url(request.url); !s) return Unexpected(s.error());
    if (request.token) {
        if (auto s = request.token->check(); !s) return Unexpected(s.error());
    }
    const ClientOptions& opt = impl_->options;

    Lease easy(impl_.get());
    if (!easy.slot.easy) return Unexpected(network_error("cannot start an HTTP request"));
    Transfer t;
    t.handlers = &handlers;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    if (auto ok = configure(easy.slot.easy, request, opt, impl_->share, easy.headers, t, errbuf.data()); !ok)
        return Unexpected(ok.error());

    const CURLcode code = drive(easy, t);
    if (t.thrown) std::rethrow_exception(t.thrown);  // a handler's exception is the caller's
    return outcome(code, t, errbuf.data(), opt);
}

Result<Response> Client::send(const Request& request) const {
    std::string body;
    StreamHandlers handlers;
    handlers.on_data = [&body](std::string_view piece) -> Status {
        body.append(piece);
        return {};
    };
    auto head = stream(request, handlers);
    if (!head) return Unexpected(std::move(head).error());
    Response out;
    static_cast<ResponseHead&>(out) = std::move(*head);
    out.body = std::move(body);
    return out;
}

}  // namespace ovisto::http
