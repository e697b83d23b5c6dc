/*
 * Checks the rules for hidden ads, report outcomes and ad rotation as plain values, with no
 * network and no real clock. Hidden keys form a list from oldest to newest, which hide()
 * normalises and extends and keys() reads back with a check of each entry. Rotation is driven by
 * the instants handed to observe(), which gathers visible time and returns true on the frame that
 * completes the period.
 */
#include <gtest/gtest.h>

#include "core/ads/ad_rules.hpp"

namespace ovisto::ads {
namespace {

using namespace std::chrono_literals;

TEST(AdKey, Form) {
    // A key is exactly 16 lower-case hexadecimal digits. The row ending in é has 16 characters but
    // 17 bytes, as é takes two in UTF-8.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0123456789abcdef", true},   {"0123456789ABCDEF", false}, {"0123456789abcde", false},
        {"0123456789abcdef0", false}, {"01234567 9abcdef", false}, {"0123456789abcdeé", false},
        {"", false},                  {"ffffffffffffffff", true},  {"0123456789abcdeg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ad_key(c.text), c.valid) << c.text;
}

// Pads with zeros to 16 digits, so the result is always a valid key: key(99) is
// "0000000000000063". The buffer has one byte more for the terminator.
std::string key(int i) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016x", i);
    return buf;
}

TEST(HiddenAdsTest, HideTrimsLowersMovesAndCaps) {
    HiddenAds h;
    EXPECT_TRUE(h.hide(" 0123456789ABCDEF\n"));
    EXPECT_EQ(h.entries, std::vector<std::string>{"0123456789abcdef"});

    // A refused key must leave the list exactly as it was, order included.
    const HiddenAds before = h;
    for (const char* bad : {"0123456789abcde", "not a key", "", "0123456789abcdef!"}) {
        EXPECT_FALSE(h.hide(bad)) << bad;
        EXPECT_EQ(h, before);
    }

    EXPECT_TRUE(h.hide(key(1)));
    EXPECT_TRUE(h.hide("0123456789abcdef"));  // moves to the newest place, no growth
    EXPECT_EQ(h.entries, (std::vector<std::string>{key(1), "0123456789abcdef"}));

    HiddenAds full;
    // Filled directly, so the cap is first applied by the hide below: 51 entries lose the oldest,
    // key(0).
    for (int i = 0; i < 50; ++i) full.entries.push_back(key(i));
    EXPECT_TRUE(full.hide(key(99)));
    ASSERT_EQ(full.entries.size(), 50u);
    EXPECT_EQ(full.entries.front(), key(1));
    EXPECT_EQ(full.entries.back(), key(99));

    // A file may hold more than 50: hide cuts it to the newest 50.
    HiddenAds long_list;
    for (int i = 0; i < 70; ++i) long_list.entries.push_back(key(i));
    // 70 entries and the new one make 71. The oldest 21, key(0) to key(20), go.
    EXPECT_TRUE(long_list.hide(key(200)));
    ASSERT_EQ(long_list.entries.size(), 50u);
    EXPECT_EQ(long_list.entries.front(), key(21));
}

TEST(HiddenAdsTest, KeysTakeValidOnesAmongTheNewest50) {
    EXPECT_TRUE(HiddenAds{}.keys().empty());
    HiddenAds h;
    // The cut to the newest 50 comes before the check of each key. Entries 10 to 59 hold 7 junk
    // ones, so 43 keys remain, and older valid ones do not fill the gaps.
    for (int i = 0; i < 60; ++i) h.entries.push_back(i % 7 == 0 ? "junk" : key(i));
    h.entries[15] = key(5);  // a duplicate read from a file stays
    std::vector<std::string> want;
    for (int i = 10; i < 60; ++i)
        if (i % 7 != 0) want.push_back(i == 15 ? key(5) : key(i));
    EXPECT_EQ(h.keys(), want);
}

TEST(ReportOutcome, Classify) {
    // Only the exact text "duplicate" means a duplicate. Any other status of a successful call,
    // even an empty one, counts as reported. Of the refusals, NotFound and ResourceExhausted
    // become outcomes.
    const std::pair<ReportResult, AdReportOutcome> cases[] = {
        {std::string("ok"), AdReportOutcome::Reported},
        {std::string(""), AdReportOutcome::Reported},
        {std::string("duplicate"), AdReportOutcome::Duplicate},
        {std::string("Duplicate"), AdReportOutcome::Reported},
        {std::unexpected(CoreError::refused(RpcCode::NotFound, "gone")), AdReportOutcome::NotFound},
        {std::unexpected(CoreError::refused(RpcCode::ResourceExhausted, "slow")), AdReportOutcome::RateLimited},
    };
    for (const auto& [in, want] : cases) {
        auto got = classify(in);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, want);
    }
    for (CoreError e : {CoreError::refused(RpcCode::PermissionDenied, "no"), CoreError::network("down"),
                        CoreError::unauthenticated("who"), CoreError::service("HTTP 503")}) {
        // Copied first, because e is moved into classify and could not be compared afterwards.
        const CoreError copy = e;
        auto r = classify(std::unexpected(std::move(e)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, copy.kind);
        EXPECT_EQ(r.error().display(), copy.display());
    }
}

TEST(Rotation, RefreshInterval) {
    EXPECT_FALSE(refresh_interval(0));
    // 0 means no refresh at all, and other values are held between 30 and 600 s. The largest
    // 32-bit value checks that nothing wraps on the way.
    const std::pair<std::uint32_t, int> cases[] = {{1, 30},   {29, 30},  {30, 30},        {45, 45},
                                                   {600, 600}, {601, 600}, {4294967295u, 600}};
    for (auto [in, out] : cases) EXPECT_EQ(refresh_interval(in), std::chrono::seconds(out)) << in;
}

TEST(Rotation, FramesGatherUpToThePeriodAndPausesCountOneStep) {
    // The longest step one frame may add, the period, and the number of rotations allowed.
    const RotationPolicy policy{1000ms, 30s, 20};
    Rotation r;
    Clock::time_point t{};
    EXPECT_FALSE(r.observe(t, true, policy));  // no previous instant: nothing gathered
    EXPECT_EQ(r.visible_for, Clock::duration::zero());
    // A pause of 10 s adds only one step.
    t += 10s;
    EXPECT_FALSE(r.observe(t, true, policy));
    EXPECT_EQ(r.visible_for, 1s);
    int frames = 0;
    bool fired = false;
    // The frame limit ends the test if the rotation never fires.
    while (!fired && frames < 10'000) {
        t += 16ms;
        ++frames;
        fired = r.observe(t, true, policy);
    }
    ASSERT_TRUE(fired);
    // The sum stops at the period: 1 s and 1813 frames of 16 ms make 30.008 s, yet exactly 30 s is
    // stored.
    EXPECT_EQ(r.visible_for, 30s);
    // 29 s at 16 ms a frame: the frame on which the sum reaches 30 s.
    EXPECT_EQ(frames, (29000 + 15) / 16);
    EXPECT_TRUE(r.due);
    // Due: nothing more gathers, and it fires once.
    t += 16ms;
    EXPECT_FALSE(r.observe(t, true, policy));
}

TEST(Rotation, HiddenNoPeriodAndCapGatherNothing) {
    Clock::time_point t{};
    Rotation r;
    RotationPolicy none{1000ms, std::nullopt, 20};
    r.observe(t, true, none);
    t += 500ms;
    EXPECT_FALSE(r.observe(t, true, none));
    EXPECT_EQ(r.visible_for, Clock::duration::zero());
    // The instant moves on even with no period, so this time is not counted once a period is set.
    EXPECT_EQ(r.last_observed, t);

    // Time while hidden is not gathered later.
    RotationPolicy p{1000ms, 30s, 20};
    t += 500ms;
    // A hidden frame also moves the instant, so the next visible one adds only its own 100 ms and
    // not the 500 ms before it.
    EXPECT_FALSE(r.observe(t, false, p));
    t += 100ms;
    r.observe(t, true, p);
    EXPECT_EQ(r.visible_for, 100ms);

    Rotation capped;
    capped.rotations = 20;
    capped.observe(t, true, p);
    // 100 s would complete three periods, but the count already stands at the cap.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(capped.observe(t += 1s, true, p));
    capped.reset();
    // Seen at the same instant as the last step, so this adds nothing. The period then needs 30
    // steps of 1 s, and the loop allows 31.
    capped.observe(t, true, p);
    bool fired = false;
    for (int i = 0; i < 31 && !fired; ++i) fired = capped.observe(t += 1s, true, p);
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace ovisto::ads
