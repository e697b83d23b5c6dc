#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/net/account.hpp"
#include "core/settings/config.hpp"
#include "core/crash/crash.hpp"
#include "support/http_server.hpp"

namespace ovisto {
namespace {

test::Reply reply(int status, std::string body, std::string content_type = "application/json") {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

std::string base_of(const test::LoopbackServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
}

config::AccountSettings account_for(const std::string& base) {
    config::AccountSettings s = config::Settings::defaults().account;
    s.api_base_url = base;
    s.timeout_secs = 10;
    return s;
}

TEST(AccountClient, RequestShapeAndTrailingSlashes) {
    test::LoopbackServer server;
    server.on("POST", "/ovisto.auth.v1.AuthService/PasswordlessSend", reply(200, "{\"ok\":true}"));
    auto client = AccountClient::create(account_for(base_of(server) + "///"));
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ(client->base_url, base_of(server));
    auto reply =
        client->exchange("ovisto.auth.v1.AuthService/PasswordlessSend", "{\"email\":\"a\"}", std::nullopt);
    ASSERT_TRUE(reply) << reply.error().display();
    auto got = server.requests("/ovisto.auth.v1.AuthService/PasswordlessSend");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, "{\"email\":\"a\"}");
    EXPECT_EQ(got[0].header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("User-Agent"), "Ovisto-Desktop/0.2.14");
    EXPECT_FALSE(got[0].header("Authorization"));
}

TEST(AccountClient, ReportCrashSendsSortedReportAndBearer) {
    test::LoopbackServer server;
    server.on("POST", "/ovisto.desktop.v1.DesktopService/ReportCrash",
              reply(200, "{\"accepted\": true, \"extra\": [1, 2]}"));
    auto client = AccountClient::create(account_for(base_of(server)));
    ASSERT_TRUE(client);
    CrashReport report;
    report.kind = "panic";
    report.message = "m";
    auto accepted = client->report_crash(report.to_upload_json(), "tok-1");
    ASSERT_TRUE(accepted) << accepted.error().display();
    EXPECT_TRUE(*accepted);
    auto got = server.requests("/ovisto.desktop.v1.DesktopService/ReportCrash");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(got[0].body, report.to_upload_json());
    EXPECT_EQ(got[0].body.rfind("{\"arch\":\"\",\"backtrace\":\"\",\"deviceId\":\"\",\"kind\":\"panic\"", 0),
              0u);
}

struct ErrorCase {
    int status;
    std::string body;
    ErrorKind kind;
    std::string display;
    std::optional<RpcCode> code = std::nullopt;
};

TEST(AccountClient, ErrorReplies) {
    const ErrorCase cases[] = {
        {502, "<html>bad gateway</html>", ErrorKind::Service, "HTTP 502"},
        {401, "", ErrorKind::Service, "HTTP 401"},
        {401, "{\"code\":\"unauthenticated\",\"message\":\"expired\"}", ErrorKind::Unauthenticated,
         "expired"},
        {404, "{\"code\":\"not_found\"}", ErrorKind::Refused, "HTTP 404", RpcCode::NotFound},
        {429, "{\"code\":\"resource_exhausted\",\"message\":\"slow down\"}", ErrorKind::Refused, "slow down",
         RpcCode::ResourceExhausted},
        {400, "{\"code\":\"UNAUTHENTICATED\",\"message\":\"x\"}", ErrorKind::Service, "x"},
        {503, "{\"message\":\"busy\",\"details\":[{}]}", ErrorKind::Service, "busy"},
        {503, "", ErrorKind::Service, "HTTP 503"},
        {500, "{\"code\":7,\"message\":\"typed wrong\"}", ErrorKind::Service, "HTTP 500"},
    };
    test::LoopbackServer server;
    auto client = AccountClient::create(account_for(base_of(server)));
    ASSERT_TRUE(client);
    int n = 0;
    for (const auto& c : cases) {
        const std::string method = "svc/M" + std::to_string(n++);
        server.on("POST", "/" + method, reply(c.status, c.body, "text/plain"));
        auto r = client->exchange(method, "{}", std::nullopt);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().kind, c.kind) << c.status << " " << c.body;
        EXPECT_EQ(r.error().display(), c.display) << c.status << " " << c.body;
        if (c.code) {
            EXPECT_EQ(r.error().code, *c.code);
        }
    }
}

TEST(AccountClient, TransportFailuresAreNetworkErrors) {
    std::string closed_url;
    {
        test::LoopbackServer gone;
        closed_url = base_of(gone);
    }
    for (const std::string& base : {closed_url, std::string("/"), std::string("///")}) {
        auto client = AccountClient::create(account_for(base));
        ASSERT_TRUE(client);
        auto r = client->report_crash(CrashReport{}.to_upload_json(), std::nullopt);
        ASSERT_FALSE(r) << base;
        EXPECT_EQ(r.error().kind, ErrorKind::Network) << base << ": " << r.error().display();
    }
}

TEST(AccountClient, RpcErrorMapping) {
    EXPECT_EQ(rpc_error("unauthenticated", "a").kind, ErrorKind::Unauthenticated);
    auto refused = rpc_error("permission_denied", "b");
    EXPECT_EQ(refused.kind, ErrorKind::Refused);
    EXPECT_EQ(refused.code, RpcCode::PermissionDenied);
    EXPECT_EQ(refused.display(), "b");
    EXPECT_EQ(rpc_error("", "c").kind, ErrorKind::Service);
    EXPECT_EQ(rpc_error("not_found ", "d").kind, ErrorKind::Service);
}

TEST(Replies, AcceptedRecord) {
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"{}", false},
        {" {\"accepted\": true, \"extra\": [1, 2]} ", true},
        {"{\"accepted\":false}", false},
        {"{\"accepted\": null}", std::nullopt},
        {"{\"accepted\": \"yes\"}", std::nullopt},
        {"{\"accepted\":true,\"accepted\":true}", std::nullopt},
        {"{\"accepted\":true} {\"accepted\":true}", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        auto r = Accepted::parse(text);
        if (want) {
            ASSERT_TRUE(r) << text << ": " << r.error().display();
            EXPECT_EQ(r->accepted, *want) << text;
        } else {
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error().kind, ErrorKind::Service) << text;
            EXPECT_FALSE(r.error().display().empty());
        }
    }
    EXPECT_NE(Accepted::parse("\"text\"").error().display().find("struct Accepted"), std::string::npos);
}

TEST(Replies, HeartbeatMembers) {
    auto r =
        HeartbeatReply::parse("{\"latestVersion\":\"0.3.0\",\"minSupportedVersion\":\"0.2.0\",\"other\":1}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->latest_version, "0.3.0");
    EXPECT_EQ(r->min_supported_version, "0.2.0");
    auto empty = HeartbeatReply::parse("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->min_supported_version);
    EXPECT_FALSE(HeartbeatReply::parse("{\"latestVersion\":1}"));
    auto full = HeartbeatReply::parse(
        R"({"ok":true,"latestVersion":null,"minSupportedVersion":null,"updateMessage":"Yangilang"})");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->ok);
    EXPECT_EQ(full->latest_version, "");
    EXPECT_FALSE(full->min_supported_version);
    EXPECT_EQ(full->update_message, "Yangilang");
    for (const char* bad : {R"({"ok":"yes"})", R"({"updateMessage":[]})", R"({"minSupportedVersion":2})"}) {
        auto r = HeartbeatReply::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().display().find("invalid type for `"), std::string::npos) << bad;
    }
}

TEST(Replies, StrictJsonRejectsNestedDuplicates) {
    EXPECT_TRUE(parse_json_strict("{\"a\":{\"b\":1},\"c\":{\"b\":2}}"));
    EXPECT_FALSE(parse_json_strict("{\"a\":{\"b\":1,\"b\":2}}"));
    EXPECT_FALSE(parse_json_strict("[{\"x\":1,\"x\":1}]"));
}

}  // namespace
}  // namespace ovisto
