#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

// Debian's cpp-httplib is a prebuilt library without ThreadSanitizer instrumentation: its
// worker threads hand buffers to each other through synchronisation TSan cannot see, so
// reports from inside it say nothing about our code.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

namespace ovisto::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    std::function<Reply(const Captured&)> handler;
};

}  // namespace

std::optional<std::string> Captured::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

struct LoopbackServer::Impl {
    httplib::Server server;
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Route> routes;  // (method or "*", path)
    std::vector<Captured> captured;

    // Sleeps for `d` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, d, [this] { return stopping; });
    }
    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    std::optional<Reply> pick(const Captured& req) {
        std::function<Reply(const Captured&)> handler;
        {
            std::lock_guard lock(mutex);
            captured.push_back(req);
            const std::string method = req.method == "HEAD" ? "GET" : req.method;
            auto it = routes.find({method, req.path});
            if (it == routes.end()) it = routes.find({"*", req.path});
            if (it == routes.end()) return std::nullopt;
            Route& route = it->second;
            if (!route.handler) {
                Reply r = route.replies.at(route.next);
                if (route.next + 1 < route.replies.size()) ++route.next;
                return r;
            }
            handler = route.handler;
        }
        return handler(req);  // outside the lock: it may take its time
    }

    void serve(const httplib::Request& hreq, httplib::Response& hres) {
        Captured req;
        req.method = hreq.method;
        req.path = hreq.path;
        if (auto q = hreq.target.find('?'); q != std::string::npos) req.query = hreq.target.substr(q + 1);
        for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
        req.body = hreq.body;
        req.remote_port = hreq.remote_port;

        std::optional<Reply> reply = pick(req);
        if (!reply) {
            hres.status = 404;
            hres.set_content("not found", "text/plain");
            return;
        }
        if (reply->delay.count() > 0 && !pause(reply->delay)) {
            hres.status = 503;
            return;
        }
        hres.status = reply->status;
        for (const auto& [k, v] : reply->headers) hres.set_header(k, v);

        if (reply->pieces.empty() && !reply->stall && !reply->cut) {
            hres.set_content(reply->body, reply->content_type);
            return;
        }
        auto pieces = std::make_shared<std::vector<std::string>>();
        if (!reply->body.empty()) pieces->push_back(reply->body);
        for (auto& p : reply->pieces) pieces->push_back(std::move(p));
        auto index = std::make_shared<std::size_t>(0);
        const auto piece_delay = reply->piece_delay;
        const bool stall = reply->stall;
        const bool cut = reply->cut;
        hres.set_chunked_content_provider(reply->content_type, [this, pieces, index, piece_delay, stall, cut](
                                                                   std::size_t, httplib::DataSink& sink) {
            if (*index < pieces->size()) {
                if (piece_delay.count() > 0 && !pause(piece_delay)) return false;
                const std::string& piece = (*pieces)[(*index)++];
                return sink.write(piece.data(), piece.size());
            }
            if (stall) {
                // Hold the connection open and silent until the server stops.
                while (pause(std::chrono::milliseconds(50))) {
                }
                return false;
            }
            if (cut) return false;
            sink.done();
            return true;
        });
    }
};

namespace {

// A proxy from the environment must not sit between a test and its loopback server.
void bypass_proxies_for_loopback() {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* old = std::getenv(name);
        std::string value = old ? old : "";
        if (value.find("127.0.0.1") != std::string::npos) continue;
        if (!value.empty()) value += ',';
        value += "127.0.0.1,localhost";
        ::setenv(name, value.c_str(), 1);
    }
}

}  // namespace

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
    bypass_proxies_for_loopback();
    Impl* impl = impl_.get();
    auto serve = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
    const std::string any = ".*";
    impl->server.Get(any, serve);
    impl->server.Post(any, serve);
    impl->server.Put(any, serve);
    impl->server.Patch(any, serve);
    impl->server.Delete(any, serve);
    impl->server.Options(any, serve);
    // Enough workers that a test with several stalled or delayed replies still gets answers.
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Idle keep-alive connections would otherwise hold the stop for up to five seconds.
    impl->server.set_keep_alive_timeout(1);
    impl->server.set_read_timeout(5, 0);
    // Answer at once, as a real front end does: without it the header and the body of a
    // reply leave as two segments and the second waits for the client's delayed ACK.
    impl->server.set_tcp_nodelay(true);
    // Keep connections for as many requests as a common front end does (cpp-httplib closes
    // after five by default), so tests can see whether a client reuses its connections.
    impl->server.set_keep_alive_max_count(1000);

    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) {
        ADD_FAILURE() << "loopback server could not bind to 127.0.0.1";
        impl->port = 0;
        return;
    }
    impl->listener = std::thread([impl] { impl->server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!impl->server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!impl->server.is_running()) ADD_FAILURE() << "loopback server did not start";
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

std::uint16_t LoopbackServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string LoopbackServer::url(std::string_view path) const {
    std::string out = "http://127.0.0.1:" + std::to_string(impl_->port);
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

void LoopbackServer::on(std::string method, std::string path, Reply reply) {
    script(std::move(method), std::move(path), {std::move(reply)});
}

void LoopbackServer::script(std::string method, std::string path, std::vector<Reply> replies) {
    if (replies.empty()) replies.push_back(Reply{});
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, nullptr};
}

void LoopbackServer::handle(std::string method, std::string path,
                            std::function<Reply(const Captured&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void LoopbackServer::redirect(std::string path, std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{"*", std::move(path)}] = Route{{std::move(r)}, 0, nullptr};
}

std::vector<Captured> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->captured;
}

std::vector<Captured> LoopbackServer::requests(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Captured> out;
    for (const auto& c : impl_->captured) {
        if (c.path == path) out.push_back(c);
    }
    return out;
}

std::size_t LoopbackServer::count(std::string_view path) const { return requests(path).size(); }

}  // namespace ovisto::test
