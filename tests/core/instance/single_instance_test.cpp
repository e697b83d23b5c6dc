/*
 * Exercises the hand-off between a first launch, which holds a lock and listens on loopback, and
 * later launches, which read its port and token from instance.endpoint and send it their paths as
 * JSON. One test runs launches as real processes; the other socket tests build a Primary in this
 * process and reach it with raw bytes or with a second claim on the same directory. Accepted paths
 * arrive on the server thread and cross to the test through Inbox, so a test that got "ok" must
 * also take the delivery before its Inbox goes away.
 */
#include "core/instance/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/net/account.hpp"
#include "core/base/atomic_write.hpp"
#include "programs/probe_process.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the server thread hands over.
struct Inbox {
    // Guards received, which the server thread fills and the test thread drains.
    std::mutex mutex;
    std::condition_variable cv;
    // Deliveries in order of arrival; an entry may be an empty list when a launch had no paths.
    std::vector<std::vector<fs::path>> received;

    // The callback captures this, so the Inbox must outlive the server thread's last call.
    Instance::Callback callback() {
        return [this](std::vector<fs::path> paths) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(paths));
            cv.notify_all();
        };
    }
    // Takes the oldest delivery, or gives nullopt when none came in time. The condition is tested
    // before sleeping, so a delivery made before the call is not missed. A test for absence waits
    // out the whole timeout and so passes a short one.
    std::optional<std::vector<fs::path>> next(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, timeout, [&] { return !received.empty(); })) return std::nullopt;
        auto out = std::move(received.front());
        received.erase(received.begin());
        return out;
    }
};

// Sends raw bytes as a second launch would and returns the whole answer.
std::string send_raw(std::uint16_t port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Limits each recv to five seconds, so a server that neither answers nor closes cannot hang
    // the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // end the test process.
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may stop reading an oversized request
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[16];
    // An error ends the loop just as a close does, so a connection reset by the server counts as
    // no answer.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

std::string request(const std::string& token, const std::vector<std::string>& paths) {
    // The ordered type writes keys as inserted, token before paths.
    nlohmann::ordered_json j;
    j["token"] = token;
    j["paths"] = paths;
    return j.dump();
}

// A primary running inside the test process, on a directory of its own. Tests use the token and
// port to write requests and the inbox to see what was accepted.
struct Primary {
    test::TempDir dir;
    Inbox inbox;
    std::string token;
    std::uint16_t port = 0;

    Primary() {
        auto claim = SingleInstance{dir.path(), 3s}.claim({});
        EXPECT_TRUE(claim.has_value()) << claim.error().display();
        EXPECT_TRUE(claim->primary());
        // Both values are copied out first, because serve takes the instance by move.
        token = claim->instance->token();
        port = claim->instance->port();
        EXPECT_TRUE(Instance::serve(std::move(*claim->instance), inbox.callback()).has_value());
    }
};

TEST(RandomToken, UrlSafeBase64WithoutPadding) {
    auto a = random_token(32);
    auto b = random_token(32);
    ASSERT_TRUE(a && b);
    // 32 bytes are 256 bits: 42 characters carry 252 of them and one more carries the last 4,
    // giving 43 without padding.
    EXPECT_EQ(a->size(), 43u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // More than one 256-byte piece.
    auto big = random_token(600);
    ASSERT_TRUE(big);
    // 600 bytes are 200 groups of three, so 800 characters. Encoding pieces of 256, 256 and 88
    // bytes separately would give 342 + 342 + 118 = 802.
    EXPECT_EQ(big->size(), 800u);
}

TEST(SingleInstance, TwoProcessesHandOffAbsolutePaths) {
    test::TempDir dir;
    test::Probe primary({test::probe_path("instance_probe"), dir.path().string(), "3000"});
    ASSERT_TRUE(primary.started());
    auto first = primary.read_line();
    ASSERT_TRUE(first) << "the primary did not start";
    // rfind from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(first->rfind("primary ", 0), 0u) << *first;

    // The endpoint is the owner's alone and names the listening port.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "instance.endpoint").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto endpoint = nlohmann::json::parse(*read_file(dir / "instance.endpoint"));
    // The first 8 characters are "primary ", so the rest of the line is the port.
    EXPECT_EQ(std::to_string(endpoint["port"].get<int>()), first->substr(8));
    EXPECT_EQ(endpoint["token"].get<std::string>().size(), 43u);
    // Neither value contains a space, so this shows that the JSON is written compactly.
    EXPECT_EQ(read_file(dir / "instance.endpoint")->find(' '), std::string::npos);

    // The space in the name must survive the trip. Of the three arguments below, the relative one
    // is dropped, hence "received 2".
    const std::string a = (dir / "a document.docx").string();
    const std::string b = "/tmp/b.pdf";
    test::Probe second(
        {test::probe_path("instance_probe"), dir.path().string(), "3000", a, "relative.txt", b});
    auto status = second.wait();
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(primary.read_line(), "received 2");
    EXPECT_EQ(primary.read_line(), a);
    EXPECT_EQ(primary.read_line(), b);

    // No paths: the token still goes, and the primary is told of an empty list.
    test::Probe third({test::probe_path("instance_probe"), dir.path().string(), "3000"});
    status = third.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(primary.read_line(), "received 0");

    // The probe ends once its input closes. Waiting for it ensures the lock is released before the
    // next launch tries it.
    primary.close_input();
    ASSERT_TRUE(primary.wait());
    // With the primary gone the lock is free again: the next launch is the primary.
    test::Probe next({test::probe_path("instance_probe"), dir.path().string(), "3000"});
    auto line = next.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("primary ", 0), 0u);
}

TEST(SingleInstance, BadRequestsGetNoAnswer) {
    Primary p;
    std::string last_changed = p.token;
    // Picks a letter sure to differ while keeping the length, so only a comparison of the whole
    // content can refuse the token.
    last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
    // With the slash the path alone is one byte over the limit, before any JSON is added.
    std::string big_path = "/" + std::string(kHandOffMaxRequestBytes, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"token differing in its last character", request(last_changed, {"/a"})},
        {"token one character shorter", request(p.token.substr(0, p.token.size() - 1), {"/a"})},
        {"empty token", request("", {"/a"})},
        {"request over the size limit", request(p.token, {big_path})},
        {"malformed JSON", "{\"token\":\"" + p.token + "\",\"paths\":["},
        {"repeated key", "{\"token\":\"" + p.token + "\",\"token\":\"" + p.token + "\",\"paths\":[]}"},
        {"missing paths", "{\"token\":\"" + p.token + "\"}"},
        {"path not a string", "{\"token\":\"" + p.token + "\",\"paths\":[1]}"},
        {"trailing text", request(p.token, {"/a"}) + "x"},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(send_raw(p.port, bytes), "") << name;
    }
    // Deliveries queue up in the inbox, so one wait here covers all the cases above.
    EXPECT_FALSE(p.inbox.next(200ms)) << "a refused request reached the callback";

    // The service still works afterwards; white space around the record and extra keys are fine.
    EXPECT_EQ(send_raw(p.port, "  {\"extra\":1,\"token\":\"" + p.token + "\",\"paths\":[\"/x\",\"y\"]}\n"),
              "ok");
    auto got = p.inbox.next();
    ASSERT_TRUE(got);
    // The relative "y" is left out without refusing the request.
    EXPECT_EQ(*got, std::vector<fs::path>{"/x"});
}

TEST(SingleInstance, SlowSenderIsCutOffAfterTheTimeLimit) {
    Primary p;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto start = std::chrono::steady_clock::now();
    // Never finishes its request: the server gives up on it and serves the next sender.
    ASSERT_GT(::send(fd, "{\"token\"", 8, 0), 0);
    EXPECT_EQ(send_raw(p.port, request(p.token, {"/after"})), "ok");
    // The second sender had to wait behind the stalled one, so this measures how long the server
    // holds on to an unfinished request.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without an answer
    ::close(fd);
    // The answer goes out before the server thread hands the paths over: wait for them, or the
    // callback would write into this test's inbox after it is gone.
    auto got = p.inbox.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<fs::path>{"/after"});
}

TEST(SingleInstance, SeventyPathsGiveTheFirstSixtyFour) {
    Primary p;
    std::vector<std::string> paths;
    for (int i = 0; i < 70; ++i) paths.push_back("/doc" + std::to_string(i));
    // Paths beyond the limit do not cause a refusal: the sender still gets "ok", and /doc64 to
    // /doc69 are left out.
    ASSERT_EQ(send_raw(p.port, request(p.token, paths)), "ok");
    auto got = p.inbox.next();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 64u);
    EXPECT_EQ(got->front(), "/doc0");
    EXPECT_EQ(got->back(), "/doc63");
}

TEST(SingleInstance, SenderGivesUpWhenTheEndpointIsUnusable) {
    // This primary keeps the lock throughout, so the claims below cannot become primary themselves
    // and have to use the endpoint.
    Primary p;
    const fs::path endpoint = p.dir / "instance.endpoint";
    const std::string good = *read_file(endpoint);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"no endpoint file", std::nullopt},
        {"port out of range", "{\"port\":70000,\"token\":\"" + p.token + "\"}"},
        {"wrong token", "{\"port\":" + std::to_string(p.port) + ",\"token\":\"nope\"}"},
        {"port as text", "{\"port\":\"" + std::to_string(p.port) + "\",\"token\":\"" + p.token + "\"}"},
        {"port with a fraction", "{\"port\":" + std::to_string(p.port) + ".5,\"token\":\"" + p.token + "\"}"},
    };
    for (const auto& [name, content] : cases) {
        std::error_code ec;
        // The error code overload does not throw, whether or not the file is there.
        fs::remove(endpoint, ec);
        if (content) {
            ASSERT_TRUE(write_atomic(endpoint, *content));
        }
        const auto start = std::chrono::steady_clock::now();
        auto claim = SingleInstance{p.dir.path(), 400ms}.claim({"/a"});
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(claim) << name;
        EXPECT_EQ(claim.error().kind, ErrorKind::Service) << name;
        EXPECT_EQ(claim.error().display(), "the running instance did not accept the request") << name;
        // The sender uses its whole 400 ms before giving up, even when the endpoint file is
        // missing.
        EXPECT_GE(took, 400ms) << name;
        EXPECT_LT(took, 5s) << name;
    }
    EXPECT_FALSE(p.inbox.next(100ms));

    // An endpoint with a key of its own is read normally.
    nlohmann::json j = nlohmann::json::parse(good);
    ASSERT_TRUE(write_atomic(endpoint, "{\"port\":" + std::to_string(j["port"].get<int>()) + ",\"token\":\"" +
                                           p.token + "\",\"pid\":7}"));
    auto claim = SingleInstance{p.dir.path(), 3s}.claim({"/b"});
    ASSERT_TRUE(claim) << claim.error().display();
    EXPECT_FALSE(claim->primary());
    EXPECT_EQ(p.inbox.next(), std::vector<fs::path>{"/b"});
}

TEST(SingleInstance, AcceptedPathsKeepAbsoluteOnesInOrder) {
    // Only a leading slash makes a path absolute here: "~/d" is relative because expanding the
    // tilde is the shell's work.
    const std::vector<fs::path> in = {"rel", "/a", "./b", "/c", "", "~/d"};
    EXPECT_EQ(accepted_paths(in), (std::vector<fs::path>{"/a", "/c"}));
}

}  // namespace
}  // namespace ovisto
