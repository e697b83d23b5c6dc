/*
 * Checks the calls to the desktop service against a loopback HTTP server: what is sent, and how
 * replies and failures turn into results. A test registers its replies, builds a client for the
 * server's port, makes the calls and then reads back the recorded requests. A reply set with on()
 * serves every request to its path, while script() hands out its replies in order, so the calls
 * must follow the order of the script.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

#include "core/ads/desktop_calls.hpp"
#include "core/base/limits.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"

namespace ovisto::ads {
namespace {

using nlohmann::json;

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// The port is known only from a running server, so the server is created before the client. The
// other settings keep their defaults, and the timeout is in whole seconds.
AccountClient client_for(const test::LoopbackServer& server, std::uint64_t timeout = 10) {
    config::AccountSettings s = config::Settings::defaults().account;
    s.api_base_url = "http://127.0.0.1:" + std::to_string(server.port());
    s.timeout_secs = timeout;
    auto c = AccountClient::create(s);
    EXPECT_TRUE(c);
    return *c;
}

std::string png(int w, int h) {
    // Four bytes a pixel. The product is taken in size_t from the first factor on, so large
    // pictures do not overflow an int.
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0x80);
    std::string out;
    // The writer takes a plain function pointer, so the lambda captures nothing and reaches out
    // through the context argument. Data is appended, as the writer may call it more than once.
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

TEST(DesktopCalls, GetAdBodyAndReply) {
    test::LoopbackServer server;
    server.on("POST", "/ovisto.desktop.v1.DesktopService/GetAd",
              json_reply(200, R"({"hasAd": true, "adKey": "0123456789abcdef", "type": "image", "width": 600,
                  "height": 300, "refreshSeconds": 45, "attribution": {"label": "Acme", "url": "https://a.org"}})"));
    const AccountClient client = client_for(server);
    AdRequest req{"right_rail", {}, 260, 780, "desktop", "app", ""};
    auto ad = get_ad(client, req);
    ASSERT_TRUE(ad) << ad.error().display();
    EXPECT_TRUE(ad->has_ad);
    EXPECT_EQ(ad->attribution.label, "Acme");
    // The second request fills both optional parts, to be compared with the first, which had
    // neither.
    req.hide_keys = {"0123456789abcdef"};
    req.prev = "fedcba9876543210";
    ASSERT_TRUE(get_ad(client, req));

    auto got = server.requests("/ovisto.desktop.v1.DesktopService/GetAd");
    ASSERT_EQ(got.size(), 2u);
    // Asking for an ad carries no account token.
    EXPECT_FALSE(got[0].header("Authorization"));
    EXPECT_EQ(got[0].header("Connect-Protocol-Version"), "1");
    // Comparing parsed values ignores the order of fields and the spacing but still catches an
    // extra field. So this also proves that an empty prev is left out, while an empty hideKeys is
    // sent as [].
    EXPECT_EQ(json::parse(got[0].body), json::parse(R"({"placement":"right_rail","hideKeys":[],"width":260,
        "height":780,"device":"desktop","surface":"app"})"));
    EXPECT_EQ(json::parse(got[1].body)["prev"], "fedcba9876543210");
    EXPECT_EQ(json::parse(got[1].body)["hideKeys"], json::array({"0123456789abcdef"}));
}

TEST(DesktopCalls, BadRepliesAreErrors) {
    test::LoopbackServer server;
    const std::string path = "/ovisto.desktop.v1.DesktopService/GetAd";
    // In the order of the calls below: a null where text is expected, JSON cut short, a bare 503
    // and a refusal with a code.
    server.script("POST", path,
                  {json_reply(200, R"({"hasAd": true, "attribution": {"label": null}})"),
                   json_reply(200, R"({"hasAd": true, )"), json_reply(503, ""),
                   json_reply(429, R"({"code":"resource_exhausted","message":"slow down"})")});
    const AccountClient client = client_for(server);
    const AdRequest req{"right_rail", {}, 1, 3, "desktop", "app", ""};
    auto null_label = get_ad(client, req);
    ASSERT_FALSE(null_label);
    // The HTTP status was 200, so the error comes from reading the body.
    EXPECT_TRUE(null_label.error().is(ErrorKind::Service));
    EXPECT_FALSE(get_ad(client, req));
    auto e503 = get_ad(client, req);
    ASSERT_FALSE(e503);
    // The body is empty, so the status is all there is to show.
    EXPECT_EQ(e503.error().display(), "HTTP 503");
    auto refused = get_ad(client, req);
    ASSERT_FALSE(refused);
    // A JSON body with a code makes the error a refusal rather than a service error, and classify
    // relies on that to recognise a rate limit.
    EXPECT_TRUE(refused.error().is(ErrorKind::Refused));
}

TEST(DesktopCalls, StalledServerTimesOut) {
    test::LoopbackServer server;
    test::Reply stall = json_reply(200, "");
    stall.stall = true;
    server.on("POST", "/ovisto.desktop.v1.DesktopService/GetAd", stall);
    // A timeout of 1 s keeps the wait short, as the stalled reply is ended only by the client
    // giving up.
    const AccountClient client = client_for(server, 1);
    auto ad = get_ad(client, AdRequest{"right_rail", {}, 1, 3, "d", "s", ""});
    ASSERT_FALSE(ad);
    EXPECT_TRUE(ad.error().is(ErrorKind::Network));
}

TEST(DesktopCalls, ReportAdAndOutcomes) {
    test::LoopbackServer server;
    const std::string path = "/ovisto.desktop.v1.DesktopService/ReportAd";
    // The first four replies match the outcomes of the loop one by one, and the fifth is left for
    // the error after it.
    server.script("POST", path,
                  {json_reply(200, R"({"status":"ok"})"), json_reply(200, R"({"status":"duplicate"})"),
                   json_reply(429, R"({"code":"resource_exhausted","message":"x"})"),
                   json_reply(404, R"({"code":"not_found","message":"x"})"), json_reply(500, "oops")});
    const AccountClient client = client_for(server);
    for (AdReportOutcome w : {AdReportOutcome::Reported, AdReportOutcome::Duplicate, AdReportOutcome::RateLimited,
                              AdReportOutcome::NotFound}) {
        // Runs both halves together: report_ad turns the 429 into a refusal, and classify turns
        // that into RateLimited, a value and not an error.
        auto got = classify(report_ad(client, "imp-1", AdReportReason::Scam));
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, w);
    }
    auto error = classify(report_ad(client, "imp-1", AdReportReason::Other));
    ASSERT_FALSE(error);
    // The text of the reply, "oops", is not JSON and does not appear in the message.
    EXPECT_EQ(error.error().display(), "HTTP 500");
    auto got = server.requests(path);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(json::parse(got[0].body), json::parse(R"({"impressionToken":"imp-1","reason":"scam"})"));
    EXPECT_EQ(json::parse(got[4].body)["reason"], "other");
    EXPECT_FALSE(got[0].header("Authorization"));
}

TEST(DesktopCalls, NotificationsCarryTheTokenOnlyWhenGiven) {
    test::LoopbackServer server;
    const std::string path = "/ovisto.desktop.v1.DesktopService/ListNotifications";
    server.on("POST", path, json_reply(200, R"({"notifications":[{"id":"3","title":"Hi"}]})"));
    const AccountClient client = client_for(server);
    notifications::NotificationQuery q{"0", "dev", "0.2.14", "linux", "uz"};
    auto list = list_notifications(client, q, std::nullopt);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    // The id travels as a string, as 64-bit integers do in protobuf's JSON form, and is read into
    // a number. afterId is sent as a string in the same way.
    EXPECT_EQ((*list)[0].id, 3);
    ASSERT_TRUE(list_notifications(client, q, std::string_view("tok")));
    auto got = server.requests(path);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].header("Authorization"));
    // The caller passes the bare token, and the call adds the "Bearer " scheme.
    EXPECT_EQ(got[1].header("Authorization"), "Bearer tok");
    EXPECT_EQ(json::parse(got[0].body)["afterId"], "0");
}

TEST(DesktopCalls, CreativeImagesAreCheckedBeforeDecoding) {
    test::LoopbackServer server;
    // Served as application/json like the rest, so the picture is accepted for its bytes and not
    // for its declared type.
    server.on("GET", "/ok.png", json_reply(200, png(40, 20)));
    // 20 million pixels of one colour compress very well but need 80 MB once decoded, so the size
    // of the download alone cannot rule such a picture out.
    server.on("GET", "/huge.png", json_reply(200, png(5000, 4000)));
    // Ten bytes over the limit on the download.
    server.on("GET", "/big.bin", json_reply(200, std::string(limits::kAdImageMaxBytes + 10, 'x')));
    server.on("GET", "/junk.png", json_reply(200, "not a picture"));
    const AccountClient client = client_for(server);
    auto ok = fetch_creative_image(client, server.url("/ok.png"));
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->width, 40);
    EXPECT_EQ(ok->height, 20);
    EXPECT_FALSE(fetch_creative_image(client, server.url("/huge.png")));
    EXPECT_FALSE(fetch_creative_image(client, server.url("/big.bin")));
    EXPECT_FALSE(fetch_creative_image(client, server.url("/junk.png")));
    // Not a web address: nothing is fetched.
    for (const char* url : {"file:///etc/hostname", "javascript:alert(1)", "ftp://127.0.0.1/x.png"})
        EXPECT_FALSE(fetch_creative_image(client, url)) << url;
    // One request for each of the four paths above. The three other addresses added none, so they
    // were refused before any connection.
    EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace ovisto::ads
