// The account client over TLS, against cpp-httplib's TLS server with certificates that
// openssl makes for the test.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/net/account.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

// A self-signed certificate for `san` (an "IP:" or "DNS:" entry); false when openssl fails.
bool make_certificate(const test::TempDir& dir, const std::string& name, const std::string& san) {
    // The CN is a fixed text, so the subjectAltName alone ties the certificate to a host. -nodes
    // leaves the key unencrypted, which lets the server load it without a passphrase. For the name
    // "good" the results are good.key and good.pem in the directory.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=ovisto-test -addext "
                            "subjectAltName=" + san + " -keyout '" + (dir / (name + ".key")).string() + "' -out '" +
                            (dir / (name + ".pem")).string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct TlsServer {
    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
    TlsServer(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {
        // Binding happens here, before the thread starts, so the port is known to the caller. The
        // system picks a free one, which lets two servers run side by side in one test.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TlsServer() {
        // stop() makes listen_after_bind return; without it the join would wait for ever, and
        // destroying a joinable thread would end the process.
        server.stop();
        thread.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
};

config::AccountSettings account_for(const std::string& base) {
    config::AccountSettings s = config::Settings::defaults().account;
    s.api_base_url = base;
    s.timeout_secs = 10;
    return s;
}

TEST(Tls, TrustedThroughACaFileAndOnlyForItsName) {
    test::TempDir dir;
    // Each certificate is self-signed and so its own issuer, which is why the same .pem later
    // serves as the client's CA file.
    ASSERT_TRUE(make_certificate(dir, "good", "IP:127.0.0.1")) << "openssl is missing";
    ASSERT_TRUE(make_certificate(dir, "other", "DNS:other.example"));
    test::LoopbackServer plain;
    plain.on("GET", "/pic", test::Reply{200, "plain", "text/plain", {}, {}, {}, {}, false});

    TlsServer good((dir / "good.pem").string(), (dir / "good.key").string());
    ASSERT_GT(good.port, 0);
    // The roles come back only when the bearer arrived as sent, so one check on the reply covers
    // both the TLS connection and the header.
    good.server.Post("/ovisto.auth.v1.AuthService/GetDetails", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Authorization") == "Bearer tok" ? "{\"roles\":\"ok\"}" : "{}",
                        "application/json");
    });
    const std::string to_plain = plain.url("/pic");
    good.server.Get("/down", [to_plain](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(to_plain);
    });

    auto trusted = AccountClient::create(account_for(good.base()), (dir / "good.pem").string());
    ASSERT_TRUE(trusted);
    Session s;
    s.token = "tok";
    // With the time given as 0 below, this expiry is as far off as it can be, so the token counts
    // as fresh and no renewal is due.
    s.expires_at = UINT64_MAX;
    auto details = trusted->authorized<Details>(s, 0, kGetDetailsMethod, nlohmann::json::object());
    ASSERT_TRUE(details) << details.error().display();
    EXPECT_EQ(details->roles, "ok");

    // Without the CA file the system's store does not know our certificate.
    auto untrusted = AccountClient::create(account_for(good.base()));
    ASSERT_TRUE(untrusted);
    auto refused = untrusted->authorized<Details>(s, 0, kGetDetailsMethod, nlohmann::json::object());
    ASSERT_FALSE(refused);
    // A failed certificate check is reported as a network error, not as a sign-in problem, so the
    // session is not blamed for it.
    EXPECT_EQ(refused.error().kind, ErrorKind::Network);

    // A redirect from https to plain http is not followed.
    auto down = trusted->avatar(good.base() + "/down");
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind, ErrorKind::Network) << down.error().display();
    // The plain server would have answered 200, so a count of zero shows that the client stopped
    // before contacting it.
    EXPECT_EQ(plain.count("/pic"), 0u);

    // A certificate for another name fails even when trusted.
    TlsServer other((dir / "other.pem").string(), (dir / "other.key").string());
    other.server.Post("/ovisto.auth.v1.AuthService/GetDetails",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    auto wrong_name = AccountClient::create(account_for(other.base()), (dir / "other.pem").string());
    ASSERT_TRUE(wrong_name);
    auto mismatch = wrong_name->authorized<Details>(s, 0, kGetDetailsMethod, nlohmann::json::object());
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, ErrorKind::Network);
}

}  // namespace
}  // namespace ovisto
