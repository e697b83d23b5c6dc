/*
 * Pins how the notification feed cleans, orders and counts what it holds. Small lists built from
 * bare ids go through a ledger's merge, which adds them to the held list, hands back the ones to
 * alert and raises the last seen id; unread and mark_read then work from a separate last read id.
 * The remaining cases cover the edges of that path: which links are accepted, how a reply is
 * decoded and what the query sends.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ads/feed.hpp"

namespace ovisto::notifications {
namespace {

DesktopNotification n(std::int64_t id, std::string title = "t") {
    DesktopNotification out;
    out.id = id;
    out.title = std::move(title);
    return out;
}

std::vector<std::int64_t> ids(const std::vector<DesktopNotification>& list) {
    std::vector<std::int64_t> out;
    for (const auto& x : list) out.push_back(x.id);
    return out;
}

TEST(Feed, SafeUrl) {
    const struct {
        const char* in;
        std::optional<std::string_view> out;
    } cases[] = {
        {" https://example.org/a?b=1 \n", "https://example.org/a?b=1"},
        {"HTTPS://Example.org/", "HTTPS://Example.org/"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"mailto:a@example.org", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"ftp://example.org/f", std::nullopt},
        {"/relative/path", std::nullopt},
        {"example.org", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_url(c.in), c.out) << c.in;
}

TEST(Feed, Critical) {
    // The whole word must match, ignoring case only: a trailing space or a missing letter makes it
    // an ordinary level.
    const std::pair<const char*, bool> cases[] = {{"critical", true},   {"CRITICAL", true},   {"Critical", true},
                                                  {"critical ", false}, {"critica", false},   {"criticals", false},
                                                  {"", false},          {"warning", false}};
    for (auto [level, want] : cases) {
        DesktopNotification x;
        x.level = level;
        EXPECT_EQ(x.critical(), want) << level;
    }
}

TEST(Feed, MergeDeduplicatesSortsAndAlertsOnlyAboveLastSeen) {
    NotificationLedger ledger;
    std::vector<DesktopNotification> held;
    // From last_seen 0, ids 3, 7 and 5 are fresh and keep their arrival order, while held is
    // sorted downwards and also takes 0 and -1, which never alert. The second 7 is dropped, so the
    // first title stays.
    auto fresh = ledger.merge(held, {n(3), n(0), n(7), n(-1), n(7, "second"), n(5)});
    EXPECT_EQ(ids(fresh), (std::vector<std::int64_t>{3, 7, 5}));
    EXPECT_EQ(ids(held), (std::vector<std::int64_t>{7, 5, 3, 0, -1}));
    EXPECT_EQ(held[0].title, "t");
    EXPECT_EQ(ledger.last_seen, 7);

    // Same batch again: nothing new, nothing added; a changed title keeps the held one.
    EXPECT_TRUE(ledger.merge(held, {n(3), n(7, "changed"), n(5)}).empty());
    EXPECT_EQ(held.size(), 5u);
    EXPECT_EQ(held[0].title, "t");

    // A restart with the same ledger: listed again, alerted never.
    std::vector<DesktopNotification> again;
    // The first value is last_seen and the second last_read. Ids 5 and 7 are not above 7, so they
    // are listed without an alert.
    NotificationLedger restart{7, 0};
    EXPECT_TRUE(restart.merge(again, {n(5), n(7)}).empty());
    EXPECT_EQ(ids(again), (std::vector<std::int64_t>{7, 5}));
    EXPECT_EQ(restart.last_seen, 7);

    // Even an empty merge lifts a negative last_seen to 0.
    NotificationLedger negative{-5, -5};
    std::vector<DesktopNotification> empty;
    EXPECT_TRUE(negative.merge(empty, {}).empty());
    EXPECT_EQ(negative.last_seen, 0);
}

TEST(Feed, MergeKeepsTheNewest500) {
    NotificationLedger ledger;
    std::vector<DesktopNotification> held;
    std::vector<DesktopNotification> batch;
    for (int i = 1; i <= 700; ++i) batch.push_back(n(i));
    // The cap applies to the held list and not to the alerts: all 700 come back as fresh, while
    // held keeps 700 down to 201, which is 500 entries.
    EXPECT_EQ(ledger.merge(held, std::move(batch)).size(), 700u);
    ASSERT_EQ(held.size(), kMaxHeld);
    EXPECT_EQ(held.front().id, 700);
    EXPECT_EQ(held.back().id, 201);
    EXPECT_EQ(ledger.last_seen, 700);
}

TEST(Feed, UnreadMarkReadNewest) {
    NotificationLedger ledger{0, 4};
    // With last_read at 4, the ids 9, 7 and 5 count as unread; 4 itself is already read.
    const std::vector<DesktopNotification> list{n(9), n(7), n(5), n(4), n(-2)};
    EXPECT_EQ(ledger.unread(list), 3u);
    EXPECT_EQ(ledger.unread({}), 0u);
    ledger.mark_read(list);
    EXPECT_EQ(ledger.last_read, 9);
    EXPECT_EQ(ledger.unread(list), 0u);
    ledger.mark_read({});
    EXPECT_EQ(ledger.last_read, 9);
    NotificationLedger negative{0, -3};
    negative.mark_read({});
    EXPECT_EQ(negative.last_read, 0);

    EXPECT_EQ(newest({n(5), n(9), n(7)}), 9);
    // A lone negative id is returned as it is, so 0 stands only for an empty list.
    EXPECT_EQ(newest({n(-3)}), -3);
    EXPECT_EQ(newest({}), 0);
}

TEST(Feed, ReplyReading) {
    auto empty = Listed::parse(R"({"other": 1})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->notifications.empty());

    // Ids are read leniently: 42 and "42" both give 42, while "4a2" and 4.0 give 0 and their
    // entries stay in the list.
    auto listed = Listed::parse(R"({"notifications": [
        {"id": 42, "title": "A", "body": "b", "url": "https://x.org", "level": "critical",
         "createdAt": "2025-03-07T10:00:00Z", "expiresAt": "", "extra": {"k": null}},
        {"id": "42"}, {"id": "4a2"}, {"id": 4.0}, {}]})");
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->notifications.size(), 5u);
    EXPECT_EQ(listed->notifications[0].id, 42);
    EXPECT_EQ(listed->notifications[0].created_at, "2025-03-07T10:00:00Z");
    EXPECT_TRUE(listed->notifications[0].critical());
    EXPECT_EQ(listed->notifications[1].id, 42);
    EXPECT_EQ(listed->notifications[2].id, 0);
    EXPECT_EQ(listed->notifications[3].id, 0);

    // Apart from ids, a wrong shape fails the whole reply: a null url, a null list, a repeated
    // key, a bare number as an entry, an array at the top or cut-off text.
    for (const char* bad : {R"({"notifications": [{"id": 1, "url": null}]})", R"({"notifications": null})",
                            R"({"notifications": [{"title": "a", "title": "b"}]})", R"({"notifications": [1]})",
                            R"([])", R"({"notifications": [)"}) {
        auto r = Listed::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().is(ErrorKind::Service)) << bad;
    }
}

TEST(Feed, QueryIsAllStrings) {
    NotificationQuery q{"0", "dev", "0.2.14", "linux", "kaa"};
    EXPECT_EQ(q.to_json(), nlohmann::json::parse(
                               R"({"afterId":"0","deviceId":"dev","version":"0.2.14","os":"linux","locale":"kaa"})"));
}

}  // namespace
}  // namespace ovisto::notifications
