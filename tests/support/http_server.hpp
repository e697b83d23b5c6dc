// A loopback HTTP server for network tests: plays a vendor service on 127.0.0.1 with a port
// the system picks. Replies are scripted per method and path; every request is captured.
//
//     ovisto::test::LoopbackServer server;
//     server.on("GET", "/manifest.json", {.status = 200, .body = "{}"});
//     server.redirect("/old", server.url("/manifest.json"));
//     auto r = client.send(Request::get(server.url("/old")));
//     EXPECT_EQ(server.requests("/manifest.json").at(0).header("User-Agent"), "...");
//
// Up to 16 connections are served at once. The server starts in the constructor and stops in the destructor;
// a reply that delays or stalls is cut short when the server stops, so no test waits on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovisto::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    HeaderList headers;
    // Wait before answering at all.
    std::chrono::milliseconds delay{0};
    // Send the body in these pieces (chunked), waiting `piece_delay` before each one.
    std::vector<std::string> pieces;
    std::chrono::milliseconds piece_delay{0};
    // After the body (or the pieces), keep the connection open without sending anything
    // until the client gives up or the server stops.
    bool stall = false;
    // After the pieces, close the connection without ending the body: a server that breaks
    // off in the middle.
    bool cut = false;
};

// A request as the server received it.
struct Captured {
    std::string method;
    std::string path;
    std::string query;  // the raw text after '?', empty when none
    HeaderList headers;
    std::string body;
    int remote_port = 0;  // the client's side of the connection: equal ports, one connection

    // First header of that name, case-insensitively; empty when absent.
    std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
public:
    // Starts listening; a failure to start fails the test loudly (ADD_FAILURE) and port() is 0.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;

    // Answers every `method` request for `path` (exact match, query ignored) with `reply`.
    void on(std::string method, std::string path, Reply reply);
    // Answers the requests in turn with `replies`; the last one repeats.
    void script(std::string method, std::string path, std::vector<Reply> replies);
    // Answers with whatever `handler` makes of the captured request.
    void handle(std::string method, std::string path, std::function<Reply(const Captured&)> handler);
    // Any method on `path` gets a redirect to `location`.
    void redirect(std::string path, std::string location, int status = 302);

    // Every request received so far, in order; or only those for `path`.
    std::vector<Captured> requests() const;
    std::vector<Captured> requests(std::string_view path) const;
    std::size_t count(std::string_view path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovisto::test
